// The parent step of the walk, path simplification, the decision whether a
// commit is shown and the rewriting of hidden parents.
#include <cstdlib>

#include "base/report/report.h"
#include "history/decorate/decorations.h"
#include "history/walk/walk.h"
#include "history/walk/walk_internal.h"
#include "objects/commit/commit.h"
#include "objects/pack/pack_read.h"

namespace {

// These values are what walk_compare_trees returns and have to match the status constants in
// walk_prune.cpp. Additions and removals are single bits, so both together give 1 | 2 = 3, a
// change.
constexpr int tree_same = 0;
constexpr int tree_only_additions = 1;
constexpr int tree_only_removals = 2;
constexpr int tree_changes = 3;

// keep has to be a node of this commit's own parent list. The other nodes are freed; the parent
// commits they point to are left alone.
void keep_only_parent(commit_rec *commit, commit_chain *keep)
{
    for (commit_chain *node = commit->parents; node;) {
        commit_chain *next = node->next;
        if (node != keep)
            free(node);
        node = next;
    }
    keep->next = nullptr;
    commit->parents = keep;
}

int parent_count(const commit_rec *commit)
{
    int count = 0;
    for (const commit_chain *parent = commit->parents; parent; parent = parent->next)
        count++;
    return count;
}

// Decides whether the commit changes anything within the path limits,
// setting its same-tree mark; may cut its parents down to the one with the
// same tree, or cut an empty parent's history.
void simplify_by_paths(walk_state *walk, commit_rec *commit)
{
    // A root has no parent to compare with, so it counts as unchanged when its tree holds nothing
    // within the path limits.
    if (!commit->parents) {
        if (walk_tree_empty_in_paths(walk, commit))
            commit->object.marks |= walk_mark_same_tree;
        return;
    }
    // Without dense, a commit with one parent is not compared and so gets no same-tree mark.
    // Merges are still compared, because their parents may be cut.
    if (!walk->dense && !commit->parents->next)
        return;

    bool changed = false;
    bool some_same = false;
    for (commit_chain *node = commit->parents; node; node = node->next) {
        commit_rec *parent = node->item;
        if (commit_load(parent) < 0)
            fatal_exit("cannot simplify commit %s (because of %s)",
                       hex_from_content_id(commit->object.id),
                       hex_from_content_id(parent->object.id));
        // A parent without a tree has nothing to compare, so the commit's whole content counts as
        // added.
        int status = tree_only_additions;
        if (parent->tree) {
            // A decorated commit counts as changed whatever its paths. An undecorated one counts
            // as the same when there are no path limits, which leaves the decorated commits as the
            // ones of interest.
            if (walk->by_decoration && decor_lookup(&commit->object))
                status = tree_changes;
            else if (walk->by_decoration && !walk->path_limits)
                status = tree_same;
            else
                status = walk_compare_trees(walk, parent->tree, commit->tree);
            // A failed comparison counts as a change, so the commit is not hidden because of it.
            if (status < 0)
                status = tree_changes;
        }
        switch (status) {
        case tree_same:
            // One parent with the same tree accounts for all the content within the limits, so the
            // other parents can go. An excluded parent is not chosen, since cutting the others for
            // it would lose history still to be shown.
            if (walk->follow_same_parent && !(parent->object.marks & walk_mark_excluded)) {
                keep_only_parent(commit, node);
                commit->object.marks |= walk_mark_same_tree;
                return;
            }
            some_same = true;
            break;
        case tree_only_removals:
        case tree_changes:
            changed = true;
            break;
        case tree_only_additions:
            // The parent holds nothing within the limits, so its own parents are cut and the walk
            // goes no further back through it.
            if (walk->remove_empty && walk_tree_empty_in_paths(walk, parent)) {
                if (commit_load(parent) < 0)
                    fatal_exit("cannot read commit %s", hex_from_content_id(parent->object.id));
                commit_chain_release(parent->parents);
                parent->parents = nullptr;
            }
            changed = true;
            break;
        default:
            fatal_exit("bad tree comparison result %d", status);
        }
    }
    // A merge with results 0 and 3 is marked although it differs from one parent; a merge with 1
    // and 3 is not.
    if (!changed || some_same)
        commit->object.marks |= walk_mark_same_tree;
}

// Replaces each parent that is hidden only because its tree is the same as
// its one parent's by that parent's nearest shown ancestor: 0, or -1 when
// a parent cannot be read.
int rewrite_parents(walk_state *walk, commit_rec *commit)
{
    for (commit_chain **link = &commit->parents; *link;) {
        commit_rec *parent = (*link)->item;
        bool remove = false;
        for (;;) {
            // In an unlimited walk the parent may not have been expanded yet. Its same-tree mark
            // is set by that step, so the step has to come before the mark is read.
            if (!walk->limited &&
                walk_add_parents(walk, parent, &walk->commits, &walk->insert_hint) < 0)
                return -1;
            if ((parent->object.marks & walk_mark_excluded) ||
                !(parent->object.marks & walk_mark_same_tree))
                break;
            // A root that changes nothing has no ancestor to stand in for it, so the link itself
            // is removed.
            if (!parent->parents) {
                remove = true;
                break;
            }
            // A merge is not skipped: there is no single ancestor to go on to, and
            // walk_commit_action shows such merges when parents are rewritten.
            if (parent->parents->next)
                break;
            parent = parent->parents->item;
        }
        if (remove) {
            commit_chain *node = *link;
            *link = node->next;
            free(node);
            continue;
        }
        (*link)->item = parent;
        // With history A, B, C, D where B and C change nothing and A does, D's link moves from C
        // past B and ends at A.
        link = &(*link)->next;
    }
    // Two sides of a merge may have been rewritten to the same ancestor.
    walk_drop_duplicate_parents(commit);
    return 0;
}

} // namespace

int walk_add_parents(walk_state *walk, commit_rec *commit, commit_chain **list,
                     commit_chain **hint)
{
    // The limiting pass, raw_step and rewrite_parents can all reach the same commit. The mark
    // makes the step run once, so simplification does not repeat on parents already cut.
    if (commit->object.marks & walk_mark_added)
        return 0;
    commit->object.marks |= walk_mark_added;

    // Exclusion is passed on before the parent is read, and an unreadable parent is tolerated here
    // because it would not be shown. Below, for commits that are not excluded, the same failure
    // ends the step with -1.
    if (commit->object.marks & walk_mark_excluded) {
        for (commit_chain *node = commit->parents; node; node = node->next) {
            commit_rec *parent = node->item;
            parent->object.marks |= walk_mark_excluded;
            if (commit_load(parent) < 0)
                continue;
            if (parent->parents)
                walk_mark_ancestors_excluded(parent);
            if (parent->object.marks & walk_mark_seen)
                continue;
            parent->object.marks |= walk_mark_seen;
            walk_insert_dated(parent, list, hint);
        }
        return 0;
    }

    // Simplifying comes before the parents are queued, so parents cut here are not queued through
    // this commit. It also precedes the no-walk exit, so the same-tree mark is decided in that
    // mode too.
    if (walk->prune && commit->tree)
        simplify_by_paths(walk, commit);
    if (walk->no_walk)
        return 0;

    for (commit_chain *node = commit->parents; node; node = node->next) {
        commit_rec *parent = node->item;
        if (commit_load(parent) < 0)
            return -1;
        // The first name to reach a commit stays, as a parent that already has one is not
        // overwritten.
        if (walk->show_source && !parent->extra)
            parent->extra = commit->extra;
        // The side is passed on even to a parent that was seen before, as it may have been queued
        // from the other side first.
        parent->object.marks |= commit->object.marks & walk_mark_left;
        if (!(parent->object.marks & walk_mark_seen)) {
            parent->object.marks |= walk_mark_seen;
            walk_insert_dated(parent, list, hint);
        }
        if (walk->first_parent_only)
            break;
    }
    return 0;
}

// Returns 1 to show the commit and 0 to hide it. The order matters: the shown and packed tests
// stand before show_all, so show_all brings back excluded commits but not those two kinds.
int walk_commit_action(walk_state *walk, commit_rec *commit)
{
    unsigned marks = commit->object.marks;
    if (marks & walk_mark_shown)
        return 0;
    if (walk->unpacked_only && odb_is_packed(commit->object.id))
        return 0;
    if (walk->show_all)
        return 1;
    if (marks & walk_mark_excluded)
        return 0;
    if (walk->min_age != walk_no_age && commit->date > walk->min_age)
        return 0;
    // Counted on the list as simplification left it, so a merge cut down to one parent no longer
    // counts as a merge.
    int parents = parent_count(commit);
    if (walk->no_merges && parents >= 2)
        return 0;
    if (walk->merges_only && parents < 2)
        return 0;
    if (msgfilter_has_patterns(&walk->message_filter) &&
        !(commit->text && msgfilter_matches(&walk->message_filter, commit->text)))
        return 0;
    if (walk->dense && walk->prune && (marks & walk_mark_same_tree)) {
        // Merges that change nothing stay when parents are rewritten or children recorded, because
        // they join lines of history.
        if (parents >= 2 && (walk->rewrite_parents || walk->children_in_use))
            return 1;
        return 0;
    }
    return 1;
}

// Parents are rewritten just for a commit that will be shown, after that was decided. The result 2
// reports an unreadable parent.
int walk_simplify_commit(walk_state *walk, commit_rec *commit)
{
    int action = walk_commit_action(walk, commit);
    if (action == 1 && walk->dense && walk->prune && !walk->show_all &&
        (walk->rewrite_parents || walk->children_in_use) && rewrite_parents(walk, commit) < 0)
        return 2;
    return action;
}
