// Lists of names, each with one extra pointer.
//
// A name_list is used either sorted (inserts through nlist_insert_sorted or
// nlist_insert_at with -1; lookups by bisection in strcmp order) or unsorted
// (nlist_append; linear lookups); the caller keeps to one use. When the list
// owns its texts, every text added is copied and freed when the list is
// cleared. Allocation goes through base/report/memory.h.
#pragma once

#include <cstddef>
#include <cstdint>

struct name_list_item {
    char *text;
    void *extra;
};

struct name_list {
    name_list_item *items = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;
    unsigned owns_texts : 1 = 0;
};

name_list_item *nlist_append(name_list *list, const char *text);
// Bisection: index of the equal item (exact = 1) or the insertion position
// (exact = 0).
size_t nlist_search(const name_list *list, const char *text, int *exact);
// index -1: the sorted position, returning an existing equal item unchanged.
name_list_item *nlist_insert_at(name_list *list, long index, const char *text);
name_list_item *nlist_insert_sorted(name_list *list, const char *text);
name_list_item *nlist_find(const name_list *list, const char *text);
int nlist_has(const name_list *list, const char *text);
// Insertion position when absent; when present -1, or -1 - index when
// encode is set.
long nlist_find_pos(const name_list *list, const char *text, int encode);
name_list_item *nlist_find_unsorted(const name_list *list, const char *text);
int nlist_has_unsorted(const name_list *list, const char *text);
void nlist_sort(name_list *list);
int nlist_compare_items(const void *a, const void *b);
using nlist_item_fn = int (*)(name_list_item *item, void *data);
int nlist_for_each(name_list *list, nlist_item_fn function, void *data);
void nlist_clear(name_list *list, int free_extra);
using nlist_clear_fn = void (*)(void *extra, const char *text);
void nlist_clear_with(name_list *list, nlist_clear_fn function);
void nlist_print(const name_list *list, const char *heading);
