/*
 * Requests go through static helpers that put the size to the fail check and then call the C
 * library. On null, the public function runs the release hook, tries once more and ends in
 * fatal_exit. The hook and the check are process-wide atomics, and callers release blocks with
 * free.
 */
#include "base/report/memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/report/report.h"

// Set and read from any thread.
static std::atomic<mem_pressure_fn> release_hook{mem_release_default};

mem_pressure_fn mem_set_release_hook(mem_pressure_fn routine)
{
    return release_hook.exchange(routine);
}

void mem_release_default(size_t bytes)
{
    (void)bytes;
}

static std::atomic<mem_fail_check_fn> fail_check{nullptr};

mem_fail_check_fn mem_set_fail_check(mem_fail_check_fn check)
{
    return fail_check.exchange(check);
}

static bool attempt_refused(size_t size)
{
    // Tested and called through one loaded copy, so a check cleared by another thread in between
    // cannot turn into a null call.
    mem_fail_check_fn check = fail_check.load(std::memory_order_relaxed);
    return check && check(size);
}

// One allocation attempt, with the one-byte retry of a zero request.
static void *try_alloc(size_t size)
{
    if (attempt_refused(size))
        return nullptr;
    void *block = malloc(size);
    // malloc(0) may return null with memory to spare, which must not count as a shortage.
    if (!block && !size)
        block = malloc(1);
    return block;
}

static void *try_alloc_zeroed(size_t count, size_t size)
{
    if (attempt_refused(count * size))
        return nullptr;
    void *block = calloc(count, size);
    if (!block && (!count || !size))
        block = calloc(1, 1);
    return block;
}

// A zero request is made as one byte: realloc(block, 0) may free the block.
static void *try_resize(void *block, size_t size)
{
    if (attempt_refused(size))
        return nullptr;
    return realloc(block, size ? size : 1);
}

void *mem_alloc(size_t size)
{
    void *block = try_alloc(size);
    if (!block) {
        release_hook.load()(size);
        block = try_alloc(size);
        if (!block)
            fatal_exit("out of memory, malloc failed (tried to allocate %zu bytes)", size);
    }
    return block;
}

void *mem_alloc_zeroed(size_t count, size_t size)
{
    void *block = try_alloc_zeroed(count, size);
    if (!block) {
        release_hook.load()(count * size);
        block = try_alloc_zeroed(count, size);
        if (!block)
            fatal_exit("out of memory, calloc failed");
    }
    return block;
}

void *mem_resize(void *block, size_t size)
{
    void *result = try_resize(block, size);
    if (!result) {
        release_hook.load()(size);
        // A failed realloc leaves the old block intact, so the same pointer can be tried again.
        result = try_resize(block, size);
        if (!result)
            fatal_exit("out of memory, realloc failed");
    }
    return result;
}

static char *try_dup_text(const char *text)
{
    if (attempt_refused(strlen(text) + 1))
        return nullptr;
    return strdup(text);
}

char *mem_dup_text(const char *text)
{
    char *copy = try_dup_text(text);
    if (!copy) {
        release_hook.load()(strlen(text) + 1);
        copy = try_dup_text(text);
        if (!copy)
            fatal_exit("out of memory, strdup failed");
    }
    return copy;
}

char *mem_alloc_text(size_t length)
{
    // At SIZE_MAX the length + 1 below would wrap to 0, and the terminator would be written
    // outside the block.
    if (length == SIZE_MAX)
        fatal_exit("attempting to allocate %zu bytes of text, which is too large", length);
    char *block = static_cast<char *>(mem_alloc(length + 1));
    block[length] = '\0';
    return block;
}

char *mem_dup_bytes(const void *data, size_t length)
{
    char *copy = mem_alloc_text(length);
    // memcpy must not get a null pointer even for zero bytes, so data may be null when length is
    // 0.
    if (length)
        memcpy(copy, data, length);
    return copy;
}

char *mem_dup_text_max(const char *text, size_t limit)
{
    // memchr looks no further than limit, so text needs no NUL when it has at least limit bytes.
    const void *end = memchr(text, '\0', limit);
    size_t length = end ? static_cast<size_t>(static_cast<const char *>(end) - text) : limit;
    return mem_dup_bytes(text, length);
}

mem_owned_text::~mem_owned_text()
{
    free(text);
}
