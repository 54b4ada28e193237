// The recursive three-way merge of trees and commits.
//
// Two commits (or trees) are merged against their common ancestry and the
// result is left in the default staging index and, for the outermost
// merge, in the working tree. Several merge bases are first merged with
// one another, pairwise and recursively, into a virtual ancestor that lives
// only in memory. A tree merge unpacks the three trees with the index's
// three-way rule, detects renames on each side through the diff queue, and
// decides every path the unpacking left unresolved (merge_decide.cpp):
// content merges through the file merge drivers, delete/modify, add/add,
// renames on one or both sides, and paths that are a file on one side and a
// directory on the other, which move the file to a name made unique with
// the side's branch name. Inner merges (of ancestors) touch only the index
// and end by writing a tree object.
//
// Paths come from other histories: every path is held to the index's path
// rule before anything is written, and nothing is written or removed
// through a symbolic link in its leading directories. Files are written
// as checkout writes them (links as links where links are made). A path
// that cannot be placed in the index or the working tree, a file that
// fails to be written included, makes the merge unclean (its conflict
// stages stay, and the merge stops with its state), never silently clean.
// Whether a path is a directory or a file in the two trees is looked up
// along that path only, so a merge reads no tree that the two sides left
// alone.
//
// Requires the staging index, tree unpacking and the entry writer of
// checkout (index/), the tree reader and commits with their merge bases
// (objects/), the diff queue with rename detection and the tree diff
// (diff/queue, diff/tree), the file merge drivers
// (diff/merge/merge_driver.h), nested-link merging
// (index/sublink/sublink_merge.h), configuration and the index lock.
// Single-threaded: uses the process-wide staging index and diff queue.
#pragma once

#include <cstdint>

#include "base/text/hex.h"
#include "base/text/name_list.h"
#include "base/text/text_buf.h"
#include "platform/platform.h"

struct commit_rec;
struct commit_chain;
struct tree_rec;

// Option bits of merge_settings.
constexpr unsigned merge_opt_buffered = 0x1;   // collect messages, flush in one write
constexpr unsigned merge_opt_renormalise = 0x2; // renormalise content before comparing
// The outermost merge writes the index alone and leaves the working tree
// as it is (for merges without rename detection).
constexpr unsigned merge_opt_index_only = 0x4;

// Side preferences for text conflicts.
constexpr int merge_prefer_none = 0;
constexpr int merge_prefer_ours = 1;
constexpr int merge_prefer_theirs = 2;

// The environment variable whose decimal value replaces the verbosity.
extern const char merge_verbosity_variable[];

struct merge_settings {
    const char *ancestor_label;  // name of the common version in labels, or null
    const char *branch1;         // our (head) side
    const char *branch2;         // their (merged) side
    int side_preference;         // merge_prefer_
    const char *subtree_prefix;  // null: no shift; empty: shift found by matching
    unsigned options;            // merge_opt_ bits
    int verbosity;               // 0-5, default 2
    int diff_rename_limit;       // -1 when unset
    int merge_rename_limit;      // -1 when unset
    int call_depth;              // 0 for the outermost merge
    text_buf output;             // pending message lines
    name_list current_files;     // unique side names handed out, and files seen
    name_list current_dirs;      // directories seen
    // Trees of the head and merged side being merged (for path lookups).
    tree_rec *head_tree;
    tree_rec *merge_tree;
    // Statistics of the run, for callers that report them.
    unsigned long trees_looked_up; // directory lookups made along paths
    double rename_seconds;         // time spent in rename detection
};

// One path the unpacking left unresolved or that a rename touches.
struct merge_stage_slot {
    uint32_t mode; // 0: absent
    content_id id;
};
struct merge_stage_record {
    merge_stage_slot stages[4]; // 1 common, 2 ours, 3 theirs
    unsigned processed : 1;
};

struct diff_pair;
struct merge_rename {
    diff_pair *pair;
    merge_stage_record *source;
    merge_stage_record *destination;
    unsigned processed : 1;
};

// The outcome of merging one path's three versions.
struct merge_file_result {
    content_id id;
    uint32_t mode;
    unsigned clean : 1;
    unsigned merged : 1;
};

// One version of a path handed to merge_file_versions.
struct merge_side {
    const char *path;
    uint32_t mode;
    content_id id;
};

// Sets every field (see the notes above), reads the merge configuration
// and the verbosity variable.
void merge_settings_init(merge_settings *settings);
// Frees what the settings hold (messages not flushed are dropped).
void merge_settings_release(merge_settings *settings);
// config_fn of the merge keys (merge.verbosity, diff.renamelimit,
// merge.renamelimit); other keys go on to the conflict-style callback.
int merge_config_keys(const char *key, const char *value, void *data);

// The outermost merge: locks the index, merges, writes the index. 0 clean,
// 1 conflicts, -1 error (a base or side that is neither a commit nor a
// tree, an index that cannot be written).
int merge_recursive_by_ids(merge_settings *settings, const content_id &head,
                           const content_id &merge, int base_count, const content_id *bases,
                           commit_rec **out);
// Merges two commits against the given ancestors (null: their merge
// bases). 1 clean, 0 conflicts, -1 error. The caller holds the index.
int merge_recursive_commits(merge_settings *settings, commit_rec *head, commit_rec *merge,
                            commit_chain *ancestors, commit_rec **out);
// Merges three trees into the index (and at depth 0 the working tree).
// 1 clean, 0 conflicts. Above depth 0 *out is the tree written from the
// index; at depth 0 it is left alone.
int merge_tree_triple(merge_settings *settings, tree_rec *head, tree_rec *merge,
                      tree_rec *common, tree_rec **out);
// Writes the default index as trees: the root tree. Fatal when entries are
// unmerged (listed on standard error first).
tree_rec *merge_index_to_tree(merge_settings *settings);
// The commit named by id (tags peeled), or a virtual commit for a tree,
// described by name; null after an error when it is neither.
commit_rec *merge_commit_or_virtual(const content_id &id, const char *name);
// The other tree moved to line up with the head tree: by prefix when it is
// not empty, else by the best matching place. The other tree itself when no
// shift applies.
tree_rec *merge_subtree_shift(tree_rec *head, tree_rec *other, const char *prefix);
// The three-way unpack of the trees into the default index: 0, or the
// unpack's failure status.
int merge_unpack_three(int call_depth, tree_rec *common, tree_rec *head, tree_rec *merge);
// The same over one or more bases (at most six), into the index alone or
// into the working tree too, the removals resolved by the unpacking itself
// when aggressive is set. 0, or the unpack's failure status (-1 also for a
// number of bases the unpacking cannot take, reported).
int merge_unpack_trees(int index_only, int aggressive, int base_count, tree_rec *const *bases,
                       tree_rec *head, tree_rec *merge);
// Decides every path the unpacking left unmerged in the default index, the
// head and merged trees telling where directories are. With renames_base,
// the renames of both sides against it are found and handled first. 1 clean,
// 0 conflicts.
int merge_decide_unmerged(merge_settings *settings, tree_rec *head, tree_rec *merge,
                          tree_rec *renames_base);
// The empty tree (registered in memory on first use).
tree_rec *merge_empty_tree();

// The renames of the side tree against the common tree (a list keyed by
// source path, items merge_rename), their records found or added in the
// entries list. 0.
int merge_detect_renames(merge_settings *settings, tree_rec *side, tree_rec *common,
                         tree_rec *head, tree_rec *merge, name_list *entries, name_list **out);

// Messages.
void merge_output(merge_settings *settings, int level, const char *format, ...)
    VOK_PRINTF(3, 4);
void merge_output_flush(merge_settings *settings);
void merge_output_commit_line(merge_settings *settings, commit_rec *commit);

// Per-path decisions (merge_decide.cpp).
merge_file_result merge_file_versions(merge_settings *settings, const merge_side &common,
                                      const merge_side &ours, const merge_side &theirs,
                                      const char *our_branch, const char *their_branch);
// Renames of both sides (lists keyed by source path, items merge_rename):
// 1 clean, 0 conflicts.
int merge_process_renames(merge_settings *settings, name_list *head_renames,
                          name_list *merge_renames);
// The decision of one unresolved path, and the directory/file pass: 1
// clean, 0 conflict.
int merge_decide_path(merge_settings *settings, const char *path, merge_stage_record *record);
int merge_decide_dir_file(merge_settings *settings, const char *path,
                          merge_stage_record *record);
// Writes one outcome to the working tree (depth 0) and the index. 0, or -1
// when the path could not be placed (reported; the path is then left
// conflicted).
int merge_write_path(merge_settings *settings, int clean, const content_id &id, uint32_t mode,
                     const char *path);
int merge_remove_path(merge_settings *settings, int clean, const char *path, int no_worktree);
int merge_set_stages(const char *path, const merge_side *common, const merge_side *ours,
                     const merge_side *theirs);
int merge_stage_entry_add(uint32_t mode, const content_id *id, const char *path, int stage,
                          int refresh, int options);
// path~branch ('/' of the branch as '_'), with a counter when taken. The
// caller owns the text.
char *merge_unique_side_name(merge_settings *settings, const char *path, const char *branch);
int merge_blob_unchanged(const content_id &common, const content_id &side, int renormalise,
                         const char *path);
int merge_read_blob_text(const content_id &id, text_buf *out);
// Whether the path is a directory (or a file) in the head or merged tree,
// looked up along the path only; unique side names count as files.
int merge_path_is_dir(merge_settings *settings, const char *path);
int merge_path_is_file(merge_settings *settings, const char *path);
