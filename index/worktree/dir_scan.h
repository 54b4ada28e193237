// Working-tree scan, ignore rules and command-line path patterns.
//
// A dir_scan walks the working tree from the top (the current directory)
// and collects the paths that the staging index does not track, sorted by
// name; it can instead list only the ignored ones, and can list a
// directory without tracked files as one entry. Ignore rules come from
// three lists: rules given on the command line, the per-directory ignore
// files met on the way down (deeper files override shallower ones), and
// other files (the repository's exclude file, then the user's excludes
// file); within a list later rules override earlier ones, and a rule
// written with a leading '!' keeps a path that an earlier rule ignores.
// Path patterns are the paths a command was given, already joined with its
// prefix; ign_pathlist_best_match tells how well a name matches them.
//
// Paths are relative to the top of the work tree, '/'-separated and
// NUL-terminated at their length; the scan expects the current directory
// to be the top; the repository directory is skipped, and so is any other
// name the path rule refuses (".VOK", or "aux" under the Windows rules),
// with a warning once per path and process.
// Requires the staging index (default_staging_index, its name hash, the
// path rule), the object store (ignore files read from the index), nested
// repository lookups of the reference store, the working-tree operations
// (index/worktree/worktree_ops.h), the shell-pattern matcher and the
// platform's directory listing and stat calls.
#pragma once

#include <cstddef>
#include <cstdint>

struct dir_entry;

// The per-directory ignore file, looked up in every directory, and the
// repository's own exclude file, relative to the repository directory.
extern const char ign_per_dir_file_name[];  // ".vokignore"
extern const char ign_repo_exclude_name[];  // "info/exclude"

// ---------------------------------------------------------------------------
// Ignore rules.

// Flag bits of an ignore_rule.
constexpr unsigned ign_rule_no_slash = 1;    // the pattern holds no '/'
constexpr unsigned ign_rule_literal = 2;     // the pattern holds no wildcard
constexpr unsigned ign_rule_ends_with = 4;   // '*' followed only by literal bytes
constexpr unsigned ign_rule_dir_only = 8;    // the line ended with '/'
constexpr unsigned ign_rule_owned = 0x100;   // the pattern is a copy this rule frees

struct ignore_rule {
    const char *pattern;  // without a leading '!' or a trailing '/'; terminated
    size_t pattern_length;
    const char *base;     // the rule file's directory with its '/', or ""
    size_t base_length;
    int decision;         // 1 ignore, 0 keep (a leading '!')
    unsigned flags;       // ign_rule_ bits
};

struct ignore_list {
    size_t count = 0;
    size_t capacity = 0;
    ignore_rule *rules = nullptr; // in reading order
};

// Indexes of dir_scan::lists.
constexpr int ign_list_command_line = 0;
constexpr int ign_list_per_directory = 1;
constexpr int ign_list_other_files = 2;

// Adds one rule from a terminated line. The line and the base text must
// outlive the rule (a directory-only rule keeps a copy of its pattern).
void ign_add_rule(const char *line, const char *base, size_t base_length, ignore_list *list);
// Drops the rules from position count on.
void ign_list_truncate(ignore_list *list, size_t count);
// Drops every rule and the array.
void ign_list_release(ignore_list *list);

// Option bits of ign_read_rules_file.
constexpr unsigned ign_read_index_fallback = 1; // a missing file may come from the index
constexpr unsigned ign_read_worktree_file = 2;  // a file of the working tree

// Reads the rule file at path into list, each rule with the given base.
// With ign_read_worktree_file, the file is read only when it is a regular
// file with no symbolic link on the way (wt_open_tree_file); a link, a pipe
// or anything else counts as missing. With ign_read_index_fallback, a file
// missing from the working tree is read from its staged blob when the
// index marks it as not expected in the working tree. The rules point into
// the file's text, which is handed to the caller through buffer (null when
// there is none) to be freed after the rules; with a null buffer it stays
// for the life of the process. 0, or -1 when the file cannot be read. A
// file of 4 GiB or more is fatal.
int ign_read_rules_file(const char *path, const char *base, size_t base_length, char **buffer,
                        ignore_list *list, unsigned options);

// 1 ignore, 0 keep, or -1 when no rule of the list matches. base_name
// points after the path's last '/'. With kind given, a directory-only rule
// asks for the path's kind (filling *kind when it is 0) and applies to
// directories only; without it, it applies to the path named by its
// pattern and everything below it.
int ign_match_list(const char *path, size_t length, const char *base_name, int *kind,
                   const ignore_list *list);

// ---------------------------------------------------------------------------
// The scan.

// Flag bits of dir_scan::flags.
constexpr unsigned scan_only_ignored = 1;       // list only ignored paths
constexpr unsigned scan_dirs_as_entries = 2;    // an untracked directory is one entry
constexpr unsigned scan_skip_empty_dirs = 4;    // with 2: not when nothing in it is listed
constexpr unsigned scan_enter_repos = 8;        // nested repositories are scanned into
constexpr unsigned scan_collect_ignored = 0x10; // collect ignored paths a pattern names

// One path found by the scan; the path is stored inline and terminated.
struct scan_entry {
    size_t length;
    char path[];
};

// A directory whose per-directory ignore file was read.
struct ign_dir_frame {
    ign_dir_frame *next;   // the shallower directory
    char *file_text;       // the file's text, or null
    char *base;            // the directory with its '/' ("" for the top)
    size_t base_length;
    size_t rules_before;   // rules of the per-directory list before this frame
};

struct dir_scan {
    scan_entry **entries = nullptr;
    size_t count = 0;
    size_t capacity = 0;
    scan_entry **ignored = nullptr;
    size_t ignored_count = 0;
    size_t ignored_capacity = 0;
    unsigned flags = 0;                    // scan_ bits
    const char *per_dir_file_name = nullptr; // or null: no per-directory files
    ignore_list lists[3];
    ign_dir_frame *stack = nullptr;        // deepest directory first
    char **file_texts = nullptr;           // texts behind the rules of lists 0 and 2
    size_t file_text_count = 0;
    size_t file_text_capacity = 0;
};

// Frees the entries, the rules, the stack and the kept file texts; the scan
// is empty afterwards and may be used again.
void dir_scan_release(dir_scan *scan);

// Frees the rules, the stack and the kept file texts and forgets the
// per-directory file name.
void ign_release_sources(dir_scan *scan);
// Adds the rules of a file to the list of other files; a file that cannot
// be read is fatal.
void ign_add_rules_from_file(dir_scan *scan, const char *path);
// Sets the per-directory file name and adds the repository's exclude file
// and then the user's excludes file, each when it can be read.
void ign_add_standard_sources(dir_scan *scan);
// 1 when the path is ignored, else 0; *kind as for ign_match_list.
int ign_path_is_excluded(dir_scan *scan, const char *path, int *kind);

// Best kind of match of name (length bytes) against a null-terminated list
// of patterns, both compared after their first prefix_length bytes: 0 none,
// 1 a pattern names a leading directory of the name (or is empty), 2 a
// wildcard match, 3 an exact match; a null list gives 1. seen, when given,
// holds one byte per pattern, the best kind it reached so far; patterns
// that already matched exactly are skipped.
constexpr int pattern_match_none = 0;
constexpr int pattern_match_leading_dir = 1;
constexpr int pattern_match_wildcard = 2;
constexpr int pattern_match_exact = 3;
int ign_pathlist_best_match(const char *const *patterns, const char *name, size_t length,
                            size_t prefix_length, unsigned char *seen);

// Scans from the longest directory the patterns share (null: everything):
// that directory's length.
size_t ign_scan_worktree(dir_scan *scan, const char *const *patterns);
// Scans from base (base_length bytes ending in '/', or empty) for paths the
// patterns may name, then sorts both lists: the number of entries.
size_t wt_scan_read_tree(dir_scan *scan, const char *base, size_t base_length,
                         const char *const *patterns);

// The leading literal part of each pattern, for pruning the walk.
struct scan_pattern {
    size_t literal_length; // bytes before the first wildcard
    const char *text;
};

// Lists the directory base (ending in '/', or empty for the top): the
// number of paths it holds that are listed (in check-only mode, stops at
// the first and records nothing). patterns is null or ends with a null text.
size_t wt_scan_dir(dir_scan *scan, const char *base, size_t base_length, int check_only,
                   const scan_pattern *patterns);
// Decides what to do with one path held in buffer (length bytes, room for
// a '/' more): 0 skip, 1 list it, 2 scan into it (the buffer and *length
// then end with '/'). *kind is the path's kind or 0.
int wt_scan_classify_path(dir_scan *scan, char *buffer, size_t *length, int *kind,
                          const scan_pattern *patterns);
// 1 when every leading directory of base is a directory the scan would
// enter for the patterns, else 0.
int wt_scan_prefix_allowed(dir_scan *scan, const char *base, size_t base_length,
                           const scan_pattern *patterns);
// Collects an ignored path that the index does not know.
void wt_scan_add_ignored(dir_scan *scan, const char *path, size_t length);
scan_entry *wt_scan_entry_new(const char *path, size_t length);
// Order of two scan_entry pointers: by bytes, then the shorter first.
int wt_scan_entry_cmp(const void *a, const void *b);

// Kinds of a working-tree path.
constexpr int wt_kind_none = 0;
constexpr int wt_kind_directory = 1;
constexpr int wt_kind_file = 2;
constexpr int wt_kind_symlink = 3;

// The kind of the path (length bytes, terminated): from the listing's
// entry when it has a type (a link then counts as a file), else from the
// index's up-to-date entries when they tell, else from lstat. entry may be
// null.
int wt_path_kind(const dir_entry *entry, const char *path, size_t length);
