// The commit walk: one record describing which commits a history command
// wants, and the engine that hands them out one at a time.
//
// A command fills a walk_state (walk_init, then walk_parse_args or the
// queueing calls), prepares it (walk_start) and calls walk_next until it
// returns null. Revision expressions become pending objects: names, '^name'
// (excluded), 'a..b' (a excluded), 'a...b' (both, their merge bases
// excluded, a marked as the left side), 'name^@' (its parents) and
// 'name^!' (the commit, its parents excluded). Preparation turns them into
// a work list ordered newest first by committer date; when the options need
// the whole history first (exclusions, topological order, ancestry paths,
// cherry-pick marking) a limiting pass runs before anything is shown.
// Iteration applies the date, count and parent-count limits, path
// simplification, boundary and left/right marks, reverse order and the
// reference-log walk. A walk runs once: its marks stay on the object
// records (history/walk marks below, in marks-field bits) for the rest of
// the process, and a commit's extra pointer belongs to the running command.
// walk_release gives back what the walk itself allocated.
//
// Single-threaded. Requires the diff settings and the tree diff (diff/),
// the object store and records (objects/), the
// object-list traversal (objects/reach/reach.h), revision names and
// references (refs/), the staging index (index/file/staging_index.h, for
// the merge-conflict mode), the reference-log walk
// (history/reflog_walk/reflog_walk.h), the commit formats
// (history/format/pretty.h) and the message filter
// (history/walk/message_filter.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "diff/settings/diff_settings.h"
#include "history/walk/message_filter.h"
#include "objects/reach/reach.h"
#include "objects/records/object_table.h"

struct rlwalk_state;
struct graph_state;
struct name_list;
struct opt_parse_context;
struct opt_desc;

// Walk marks, in marks-field bits (flags-word bit 5 is marks bit 0).
// Commands keep marks of their own above walk_marks_all.
constexpr unsigned walk_mark_seen = obj_mark_seen;         // reached by the walk
constexpr unsigned walk_mark_excluded = obj_mark_excluded; // reachable from an excluded commit
constexpr unsigned walk_mark_same_tree = 1u << 2;          // same tree as a parent in the paths
constexpr unsigned walk_mark_shown = obj_mark_shown;       // handed out already
constexpr unsigned walk_mark_temporary = 1u << 4;          // scratch mark of one step
constexpr unsigned walk_mark_boundary = 1u << 5;           // shown as a boundary commit
constexpr unsigned walk_mark_child_shown = 1u << 6;        // a child of it was shown
constexpr unsigned walk_mark_added = 1u << 7;              // its parents were added
constexpr unsigned walk_mark_left = 1u << 8;               // left side of a symmetric range
constexpr unsigned walk_marks_all = 0x1ff;

// Commit format kinds (history/format/pretty.h); 8 means none chosen.
constexpr int walk_format_unset = 8;

// No date limit.
constexpr int64_t walk_no_age = -1;

// The entry that log output still owes for the current commit.
struct walk_log_info {
    commit_rec *commit;
    commit_rec *parent;
};

// Notes display choices: bit 0 of flags leaves out the default and the
// configured notes references; refs names further ones.
struct walk_notes_options {
    unsigned flags;
    name_list *refs;
};

struct walk_state;

// Arms after the first commit of a limiting pass, then disarms itself.
using walk_early_output_fn = void (*)(walk_state *walk, commit_chain *found);
extern walk_early_output_fn walk_early_output_hook;

struct walk_state {
    commit_chain *commits;          // the work list, newest first; after limiting, the final list
    object_vector pending;          // named objects not yet prepared
    object_vector boundary_parents; // parents of shown commits, in boundary mode
    const char *prefix;
    const char *default_revision;
    const char **path_limits;       // null-terminated, or null
    int early_output_count;

    // Walk flags.
    unsigned dense : 1;
    unsigned prune : 1;
    unsigned no_merges : 1;
    unsigned merges_only : 1;
    unsigned no_walk : 1;
    unsigned show_all : 1;
    unsigned remove_empty : 1;
    unsigned follow_same_parent : 1;
    unsigned stack_order : 1;
    unsigned topo_order : 1;
    unsigned simplify_merges : 1;
    unsigned by_decoration : 1;
    unsigned list_tags : 1;
    unsigned list_trees : 1;
    unsigned list_blobs : 1;
    unsigned list_edges : 1;
    unsigned limited : 1;
    unsigned unpacked_only : 1;
    unsigned boundary : 1;
    unsigned boundary_emitting : 1;
    unsigned count_only : 1;
    unsigned left_right : 1;
    unsigned rewrite_parents : 1;
    unsigned print_parents : 1;
    unsigned show_source : 1;
    unsigned decorate : 1;
    unsigned reverse : 1;
    unsigned reverse_ready : 1;
    unsigned cherry_pick : 1;
    unsigned bisect : 1;
    unsigned ancestry_path : 1;
    unsigned first_parent_only : 1;
    unsigned diff : 1;
    unsigned full_diff : 1;
    unsigned root_diff : 1;
    unsigned no_commit_id : 1;
    unsigned verbose_header : 1;
    unsigned ignore_merges : 1;
    unsigned combine_merges : 1;
    unsigned dense_combined : 1;
    unsigned always_show_entry : 1;
    unsigned entry_shown : 1;
    unsigned merge_conflicts : 1;
    unsigned show_notes : 1;
    unsigned notes_chosen : 1;
    unsigned pretty_given : 1;
    unsigned abbrev_commit : 1;
    unsigned use_terminator : 1;
    unsigned missing_newline : 1;
    unsigned date_mode_given : 1;
    unsigned caller_reads_stdin : 1;

    int date_mode;
    int abbrev;
    int commit_format;
    walk_log_info *log_info;

    // Patches as mail files.
    int patch_number;
    int patch_total;
    const char *mime_boundary;
    const char *patch_suffix;
    int numbered_files;
    const char *message_id;
    name_list *reference_ids;
    const char *signoff;
    const char *extra_headers;
    const char *subject_prefix;
    int attach_as_file;
    int show_log_size;

    walk_message_filter message_filter;
    graph_state *graph;
    int skip_count;
    int max_count;
    int64_t max_age;
    int64_t min_age;
    diff_settings diff_options;     // the diffs shown with commits
    diff_settings prune_options;    // the tree comparisons of path simplification

    rlwalk_state *reflog_walk;
    object_map children;            // commit -> commit_chain of its children
    bool children_in_use;
    object_map simplify_slots;      // commit -> walk_simplify_slot
    walk_notes_options notes_options;
    int count_left;
    int count_right;

    // Internal: where the raw step inserted a parent last, to start the
    // next dated insertion from there.
    commit_chain *insert_hint;
    bool revision_given;            // a revision argument was read
    bool stdin_read;                // revisions were read from standard input

    // Texts the walk made for its queued names and path limits, freed with
    // it.
    char **owned_texts;
    size_t owned_count;
    size_t owned_capacity;
    bool path_limits_owned;         // path_limits is the walk's own array
};

// Merge simplification's per-commit record.
struct walk_simplify_slot {
    commit_rec *simplified;
};

// ---------------------------------------------------------------------------
// The record and revision expressions.

// Zeroes the record and sets the initial values.
void walk_init(walk_state *walk, const char *prefix);
// Frees what the walk holds: its lists and queues, the names it copied
// (the source names it left in commits' extra pointers too), its path
// limits, message patterns, children and simplification records, its
// reference-log walk, graph and notes references. The object records and their marks stay. The
// record is initial (walk_init with its prefix) afterwards.
void walk_release(walk_state *walk);
// Takes text (allocated) into the walk's keeping and returns it.
const char *walk_own_text(walk_state *walk, char *text);
// Queues the objects of one revision expression with the marks (0, or
// walk_mark_excluded): 0, or -1 when the text is no revision. Fatal for a
// range end that is no commit and, unless cannot_be_a_path, for a text
// that also names a file.
int walk_parse_revision(const char *text, walk_state *walk, unsigned marks,
                        bool cannot_be_a_path);
// Appends the object to pending under name (not copied) with no mode.
void walk_queue_object(walk_state *walk, repo_object *object, const char *name);
// Queues a named object as a revision argument: clears no_walk for an
// excluded one and hands commits to the reference-log walk when there is
// one (nothing is queued when that walk finds no log for the name).
void walk_queue_named(walk_state *walk, repo_object *object, const char *name, unsigned mode);
// Queues the current head under its name, when it resolves and loads.
void walk_queue_head(walk_state *walk);
// Each commit of the chain gets the marks and is queued under its hex id.
void walk_queue_commit_chain(walk_state *walk, commit_chain *list, unsigned marks);
// Loads the object (fatal, naming text, when it is missing) and adds the
// marks.
repo_object *walk_load_marked(const char *text, const content_id &id, unsigned marks);
// Appends the object under the text of reach_path_text (a new text).
void walk_collect_object_path(repo_object *object, object_vector *vector,
                              const name_path_link *path, const char *name);

// ---------------------------------------------------------------------------
// Preparation and iteration.

// Turns the pending objects into the work list and runs the limiting pass
// when needed: 0, or -1 when a commit cannot be read while limiting.
int walk_start(walk_state *walk);
// The next commit to show, or null at the end.
commit_rec *walk_next(walk_state *walk);
// The parent step: propagates exclusion or simplifies by path, then puts
// the parents not yet seen into *list by date (after *hint when given and
// useful, updating it). 0, or -1 when a parent cannot be read.
int walk_add_parents(walk_state *walk, commit_rec *commit, commit_chain **list,
                     commit_chain **hint);
// 0 hide or 1 show.
int walk_commit_action(walk_state *walk, commit_rec *commit);
// 0 hide, 1 show, 2 error (a parent could not be read while rewriting).
int walk_simplify_commit(walk_state *walk, commit_rec *commit);
// Marks the commit's ancestors that are known so far excluded.
void walk_mark_ancestors_excluded(commit_rec *commit);
// Marks a tree and everything below it excluded.
void walk_exclude_tree(tree_rec *tree);
// 1 when the commit's tree holds nothing within the path limits.
int walk_tree_empty_in_paths(walk_state *walk, commit_rec *commit);
// The callbacks of the walk's tree comparisons: they record whether the
// newer tree only adds paths, only removes some, or changes anything.
void walk_record_change(diff_settings *settings, unsigned old_mode, unsigned new_mode,
                        const content_id *old_id, const content_id *new_id, const char *path,
                        unsigned old_dirty, unsigned new_dirty);
void walk_record_add_remove(diff_settings *settings, int add_remove, unsigned mode,
                            const content_id *id, const char *path, unsigned dirty);
// The merge-simplification record of a commit, made zeroed on first use.
walk_simplify_slot *walk_simplify_slot_of(walk_state *walk, commit_rec *commit);

// The object-list traversal of the walk: every commit it yields, then the
// trees, blobs and tags it lists (objects/reach/reach.h).
void walk_visit_objects(walk_state *walk, reach_commit_fn commit_callback,
                        reach_object_fn object_callback, void *data);

// ---------------------------------------------------------------------------
// Arguments.

// How a command sets up the walk beside its arguments.
struct walk_setup {
    const char *default_name;
    void (*tweak)(walk_state *walk, walk_setup *setup);
    const char *nested_path;  // reference selections read this nested repository
};

// Reads the argument vector into the walk (argument 0 is kept): the count
// of arguments left, moved behind argument 0 in their order. setup may be
// null. Argument errors are fatal.
int walk_parse_args(int argc, const char **argv, walk_state *walk, walk_setup *setup);
// One walk option at argv[0] of count arguments: arguments consumed (1 or
// 2), 0 when it is no walk option (appended to left, *left_count grown),
// or -1 after an error report.
int walk_take_option(walk_state *walk, int count, const char **argv, int *left_count,
                     const char **left);
// The hook through which a command's own option parser hands one unknown
// argument to the walk; ends with the usage (129) when the walk does not
// know it either.
void walk_take_option_in_parser(walk_state *walk, opt_parse_context *context,
                                const char *const *usage, const opt_desc *table);
