// Recorded conflict resolutions.
//
// After a merge leaves conflicts, the post-merge pass records the
// normalised conflicted form (the pre-image) of each new conflicted file
// under the conflict's id (diff/resolve/conflict_regions.h), replays a
// recorded resolution (the post-image) where one exists, and records the
// user's resolution of files that no longer hold markers. The records live
// in rr-cache/<40-hex id>/ of the repository directory (preimage,
// postimage, and thisimage, a scratch copy made while replaying); the open
// conflicts are listed in MERGE_RR (records "<id>\t<path>\0", written under
// its lock). The feature is on when rerere.enabled says so, or while that
// is unset when rr-cache exists; rerere.autoupdate stages replayed files.
// A replayed file is written through a lock file and renamed into place,
// so a failed write leaves the conflicted file and the entry open; a path
// whose leading directory is a symbolic link is left alone, and the
// merge-state file holds only paths the index could hold. Requires
// the file merge drivers (diff/merge/merge_driver.h), the staging index and
// its resolve-undo list, lock files, configuration and base/files/io.h.
#pragma once

#include <cstddef>

#include "base/text/name_list.h"
#include "objects/hash/content_id.h"
#include "refs/names/merge_state_names.h"

// Flag bits of resolve_after_merge and resolve_setup.
constexpr int resolve_auto_stage = 1;    // stage replayed files
constexpr int resolve_no_auto_stage = 2; // do not, whatever the configuration says

// The record directory and its files, and the merge-state file.
extern const char resolve_record_dir[];  // "rr-cache"
extern const char resolve_pre_image[];   // "preimage"
extern const char resolve_post_image[];  // "postimage"
extern const char resolve_this_image[];  // "thisimage"

// The post-merge pass: 0, or the result of writing the merge-state file;
// 0 at once when the feature is off.
int resolve_after_merge(int flags);

// Reads the configuration, applies the enabling rule (creating the record
// directory when enabled), takes the merge-state lock and reads the state
// into the list (sorted, owning its texts; extra: the id text, or null once
// resolved). The lock's descriptor, or -1 when the feature is off.
int resolve_setup(name_list *state, int flags);
// Reads the merge-state file into the list when it exists; fatal when it is
// corrupt.
void resolve_read_state(name_list *state);
// Writes every entry with an id and commits the lock (fatal on failure): 0.
int resolve_write_state(name_list *state, int fd);
// Frees the list's texts and ids.
void resolve_release_state(name_list *state);
// Gives up the merge-state lock without writing.
void resolve_rollback_state();

// Adds to the list (sorted, owning its texts) each path of the staging
// index with both a stage-2 and a stage-3 entry that are regular files:
// 0, or -1 when the index cannot be read.
int resolve_find_conflicts(name_list *paths);

// Rebuilds the conflicted text of path from its index stages (merged by its
// file merge driver) and parses it, writing the normalised form to
// output_path when given: the number of regions, -1 when the path has a
// stage-0 entry or cannot be merged.
int resolve_regions_from_stages(const char *path, content_id *id, const char *output_path);

// The path of a file of the id's record ("" for the directory itself), in
// a buffer that the next few calls reuse.
const char *resolve_record_path(const char *id_hex, const char *file_name);
// 1 when the text is a record's name: 40 lower-case hex digits.
int resolve_is_record_name(const char *text, size_t length);
// 1 when the id's post-image exists.
int resolve_has_resolution(const char *id_hex);
// Removes the id's three files and its directory.
void resolve_drop_record(const char *id_hex);

// Forgets the recorded resolutions of the conflicted paths that match the
// patterns, putting them back among the open conflicts: the result of
// writing the merge-state file, or -1 when the index cannot be read.
int resolve_forget(const char *const *patterns);
