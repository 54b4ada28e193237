/*
 * Keeps text and extra-pointer pairs in one resizable block, filled either in strcmp order or by
 * plain appending. The sorted insert and the bisection lookups take their position from
 * nlist_search, so their answers hold only while the array is in order. Both ways of adding may
 * move the block, so an item pointer is good only until the next addition or clear. Storing and
 * releasing texts both follow owns_texts.
 */
#include "base/text/name_list.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "platform/platform.h"

// Slots added per reallocation of a sorted list.
static constexpr uint32_t sorted_growth_step = 32;

// Without owns_texts the caller's pointer itself is kept, so that text must outlive its use in the
// list. The flag must not change while items exist, since nlist_clear consults it before freeing
// texts.
static char *stored_text(const name_list *list, const char *text)
{
    return list->owns_texts ? mem_dup_text(text) : const_cast<char *>(text);
}

name_list_item *nlist_append(name_list *list, const char *text)
{
    if (list->count == UINT32_MAX)
        fatal_exit("name list would grow too large");
    size_t capacity = list->capacity;
    mem_grow_array(list->items, size_t{list->count} + 1, capacity);
    // Slots beyond what the count can reach are simply not recorded.
    list->capacity = capacity > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(capacity);
    name_list_item *item = &list->items[list->count++];
    item->text = stored_text(list, text);
    item->extra = nullptr;
    return item;
}

size_t nlist_search(const name_list *list, const char *text, int *exact)
{
    // Items before low sort below the text and items from high on sort above it, so where they
    // meet is the insertion point. Looking for "c" in b, d, f: d at 1 sets high to 1, b at 0 sets
    // low to 1, giving 1.
    size_t low = 0, high = list->count;
    while (low < high) {
        size_t middle = low + (high - low) / 2;
        int cmp = strcmp(list->items[middle].text, text);
        if (cmp < 0) {
            low = middle + 1;
        } else if (cmp > 0) {
            high = middle;
        } else {
            if (exact)
                *exact = 1;
            return middle;
        }
    }
    if (exact)
        *exact = 0;
    return low;
}

name_list_item *nlist_insert_at(name_list *list, long index, const char *text)
{
    size_t position;
    if (index == -1) {
        int exact;
        position = nlist_search(list, text, &exact);
        if (exact)
            return &list->items[position];
    } else {
        // An index equal to the count adds at the end. This path compares no texts, so order and
        // duplicates are the caller's concern.
        if (index < 0 || static_cast<unsigned long>(index) > list->count)
            fatal_exit("name list insertion at %ld is outside the list of %u items",
                       index, static_cast<unsigned>(list->count));
        position = static_cast<size_t>(index);
    }

    // Also keeps the capacity addition below from wrapping, as growth happens only when capacity
    // is at most count + 1.
    if (list->count >= UINT32_MAX - sorted_growth_step)
        fatal_exit("name list would grow too large");
    // One slot stays spare: the 32nd insert finds count + 1 equal to 32 and grows the block to 64.
    if (list->count + 1 >= list->capacity) {
        list->capacity += sorted_growth_step;
        list->items = static_cast<name_list_item *>(
            mem_resize(list->items, size_t{list->capacity} * sizeof(name_list_item)));
    }
    if (position < list->count)
        memmove(&list->items[position + 1], &list->items[position],
                (list->count - position) * sizeof(name_list_item));
    list->count++;
    name_list_item *item = &list->items[position];
    item->text = stored_text(list, text);
    item->extra = nullptr;
    return item;
}

name_list_item *nlist_insert_sorted(name_list *list, const char *text)
{
    return nlist_insert_at(list, -1, text);
}

name_list_item *nlist_find(const name_list *list, const char *text)
{
    int exact;
    size_t position = nlist_search(list, text, &exact);
    return exact ? &list->items[position] : nullptr;
}

int nlist_has(const name_list *list, const char *text)
{
    return nlist_find(list, text) != nullptr;
}

long nlist_find_pos(const name_list *list, const char *text, int encode)
{
    int exact;
    size_t position = nlist_search(list, text, &exact);
    if (!exact)
        return static_cast<long>(position);
    // Counting down from -1 keeps a match at index 0 apart from insertion position 0; a match at
    // index 2 gives -3.
    return encode ? -1 - static_cast<long>(position) : -1;
}

name_list_item *nlist_find_unsorted(const name_list *list, const char *text)
{
    for (uint32_t i = 0; i < list->count; i++)
        if (!strcmp(list->items[i].text, text))
            return &list->items[i];
    return nullptr;
}

int nlist_has_unsorted(const name_list *list, const char *text)
{
    return nlist_find_unsorted(list, text) != nullptr;
}

int nlist_compare_items(const void *a, const void *b)
{
    const auto *one = static_cast<const name_list_item *>(a);
    const auto *two = static_cast<const name_list_item *>(b);
    return strcmp(one->text, two->text);
}

void nlist_sort(name_list *list)
{
    compat_sort(list->items, list->count, sizeof(name_list_item), nlist_compare_items);
}

int nlist_for_each(name_list *list, nlist_item_fn function, void *data)
{
    for (uint32_t i = 0; i < list->count; i++) {
        int result = function(&list->items[i], data);
        if (result)
            return result;
    }
    return 0;
}

// The owns_texts flag survives, so a reused list treats its texts as before.
void nlist_clear(name_list *list, int free_extra)
{
    if (list->items) {
        for (uint32_t i = 0; i < list->count; i++) {
            if (list->owns_texts)
                free(list->items[i].text);
            if (free_extra)
                free(list->items[i].extra);
        }
        free(list->items);
    }
    list->items = nullptr;
    list->count = 0;
    list->capacity = 0;
}

// The function runs while the texts still exist. Extras are not freed afterwards, so releasing
// them is up to the function.
void nlist_clear_with(name_list *list, nlist_clear_fn function)
{
    if (function)
        for (uint32_t i = 0; i < list->count; i++)
            function(list->items[i].extra, list->items[i].text);
    nlist_clear(list, 0);
}

void nlist_print(const name_list *list, const char *heading)
{
    if (heading)
        out_printf("%s\n", heading);
    for (uint32_t i = 0; i < list->count; i++)
        out_printf("%s:%p\n", list->items[i].text, list->items[i].extra);
}
