// The output of one blob's search, kept for the other paths that hold the
// same blob.
//
// A search's output depends on the blob's content and on the name it is
// shown under, and on nothing else, as long as no per-path function-header
// matcher is in use (grep_threads_allowed): the name goes into the output
// whole, at places the search tells. So one search of a blob serves every
// path holding it: its output is kept with the places of the name, and each
// further path gets the same output with its own name at those places.
//
// The table, used by one thread only, maps blob ids to results. A result
// is pinned by its first path (whose search fills it) and by every path
// found for it since, and released by each once written out; a released
// result is kept for paths still to come only while the kept results stay
// within a bound of bytes and of results, the oldest released going first.
// A search that could not read its blob fills nothing: each other path
// then searches for itself, reporting the fault under its own name.
// Requires base/text and objects/hash/content_id.h.
#pragma once

#include <cstddef>

#include "base/text/hex.h"
#include "base/text/text_buf.h"

struct grep_shared_result;

// How much the released results may hold, at most.
struct grep_share_limits {
    size_t bytes;
    size_t results;
};
constexpr grep_share_limits grep_share_default_limits = {16u << 20, 1u << 15};

void grep_share_start(grep_share_limits limits);
// Frees every result; none may be pinned.
void grep_share_finish();

// The result of the blob, pinned for one more path, or null when there is
// none: then grep_share_add makes one, pinned, that the caller's search
// must fill or mark failed before any other path renders it.
grep_shared_result *grep_share_find(const content_id &id);
grep_shared_result *grep_share_add(const content_id &id);

// Fills the result from a search under a name of name_length bytes: a
// copy of its output of length bytes and of the count offsets in it where
// that name begins, in increasing order.
void grep_share_fill(grep_shared_result *result, const char *output, size_t length,
                     const size_t *name_at, size_t count, size_t name_length);
void grep_share_fail(grep_shared_result *result);

// Appends the output the search would give under name to out: false, with
// nothing appended, when the search that fills it could not read the blob.
bool grep_share_render(const grep_shared_result *result, const char *name, text_buf *out);

// One path done with the result.
void grep_share_release(grep_shared_result *result);

// The results held now and the bytes they hold, pinned or not.
size_t grep_share_held_results();
size_t grep_share_held_bytes();
