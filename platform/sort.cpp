// compat_sort: the stable merge sort both platforms share.
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "platform/platform.h"

// Sorts an array in place by sorting each half recursively and merging the two through scratch
// memory. compat_sort checks the sizes and provides one scratch block as large as the array. Every
// recursion level reuses that block from its start, which works because the halves are sorted one
// after the other and each merge copies its result back before returning.
static void merge_runs(char *base, char *scratch, size_t count, size_t size,
                       int (*compare)(const void *, const void *))
{
    if (count < 2)
        return;
    size_t left = count / 2;
    char *right = base + left * size;
    merge_runs(base, scratch, left, size, compare);
    merge_runs(right, scratch, count - left, size, compare);

    // Already in order: nothing to merge.
    if (compare(right - size, right) <= 0)
        return;

    char *a = base, *a_end = right, *b = right, *b_end = base + count * size;
    char *out = scratch;
    while (a < a_end && b < b_end) {
        // Take from the left run on ties, which keeps equal elements in order.
        if (compare(b, a) < 0) {
            memcpy(out, b, size);
            b += size;
        } else {
            memcpy(out, a, size);
            a += size;
        }
        out += size;
    }
    if (a < a_end) {
        memcpy(out, a, a_end - a);
        out += a_end - a;
    }
    // What remains of the right run is already in its final place, so only the merged bytes go
    // back: for 3 4 | 1 5, scratch gets 1 3 4 and 5 stays put.
    memcpy(base, scratch, out - scratch);
}

void compat_sort(void *base, size_t count, size_t size,
                 int (*compare)(const void *, const void *))
{
    // The zero size must be caught here, before the division below.
    if (count < 2 || !size)
        return;
    if (count > SIZE_MAX / size)
        abort();
    size_t bytes = count * size;
    char small[1024];
    // With 8-byte elements, 127 fit on the stack and 128 (exactly 1024 bytes) take the heap.
    char *scratch = bytes < sizeof(small) ? small : static_cast<char *>(mem_alloc(bytes));
    merge_runs(static_cast<char *>(base), scratch, count, size, compare);
    if (scratch != small)
        free(scratch);
}
