// Commit lists: date-ordered insertion, sorting and the topological order.
#include <cstdlib>

#include "base/report/memory.h"
#include "objects/commit/commit.h"

// Since link is the address of a pointer, the same code inserts at the head, in the middle or at
// the end. Callers that append keep the address of the returned node's next as their new tail.
commit_chain *commit_chain_push(commit_rec *commit, commit_chain **link)
{
    auto *node = static_cast<commit_chain *>(mem_alloc(sizeof(commit_chain)));
    node->item = commit;
    node->next = *link;
    *link = node;
    return node;
}

commit_chain *commit_chain_insert_dated(commit_rec *commit, commit_chain **list)
{
    commit_chain **link = list;
    // The >= walks past equal dates: a second 20 put into 30, 20, 10 lands after the first one. A
    // plain > would reverse the arrival order.
    while (*link && (*link)->item->date >= commit->date)
        link = &(*link)->next;
    return commit_chain_push(commit, link);
}

// An insertion sort into new nodes; the old nodes are freed, so node pointers taken before the
// call are invalid after it. Input that is already newest first costs the most, as each insertion
// walks the whole sorted list.
void commit_chain_sort_dated(commit_chain **list)
{
    commit_chain *sorted = nullptr;
    for (commit_chain *node = *list; node; node = node->next)
        commit_chain_insert_dated(node->item, &sorted);
    commit_chain_release(*list);
    *list = sorted;
}

commit_rec *commit_chain_take_first(commit_chain **list)
{
    commit_chain *node = *list;
    if (!node)
        return nullptr;
    commit_rec *commit = node->item;
    *list = node->next;
    free(node);
    return commit;
}

void commit_chain_release(commit_chain *list)
{
    while (list) {
        commit_chain *next = list->next;
        free(list);
        list = next;
    }
}

unsigned commit_chain_length(const commit_chain *list)
{
    unsigned length = 0;
    for (; list; list = list->next)
        length++;
    return length;
}

commit_rec *commit_chain_expand_newest(commit_chain **list, unsigned marks)
{
    commit_rec *commit = commit_chain_take_first(list);
    if (!commit)
        return nullptr;
    for (commit_chain *parent = commit->parents; parent; parent = parent->next) {
        commit_rec *item = parent->item;
        if (item->object.marks & marks)
            continue;
        // Loading comes before the insertion because the date that orders the list is filled in by
        // parsing. A parent that fails to load stays unmarked and is left out without failing the
        // call.
        if (commit_load(item) < 0)
            continue;
        // Marking at insertion keeps a parent shared by several children from being queued twice.
        // The commit taken from the list is not marked here.
        item->object.marks |= marks;
        commit_chain_insert_dated(item, list);
    }
    return commit;
}

// Follows first parents in the loop and recurses only for the others, so a long linear history
// does not deepen the stack. Clearing the marks before moving on makes a second path to the same
// commit stop at once.
void commit_unmark_ancestry(commit_rec *commit, unsigned marks)
{
    while (commit && (commit->object.marks & marks)) {
        commit->object.marks &= ~marks;
        commit_chain *parents = commit->parents;
        if (!parents)
            return;
        for (commit_chain *other = parents->next; other; other = other->next)
            commit_unmark_ancestry(other->item, marks);
        commit = parents->item;
    }
}

void commit_chain_topo_order(commit_chain **list, int stack)
{
    if (!*list)
        return;
    // In-degree 1 marks a listed commit; each listed child adds one more.
    for (commit_chain *node = *list; node; node = node->next)
        node->item->in_degree = 1;
    // A count of 0 means the parent is not in the list, so it must not be raised.
    for (commit_chain *node = *list; node; node = node->next)
        for (commit_chain *parent = node->item->parents; parent; parent = parent->next)
            if (parent->item->in_degree)
                parent->item->in_degree++;

    commit_chain *queue = nullptr;
    commit_chain **queue_tail = &queue;
    // Commits still at 1 have no listed child and can go out first. Appending keeps their list
    // order, which the stack form relies on.
    for (commit_chain *node = *list; node; node = node->next)
        if (node->item->in_degree == 1)
            queue_tail = &commit_chain_push(node->item, queue_tail)->next;
    if (!stack)
        commit_chain_sort_dated(&queue);

    commit_chain *output = nullptr;
    commit_chain **output_tail = &output;
    while (commit_rec *commit = commit_chain_take_first(&queue)) {
        for (commit_chain *parent = commit->parents; parent; parent = parent->next) {
            commit_rec *item = parent->item;
            if (!item->in_degree)
                continue;
            // A parent is queued only when its last listed child has gone out. With two listed
            // children it starts at 3, drops to 2 and then to 1, and is queued at that point.
            if (--item->in_degree == 1) {
                // A push at the head makes this parent the next one out, so its line is followed
                // before other tips. Of several parents freed together, the last one comes out
                // first.
                if (stack)
                    commit_chain_push(item, &queue);
                else
                    commit_chain_insert_dated(item, &queue);
            }
        }
        // Back to 0, so that a later sort does not mistake this commit for a listed one.
        commit->in_degree = 0;
        output_tail = &commit_chain_push(commit, output_tail)->next;
    }
    commit_chain_release(*list);
    *list = output;
}
