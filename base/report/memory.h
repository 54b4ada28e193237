// Allocation that never fails to the caller.
//
// Every allocation goes through these wrappers. When memory runs out they
// call a replaceable release hook (which frees caches such as idle pack
// windows), retry once, and then end the program with a fatal error; a
// request for zero bytes is retried as one byte. Callers never check for
// null. The wrappers may be called from any thread, so the release hook may
// run on any thread too. Also holds the one growth rule that growable arrays
// share, and a way to make attempts fail on demand for tests of the paths
// that run when memory is short.
#pragma once

#include <cstddef>
#include <cstdint>

// Hook called with the number of bytes wanted before the one retry.
using mem_pressure_fn = void (*)(size_t bytes);

void *mem_alloc(size_t size);
void *mem_alloc_zeroed(size_t count, size_t size);
void *mem_resize(void *block, size_t size);
char *mem_dup_text(const char *text);
// Block of length + 1 bytes whose last byte is NUL.
char *mem_alloc_text(size_t length);
// NUL-terminated copy of length bytes.
char *mem_dup_bytes(const void *data, size_t length);
// Copy up to the first NUL or limit bytes, whichever comes first.
char *mem_dup_text_max(const char *text, size_t limit);
// Installs a release hook; returns the previous one.
mem_pressure_fn mem_set_release_hook(mem_pressure_fn routine);
// The hook in place until another is installed: there is nothing to
// release. The program's start-up installs the object store's hook, which
// releases idle pack windows.
void mem_release_default(size_t bytes);

// Asked before every allocation attempt while set (on the thread making
// it): a non-zero answer makes that attempt fail as if the system were out
// of memory. Null, the normal state, asks nothing. Returns the previous one.
using mem_fail_check_fn = int (*)(size_t bytes);
mem_fail_check_fn mem_set_fail_check(mem_fail_check_fn check);

// The growth rule of every growable array: the larger of the needed count
// and (capacity + 16) * 3 / 2.
inline size_t mem_grow_capacity(size_t needed, size_t capacity)
{
    size_t grown = (capacity + 16) * 3 / 2;
    return needed > grown ? needed : grown;
}

// Grows an array of T held in (items, capacity) so that it can hold needed
// elements, by the growth rule.
template <typename T>
inline void mem_grow_array(T *&items, size_t needed, size_t &capacity)
{
    if (needed <= capacity)
        return;
    size_t next = mem_grow_capacity(needed, capacity);
    if (next > SIZE_MAX / sizeof(T))
        next = needed;
    items = static_cast<T *>(mem_resize(items, next * sizeof(T)));
    capacity = next;
}

// Frees a block from the allocation wrappers when it goes out of scope.
struct mem_owned_text {
    char *text;
    explicit mem_owned_text(char *t) : text(t) {}
    ~mem_owned_text();
    mem_owned_text(const mem_owned_text &) = delete;
    mem_owned_text &operator=(const mem_owned_text &) = delete;
};
