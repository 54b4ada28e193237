// Tree comparisons of path simplification: whether a commit changes
// anything within the walk's path limits.
#include "diff/tree/tree_diff.h"
#include "history/walk/walk.h"
#include "history/walk/walk_internal.h"
#include "objects/tree/tree.h"

namespace {

constexpr int status_same = 0;
constexpr int status_additions = 1;
constexpr int status_removals = 2;
constexpr int status_changes = 3;

// What the callbacks found in the comparison that runs.
int tree_compare_status;

} // namespace

// A changed entry settles the result at once, and the flag tells the comparison that it can stop.
void walk_record_change(diff_settings *settings, unsigned, unsigned, const content_id *,
                        const content_id *, const char *, unsigned, unsigned)
{
    tree_compare_status = status_changes;
    settings->flags |= diff_flag_has_changes;
}

// One addition gives 1, and a removal after it 1 | 2 = 3, which counts as a change and sets the
// flag. Additions alone do not, as a removal may still follow.
void walk_record_add_remove(diff_settings *settings, int add_remove, unsigned, const content_id *,
                            const char *, unsigned)
{
    tree_compare_status |= add_remove == '+' ? status_additions : status_removals;
    if (tree_compare_status == status_changes)
        settings->flags |= diff_flag_has_changes;
}

int walk_compare_trees(walk_state *walk, tree_rec *parent_tree, tree_rec *tree)
{
    // The result is shared by all walks and the flag stays in the walk's options, so both are
    // reset before each comparison.
    tree_compare_status = status_same;
    walk->prune_options.flags &= ~diff_flag_has_changes;
    if (tdiff_trees(parent_tree->object.id, tree->object.id, "", &walk->prune_options) < 0)
        return -1;
    return tree_compare_status;
}

// A commit without a tree counts as empty. A failed comparison counts as not empty, so history is
// not cut because of an error.
int walk_tree_empty_in_paths(walk_state *walk, commit_rec *commit)
{
    if (!commit->tree)
        return 1;
    tree_compare_status = status_same;
    walk->prune_options.flags &= ~diff_flag_has_changes;
    if (tdiff_against_empty_tree(commit->tree->object.id, "", &walk->prune_options) < 0)
        return 0;
    return tree_compare_status == status_same;
}
