// Reading a packed object in two halves, so that threads can share the
// pack reader with only the first half under their lock.
//
// pack_split_plan, under the caller's lock, finds the object, walks its
// delta chain down to a whole entry or a cached base, and copies out the
// stored (compressed) bytes of every entry on the way: the plan then owns
// all it needs and touches no shared state. pack_split_finish, outside the
// lock, inflates the pieces and applies the deltas. pack_split_done, under
// the lock again, hands the bases it rebuilt to the delta-base cache and
// frees the rest. The plan covers only the plain case: anything unusual
// (no pack holds the id, per-entry CRC checks wanted, damaged data, a base
// that must come from elsewhere) makes planning or finishing fail quietly,
// and the caller reads the object the ordinary way, which reports the
// fault as usual. Requires objects/pack/pack_read.h, the delta routines
// and zlib; allocation outside the lock uses plain malloc.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text/hex.h"

struct pack_handle;

// One entry of a chain: its offset, its stored bytes (owned, freed with
// the plan) and their inflated size; content is the entry's object once known
// (owned).
struct pack_split_piece {
    uint64_t offset;
    unsigned char *stored;
    size_t stored_length;
    uint64_t inflated_size;
    void *content;
    size_t content_size;
};

// pieces[0] is the bottom of the chain (a whole entry, or a base taken from
// the cache with its content set), pieces[count - 1] the object wanted.
struct pack_split_read {
    pack_handle *pack;
    int type; // of the whole chain, 1-4
    pack_split_piece *pieces;
    size_t count;
    size_t capacity;
    size_t built; // pieces whose content pack_split_finish has had
};

// The bytes of rebuilt bases a finished plan keeps for the cache, at most
// (beyond the base just below the object, always kept): those nearest the
// object are kept, the deeper ones freed as the chain is built.
constexpr size_t pack_split_most_kept = 1024 * 1024;

// Under the lock: 1 with the plan filled, 0 when the ordinary read must be
// used (the plan is then empty).
int pack_split_plan(const content_id &id, pack_split_read *plan);
// The same, failing before it copies an entry that inflates to more than
// largest bytes (a whole object or a delta).
int pack_split_plan_within(const content_id &id, pack_split_read *plan, uint64_t largest);
// Outside the lock: the object in a new NUL-terminated buffer with *type
// and *size, or null when the ordinary read must be used.
void *pack_split_finish(pack_split_read *plan, int *type, size_t *size);
// Under the lock: caches the rebuilt bases and frees the plan. When the
// plan has no rebuilt base (pack_split_has_bases is 0) it only frees, and
// the lock is not wanted.
void pack_split_done(pack_split_read *plan);
int pack_split_has_bases(const pack_split_read *plan);
