// Reference nodes: making, freeing and sorting linked lists of them.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "refs/store/ref_store.h"

ref_node *ref_node_make(const char *name, size_t length)
{
    auto *node = static_cast<ref_node *>(mem_alloc_zeroed(1, offsetof(ref_node, name) + length + 1));
    memcpy(node->name, name, length);
    node->name[length] = '\0';
    return node;
}

void ref_list_free(ref_node *list)
{
    while (list) {
        ref_node *next = list->next;
        free(list);
        list = next;
    }
}

namespace {

// Merges two sorted runs, the left one's node first among equal names.
// Every node is kept, so that each run of a pass keeps its length.
ref_node *merge_runs(ref_node *left, ref_node *right)
{
    ref_node *head = nullptr;
    ref_node **tail = &head;
    while (left && right) {
        ref_node *&smaller = strcmp(left->name, right->name) <= 0 ? left : right;
        *tail = smaller;
        tail = &smaller->next;
        smaller = smaller->next;
    }
    *tail = left ? left : right;
    return head;
}

// In a sorted list, a name found twice is reported and, when the ids
// agree, kept once.
ref_node *drop_duplicates(ref_node *list)
{
    for (ref_node *at = list; at && at->next;) {
        ref_node *next = at->next;
        if (strcmp(at->name, next->name)) {
            at = next;
            continue;
        }
        if (memcmp(at->id.hash, next->id.hash, sizeof at->id.hash))
            fatal_exit("duplicated ref, and SHA1s don't match: %s", at->name);
        report_warning("duplicated ref: %s", at->name);
        at->next = next->next;
        free(next);
    }
    return list;
}

// Cuts the first count nodes off *list and returns them.
ref_node *take_run(ref_node **list, size_t count)
{
    ref_node *run = *list;
    ref_node *last = nullptr;
    for (size_t i = 0; i < count && *list; i++) {
        last = *list;
        *list = (*list)->next;
    }
    if (last)
        last->next = nullptr;
    return run;
}

} // namespace

ref_node *ref_list_sort(ref_node *list)
{
    // Lists read from a sorted source arrive in order, or reversed when
    // they were built by prepending: one pass settles those.
    bool ascending = true, descending = true;
    for (const ref_node *at = list; at && at->next && (ascending || descending); at = at->next) {
        int order = strcmp(at->name, at->next->name);
        ascending = ascending && order < 0;
        descending = descending && order > 0;
    }
    if (ascending)
        return list;
    if (descending) {
        ref_node *reversed = nullptr;
        while (list) {
            ref_node *next = list->next;
            list->next = reversed;
            reversed = list;
            list = next;
        }
        return reversed;
    }
    // Bottom-up: runs of 1, 2, 4, ... merged pairwise until one remains.
    for (size_t run = 1;; run *= 2) {
        ref_node *result = nullptr;
        ref_node **tail = &result;
        size_t merges = 0;
        while (list) {
            ref_node *left = take_run(&list, run);
            ref_node *right = take_run(&list, run);
            *tail = merge_runs(left, right);
            while (*tail)
                tail = &(*tail)->next;
            merges++;
        }
        list = result;
        if (merges <= 1)
            return drop_duplicates(list);
    }
}
