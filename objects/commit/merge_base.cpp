// Merge bases: painting the history of two sides down to their common
// ancestors, and the questions built on it (ancestry, independent heads).
#include <cstdlib>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"

namespace {

// A commit carrying both of these marks was reached from both sides, which is what makes it
// common.
constexpr unsigned both_sides = merge_mark_side_one | merge_mark_side_two;
// The marks handed down from a commit to its parents. merge_mark_result is left out, so it stays
// on the commit that was recorded.
constexpr unsigned paint_marks = both_sides | merge_mark_stale;

// Also true for an empty queue. One entry without the stale mark keeps the painting going, because
// it may still lead to a common commit not yet recorded.
bool all_stale(const commit_chain *queue)
{
    for (; queue; queue = queue->next)
        if (!(queue->item->object.marks & merge_mark_stale))
            return false;
    return true;
}

// Compares record addresses, not ids. An empty chain holds nothing.
bool chain_holds(const commit_chain *list, const commit_rec *commit)
{
    for (; list; list = list->next)
        if (list->item == commit)
            return true;
    return false;
}

} // namespace

// Expects the merge marks of the history to be clear: a leftover mark would make the walk skip a
// parent it still has to visit. The marks set here stay on the records, so the caller clears them,
// and the caller also releases the returned chain. Null means either no common commit or a commit
// that could not be loaded.
commit_chain *commit_paint_common(commit_rec *commit, int count, commit_rec **others)
{
    commit_chain *result = nullptr;
    // A commit is its own best base. This returns before a mark is set, so there is nothing to
    // clear afterwards.
    for (int i = 0; i < count; i++)
        if (others[i] == commit) {
            commit_chain_push(commit, &result);
            return result;
        }
    if (commit_load(commit) < 0)
        return nullptr;
    for (int i = 0; i < count; i++)
        if (commit_load(others[i]) < 0)
            return nullptr;

    commit_chain *queue = nullptr;
    commit->object.marks |= merge_mark_side_one;
    commit_chain_insert_dated(commit, &queue);
    // The others share one mark, so a result is common to commit and at least one of them, not
    // necessarily to all.
    for (int i = 0; i < count; i++) {
        others[i]->object.marks |= merge_mark_side_two;
        commit_chain_insert_dated(others[i], &queue);
    }

    // Takes the newest commit first. With a2 (31) and b2 (30) over a1 (20), b1 (21) and root (10),
    // the order is a2, b2, b1, a1, root; root gets side two through b1 and side one through a1,
    // and is then recorded.
    while (queue && !all_stale(queue)) {
        commit_rec *current = commit_chain_take_first(&queue);
        unsigned marks = current->object.marks & paint_marks;
        if (marks == both_sides) {
            // A commit is queued again whenever it gains a mark, so it can be taken twice; the
            // result mark keeps it from being recorded twice.
            if (!(current->object.marks & merge_mark_result)) {
                current->object.marks |= merge_mark_result;
                commit_chain_insert_dated(current, &result);
            }
            // Changes the local copy alone: the parents become stale, while the commit itself
            // stays a valid result unless a common descendant passes the mark on to it.
            marks |= merge_mark_stale;
        }
        for (commit_chain *parent = current->parents; parent; parent = parent->next) {
            commit_rec *item = parent->item;
            // A parent is queued again only if it gains a mark, which bounds the work where lines
            // of history meet.
            if ((item->object.marks & marks) == marks)
                continue;
            if (commit_load(item) < 0) {
                commit_chain_release(queue);
                commit_chain_release(result);
                return nullptr;
            }
            item->object.marks |= marks;
            commit_chain_insert_dated(item, &queue);
        }
    }
    commit_chain_release(queue);

    // A commit may have been recorded before the stale mark reached it, so the results are
    // filtered once more at the end. Appending at the tail keeps their date order.
    commit_chain *fresh = nullptr;
    commit_chain **tail = &fresh;
    for (commit_chain *node = result; node; node = node->next)
        if (!(node->item->object.marks & merge_mark_stale))
            tail = &commit_chain_push(node->item, tail)->next;
    commit_chain_release(result);
    return fresh;
}

// cleanup matters only when there is at most one result. With several, the marks are cleared in
// any case, because the pairwise paintings below need a clean start.
commit_chain *commit_common_ancestors_many(commit_rec *commit, int count, commit_rec **others,
                                           int cleanup)
{
    commit_chain *result = commit_paint_common(commit, count, others);
    // The painting returned early without setting marks, so the cleanup can be skipped.
    for (int i = 0; i < count; i++)
        if (others[i] == commit)
            return result;

    if (!result || !result->next) {
        if (cleanup) {
            commit_unmark_ancestry(commit, merge_marks_all);
            for (int i = 0; i < count; i++)
                commit_unmark_ancestry(others[i], merge_marks_all);
        }
        return result;
    }

    // Several candidates: drop each one that is an ancestor of another.
    unsigned found = commit_chain_length(result);
    auto **candidates = static_cast<commit_rec **>(mem_alloc(found * sizeof(commit_rec *)));
    unsigned filled = 0;
    while (commit_rec *item = commit_chain_take_first(&result))
        candidates[filled++] = item;
    commit_unmark_ancestry(commit, merge_marks_all);
    for (int i = 0; i < count; i++)
        commit_unmark_ancestry(others[i], merge_marks_all);

    // Tests each pair once and sets a dropped candidate to null; the inner loop ends as soon as
    // candidate i itself is dropped.
    for (unsigned i = 0; i < found; i++) {
        for (unsigned j = i + 1; j < found && candidates[i]; j++) {
            if (!candidates[j])
                continue;
            // If one of the pair is an ancestor of the other, it is itself their base. For mid and
            // its ancestor root the chain holds root, so root is dropped. An empty chain drops
            // neither.
            commit_chain *bases = commit_paint_common(candidates[i], 1, &candidates[j]);
            commit_unmark_ancestry(candidates[i], merge_marks_all);
            commit_unmark_ancestry(candidates[j], merge_marks_all);
            bool drop_i = chain_holds(bases, candidates[i]);
            bool drop_j = chain_holds(bases, candidates[j]);
            commit_chain_release(bases);
            if (drop_i)
                candidates[i] = nullptr;
            if (drop_j)
                candidates[j] = nullptr;
        }
    }

    commit_chain *kept = nullptr;
    for (unsigned i = 0; i < found; i++)
        if (candidates[i])
            commit_chain_insert_dated(candidates[i], &kept);
    free(candidates);
    return kept;
}

commit_chain *commit_common_ancestors_two(commit_rec *commit, commit_rec *other, int cleanup)
{
    // The address of the parameter serves as an array of one.
    return commit_common_ancestors_many(commit, 1, &other, cleanup);
}

commit_chain *commit_common_ancestors_all(commit_chain *list)
{
    if (!list)
        return nullptr;
    commit_chain *result = nullptr;
    commit_chain_push(list->item, &result);
    // Meets the next commit with each base found so far and joins the answers. It stops once no
    // base is left, as further commits cannot bring one back.
    for (commit_chain *node = list->next; node && result; node = node->next) {
        commit_chain *next = nullptr;
        commit_chain **tail = &next;
        for (commit_chain *base = result; base; base = base->next) {
            *tail = commit_common_ancestors_two(node->item, base->item, 1);
            // Moves to the end of the chain just added, so the next answer is appended and not
            // written over it.
            while (*tail)
                tail = &(*tail)->next;
        }
        commit_chain_release(result);
        result = next;
    }
    return result;
}

commit_chain *commit_drop_reachable_heads(commit_chain *list)
{
    commit_chain *result = nullptr;
    commit_chain **tail = &result;
    unsigned length = commit_chain_length(list);
    auto **others =
        static_cast<commit_rec **>(mem_alloc((length ? length : 1) * sizeof(commit_rec *)));
    // Tests each head against all the different commits in the list. A head already kept is
    // skipped, so a repeated one appears once, at its first place.
    for (commit_chain *head = list; head; head = head->next) {
        commit_rec *commit = head->item;
        if (chain_holds(result, commit))
            continue;
        int count = 0;
        for (commit_chain *node = list; node; node = node->next)
            if (node->item != commit)
                others[count++] = node->item;
        bool keep = true;
        if (count) {
            commit_chain *bases = commit_common_ancestors_many(commit, count, others, 1);
            // A head reachable from another is the base itself and comes back alone, since its own
            // ancestors are stale.
            keep = !bases || bases->item != commit;
            commit_chain_release(bases);
        }
        if (keep)
            tail = &commit_chain_push(commit, tail)->next;
    }
    free(others);
    return result;
}

// A commit counts as its own ancestor. A history that cannot be loaded gives 0, the same as no
// relation.
int commit_is_ancestor_of(commit_rec *commit, commit_rec **references, int count)
{
    if (count != 1)
        fatal_exit("an ancestry test takes exactly one reference commit, not %d", count);
    commit_chain *bases = commit_common_ancestors_two(commit, references[0], 1);
    int found = 0;
    for (commit_chain *node = bases; node; node = node->next)
        if (!content_id_compare(node->item->object.id, commit->object.id))
            found = 1;
    commit_chain_release(bases);
    return found;
}

int commit_descends_from_any(commit_rec *commit, commit_chain *list)
{
    if (!list)
        return 1;
    // The listed commit is the possible ancestor and commit the reference, so the arguments swap
    // roles here.
    for (; list; list = list->next)
        if (commit_is_ancestor_of(list->item, &commit, 1))
            return 1;
    return 0;
}
