// Refreshing staged entries whose working-tree files are unchanged.
//
// An entry whose file has new stat data but the same content is replaced
// by a copy that records the new stat data, so that later checks decide
// from stat data alone; an entry whose file changed is reported. Nothing
// is read through a leading directory that is a symbolic link: such a path
// counts as missing. Paths are relative to the top of the work tree, which
// must be the current directory. Main thread only. Requires the entry
// checks (index/entry/entry_status.h), the staging index, the path
// patterns of index/worktree/dir_scan.h and the leading-path checks.
#pragma once

struct staged_entry;
struct staging_index;

// Option bits of idx_refresh_entry.
constexpr int idx_refresh_ignore_trust = 1; // a full refresh: trust marks are not taken
constexpr int idx_refresh_sparse_too = 4;   // sparse-marked entries are refreshed too

// Option bits of idx_refresh_all.
constexpr int idx_refresh_all_full = 1;          // as idx_refresh_ignore_trust
constexpr int idx_refresh_all_unmerged_ok = 2;   // unmerged paths are not reported
constexpr int idx_refresh_all_quiet = 4;         // changed paths are not reported
constexpr int idx_refresh_all_ignore_missing = 8; // missing files are not reported
constexpr int idx_refresh_all_skip_nested = 0x10; // nested repository links are skipped
constexpr int idx_refresh_all_short = 0x20;      // the short message forms, with the header

// The entry itself when it is unchanged (marked up to date), a new copy
// with the file's new stat data, or null with *error (when not null) set:
// the errno of the failed lstat (ENOENT also for a path behind a symbolic
// link or a file where a directory should be), or EINVAL when the file was
// modified.
staged_entry *idx_refresh_entry(staging_index *index, staged_entry *entry, int options,
                                int *error);

// Refreshes every entry matching the path patterns (null: all; seen, when
// given, collects the matches as for ign_pathlist_best_match), printing a
// line on standard output for each unmerged or changed path (the header
// first, once, with idx_refresh_all_short). 1 when any entry needs
// attention, else 0.
int idx_refresh_all(staging_index *index, int options, const char *const *patterns,
                    unsigned char *seen, const char *header);
