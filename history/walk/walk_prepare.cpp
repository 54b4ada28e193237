// Preparing a walk: pending objects into the dated work list, the limiting
// pass, ancestry paths, merge simplification and the children map.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "history/walk/walk.h"
#include "history/walk/walk_internal.h"
#include "objects/commit/commit.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"

namespace {

// Leaves a limiting pass this many commits after everything still to visit
// became excluded and no newer than the last commit kept.
constexpr int limit_slop = 5;

// Stable: equal dates keep the order in which they were named.
void insert_all_dated(commit_chain **list, std::vector<commit_rec *> &named)
{
    std::stable_sort(named.begin(), named.end(),
                     [](const commit_rec *a, const commit_rec *b) { return a->date > b->date; });
    // Merged behind the commits listed already, which came first.
    commit_chain **link = list;
    for (commit_rec *commit : named) {
        // named is sorted newest first by now, so link moves forward through both lists once. A
        // list of 30, 10 with named 20, 10 becomes 30, 20, 10, 10, the named 10 last.
        while (*link && (*link)->item->date >= commit->date)
            link = &(*link)->next;
        link = &commit_chain_push(commit, link)->next;
    }
}

// The list must not be empty. It is kept newest first, so its head alone tells whether something
// newer than last_date is still waiting.
bool everything_excluded(const commit_chain *list, uint32_t last_date)
{
    if (list->item->date > last_date)
        return false;
    for (; list; list = list->next)
        if (!(list->item->object.marks & walk_mark_excluded))
            return false;
    return true;
}

// Keeps the commits that descend from a bottom commit. The temporary mark starts on the bottoms
// and spreads from parent to child; kept commits without it at the end become excluded.
void keep_ancestry_paths(commit_chain *kept, const std::vector<commit_rec *> &bottoms)
{
    for (commit_rec *bottom : bottoms)
        bottom->object.marks |= walk_mark_temporary;
    std::vector<commit_rec *> oldest_first;
    for (commit_chain *node = kept; node; node = node->next)
        oldest_first.push_back(node->item);
    std::reverse(oldest_first.begin(), oldest_first.end());
    // Going oldest first, parents mostly come before their children and one round does nearly all
    // the work. Dates can be out of order, so rounds repeat until one changes nothing.
    for (bool changed = true; changed;) {
        changed = false;
        for (commit_rec *commit : oldest_first) {
            if (commit->object.marks & (walk_mark_excluded | walk_mark_temporary))
                continue;
            for (commit_chain *parent = commit->parents; parent; parent = parent->next)
                if (parent->item->object.marks & walk_mark_temporary) {
                    commit->object.marks |= walk_mark_temporary;
                    changed = true;
                    break;
                }
        }
    }
    // The nodes stay on the list; the excluded mark is what makes walk_commit_action hide them
    // later. The temporary mark has to go, since walk_drop_duplicate_parents uses the same one.
    for (commit_rec *commit : oldest_first) {
        if (!(commit->object.marks & walk_mark_temporary))
            commit->object.marks |= walk_mark_excluded;
        commit->object.marks &= ~walk_mark_temporary;
    }
    // Bottoms are excluded and so are on the kept list just with show_all, which is why their
    // marks need clearing separately.
    for (commit_rec *bottom : bottoms)
        bottom->object.marks &= ~walk_mark_temporary;
}

// Visits history ahead of the output, so that exclusions found late still reach commits queued
// early. It takes over the work list and puts the kept commits back in its place. On failure it
// releases both lists and leaves the walk's list empty.
int limit_list(walk_state *walk)
{
    commit_chain *list = walk->commits;
    walk->commits = nullptr;
    walk->insert_hint = nullptr;

    std::vector<commit_rec *> bottoms;
    // Collected before the loop, which uses up the list and spreads the excluded mark to further
    // commits.
    if (walk->ancestry_path) {
        for (commit_chain *node = list; node; node = node->next)
            if (node->item->object.marks & walk_mark_excluded)
                bottoms.push_back(node->item);
        if (bottoms.empty())
            fatal_exit("--ancestry-path given but there are no bottom commits");
    }

    commit_chain *kept = nullptr;
    commit_chain **kept_tail = &kept;
    int slop = limit_slop;
    // Until a commit is kept, no date can exceed this value, so the marks alone decide in
    // everything_excluded.
    uint32_t last_date = UINT32_MAX;
    while (list) {
        commit_rec *commit = commit_chain_take_first(&list);
        // A commit that is too old is excluded rather than dropped, so that its ancestors are
        // excluded with it.
        if (walk->max_age != walk_no_age && commit->date < walk->max_age)
            commit->object.marks |= walk_mark_excluded;
        if (walk_add_parents(walk, commit, &list, nullptr) < 0) {
            commit_chain_release(list);
            commit_chain_release(kept);
            return -1;
        }
        if (commit->object.marks & walk_mark_excluded) {
            walk_mark_ancestors_excluded(commit);
            if (walk->show_all)
                kept_tail = &commit_chain_push(commit, kept_tail)->next;
            if (!list)
                break;
            // With a slop of 5, the loop ends at the fifth excluded commit for which this test
            // holds. A failed test in between starts the count again from 5.
            if (everything_excluded(list, last_date)) {
                if (--slop <= 0)
                    break;
            } else {
                slop = limit_slop;
            }
            continue;
        }
        // The parents were queued above, so a commit that is too new is left out while its older
        // history is still visited.
        if (walk->min_age != walk_no_age && commit->date > walk->min_age)
            continue;
        last_date = commit->date;
        kept_tail = &commit_chain_push(commit, kept_tail)->next;
        if (walk_early_output_hook) {
            // The hook is cleared before it is called, so it runs once for each time it is set. It
            // sees the kept list while that is still growing.
            walk_early_output_fn hook = walk_early_output_hook;
            walk_early_output_hook = nullptr;
            hook(walk, kept);
        }
    }
    commit_chain_release(list);

    if (walk->cherry_pick)
        walk_cherry_pick_marks(walk, kept);
    if (walk->ancestry_path)
        keep_ancestry_paths(kept, bottoms);
    walk->commits = kept;
    return 0;
}

// Merge simplification of one commit taken from the to-do list; commits
// that must wait for their parents go back on it behind them.
commit_chain **simplify_one(walk_state *walk, commit_rec *commit, commit_chain **tail)
{
    walk_simplify_slot *slot = walk_simplify_slot_of(walk, commit);
    // The same commit can be on the to-do list several times, as itself and as the parent of
    // others; later copies end here.
    if (slot->simplified)
        return tail;
    // An excluded commit stands for itself, so the work does not go on into its parents.
    if (commit->object.marks & walk_mark_excluded) {
        slot->simplified = commit;
        return tail;
    }
    // Parents go on the next list ahead of the commit. For C with an unsettled parent B, the next
    // round meets B and then C, which finds its parent settled.
    int waiting = 0;
    for (commit_chain *parent = commit->parents; parent; parent = parent->next)
        if (!walk_simplify_slot_of(walk, parent->item)->simplified) {
            tail = &commit_chain_push(parent->item, tail)->next;
            waiting++;
        }
    if (waiting)
        return &commit_chain_push(commit, tail)->next;

    for (commit_chain *parent = commit->parents; parent; parent = parent->next)
        parent->item = walk_simplify_slot_of(walk, parent->item)->simplified;
    walk_drop_duplicate_parents(commit);
    if (commit->parents && commit->parents->next) {
        commit_chain *reduced = commit_drop_reachable_heads(commit->parents);
        commit_chain_release(commit->parents);
        commit->parents = reduced;
    }
    bool one_parent = !commit->parents || !commit->parents->next;
    if ((commit->object.marks & walk_mark_same_tree) && one_parent && commit->parents)
        slot->simplified = walk_simplify_slot_of(walk, commit->parents->item)->simplified;
    else
        slot->simplified = commit;
    return tail;
}

// Works in rounds until no commit waits for a parent. The list comes with children before parents,
// and pushing to the front turns it round, so parents are mostly settled when their children come
// up.
void simplify_merges(walk_state *walk)
{
    commit_chain *to_do = nullptr;
    for (commit_chain *node = walk->commits; node; node = node->next)
        commit_chain_push(node->item, &to_do);
    while (to_do) {
        commit_chain *current = to_do;
        to_do = nullptr;
        commit_chain **tail = &to_do;
        while (commit_rec *commit = commit_chain_take_first(&current))
            tail = simplify_one(walk, commit, tail);
    }
    for (commit_chain **link = &walk->commits; *link;) {
        commit_rec *commit = (*link)->item;
        // A commit stays when it stands for itself. The others are already bypassed by the
        // rewritten parent lists, so dropping their nodes leaves no link to them from the commits
        // that stay.
        if (walk_simplify_slot_of(walk, commit)->simplified == commit) {
            link = &(*link)->next;
            continue;
        }
        commit_chain *node = *link;
        *link = node->next;
        free(node);
    }
}

// Builds the way from parent to children by inverting the parent lists. A push changes the head of
// the chain, so the new head is stored again each time. Children end up in the reverse of the
// walk's order.
void record_children(walk_state *walk)
{
    for (commit_chain *node = walk->commits; node; node = node->next) {
        commit_rec *commit = node->item;
        for (commit_chain *parent = commit->parents; parent; parent = parent->next) {
            auto *children =
                static_cast<commit_chain *>(obj_map_get(&walk->children, &parent->item->object));
            commit_chain_push(commit, &children);
            obj_map_put(&walk->children, &parent->item->object, children);
        }
    }
}

} // namespace

// With a list of 50, 40, 10 and the hint at 40, a commit dated 30 is searched for from behind 40,
// goes in before 10 and becomes the hint. A commit dated 45 starts from the front and leaves the
// hint alone.
commit_chain *walk_insert_dated(commit_rec *commit, commit_chain **list, commit_chain **hint)
{
    commit_chain **link = list;
    if (hint && *hint && (*hint)->item->date > commit->date)
        link = &(*hint)->next;
    while (*link && (*link)->item->date >= commit->date)
        link = &(*link)->next;
    commit_chain *node = commit_chain_push(commit, link);
    if (hint && (!*hint || commit->date < (*hint)->item->date))
        *hint = node;
    return node;
}

void walk_drop_duplicate_parents(commit_rec *commit)
{
    for (commit_chain **link = &commit->parents; *link;) {
        commit_rec *parent = (*link)->item;
        // No parent may carry the temporary mark on entry, or even its first mention would be
        // removed here.
        if (parent->object.marks & walk_mark_temporary) {
            commit_chain *node = *link;
            *link = node->next;
            free(node);
            continue;
        }
        parent->object.marks |= walk_mark_temporary;
        link = &(*link)->next;
    }
    // Each marked parent still has one node on the list, so this pass clears all the marks set
    // above.
    for (commit_chain *parent = commit->parents; parent; parent = parent->next)
        parent->item->object.marks &= ~walk_mark_temporary;
}

// Marks the ancestors but not the commit itself. An explicit stack is used instead of recursion
// because history can be very deep. A commit already excluded is not entered again, and an
// unparsed one is marked without going further, as its parents are not known yet.
void walk_mark_ancestors_excluded(commit_rec *commit)
{
    std::vector<commit_rec *> stack{commit};
    while (!stack.empty()) {
        commit_rec *current = stack.back();
        stack.pop_back();
        for (commit_chain *parent = current->parents; parent; parent = parent->next) {
            commit_rec *item = parent->item;
            if (item->object.marks & walk_mark_excluded)
                continue;
            item->object.marks |= walk_mark_excluded;
            if (item->object.parsed)
                stack.push_back(item);
        }
    }
}

void walk_exclude_tree(tree_rec *tree)
{
    reach_exclude_tree(tree);
}

// Turns the pending objects into a dated commit list and then applies the passes in a fixed order:
// limiting, topological order, merge simplification, children. Each works on the list the one
// before left. Objects that cannot be resolved are fatal in most cases; a result of -1 means the
// limiting pass could not read a parent.
int walk_start(walk_state *walk)
{
    // The array now belongs to this function, which frees it after the loop.
    object_vector named = walk->pending;
    walk->pending = object_vector{};
    std::vector<commit_rec *> commits;

    for (uint32_t i = 0; i < named.count; i++) {
        repo_object *object = named.entries[i].item;
        const char *name = named.entries[i].name ? named.entries[i].name : "";
        // Read from the named object before tags are peeled, and put on each target in turn, so
        // excluding a tag excludes what it points to.
        unsigned carried = object->marks & (walk_mark_excluded | walk_mark_left);
        bool excluded = carried & walk_mark_excluded;

        // A loop, because a tag may point to another tag.
        while (object && object->type == obj_type_tag) {
            auto *tag = reinterpret_cast<tag_rec *>(object);
            if (walk->list_tags && !excluded)
                walk_queue_object(walk, object, tag->name ? tag->name : name);
            if (!tag->object.parsed && tag_load(tag) < 0)
                fatal_exit("bad tag %s", name);
            if (!tag->tagged)
                fatal_exit("bad tag %s", name);
            repo_object *target = obj_load_by_id(tag->tagged->id);
            if (!target) {
                // A missing target does no harm when it was to be left out anyway; otherwise the
                // walk cannot go on.
                if (excluded) {
                    object = nullptr;
                    break;
                }
                fatal_exit("bad object %s", hex_from_content_id(tag->tagged->id));
            }
            target->marks |= carried;
            object = target;
        }
        if (!object)
            continue;

        switch (object->type) {
        case obj_type_commit: {
            auto *commit = reinterpret_cast<commit_rec *>(object);
            if (commit_load(commit) < 0)
                fatal_exit("cannot read commit %s", name);
            if (excluded) {
                commit->object.marks |= walk_mark_excluded;
                walk_mark_ancestors_excluded(commit);
                // Commits reachable from an excluded one may be met before the exclusion reaches
                // them, so the limiting pass is needed before the output starts.
                walk->limited = 1;
            }
            // The name is borrowed, not copied. Freeing the entries below leaves the text alone,
            // but the text has to last as long as the commit's source is read.
            if (walk->show_source && !commit->extra)
                commit->extra = const_cast<char *>(name);
            // A commit named twice, directly or through a tag, goes on the list once.
            if (!(commit->object.marks & walk_mark_seen)) {
                commit->object.marks |= walk_mark_seen;
                commits.push_back(commit);
            }
            break;
        }
        case obj_type_tree:
            if (!walk->list_trees)
                break;
            if (excluded)
                walk_exclude_tree(reinterpret_cast<tree_rec *>(object));
            else
                walk_queue_object(walk, object, "");
            break;
        case obj_type_blob:
            if (!walk->list_blobs)
                break;
            if (excluded)
                object->marks |= walk_mark_excluded;
            else
                walk_queue_object(walk, object, "");
            break;
        default:
            fatal_exit("invalid object type (%d) of %s", static_cast<int>(object->type), name);
        }
    }
    free(named.entries);
    insert_all_dated(&walk->commits, commits);

    if (walk->no_walk)
        return 0;
    if (walk->limited && limit_list(walk) < 0)
        return -1;
    if (walk->topo_order)
        commit_chain_topo_order(&walk->commits, walk->stack_order);
    // simplify_merges relies on children coming before parents, so the list is ordered here when
    // that was not asked for already.
    if (walk->simplify_merges) {
        if (!walk->topo_order)
            commit_chain_topo_order(&walk->commits, walk->stack_order);
        if (walk->prune)
            simplify_merges(walk);
    }
    // Comes last because the steps before may rewrite parents or drop commits, and the map has to
    // follow the final lists.
    if (walk->children_in_use)
        record_children(walk);
    return 0;
}
