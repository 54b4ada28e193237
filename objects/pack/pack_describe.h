// Describing one entry of a pack for listings: the type of the object it
// yields, its entry size, the bytes it takes in the pack, and for a delta
// the length of its chain and its first base's id.
//
// The pack must be in the pack list (the stored size comes from its reverse
// index) and its index loaded. A chain that cannot be followed (a missing
// base, an unknown entry type, a cycle of reference deltas) is fatal: callers
// describe packs that have already been checked. Describing every entry of
// a pack through one pack_chain_memo follows each delta step once, however
// deep the chains. Requires objects/pack/pack_read.h and
// base/report/report.h.
#pragma once

#include <cstdint>

#include "objects/pack/pack_read.h"

// What the walks along one pack's chains have learnt, by index position:
// each entry's chain length plus one (0 while unknown) and the type at the
// end of its chain. Starts zeroed; used for one pack only.
struct pack_chain_memo {
    uint32_t *lengths;
    unsigned char *types;
    uint32_t count;
};
void pack_chain_memo_release(pack_chain_memo *memo);

// The delta steps from the entry at offset to a whole object, in *length,
// and that object's type (1-4): 0, or -1 after an error naming the entry.
// memo may be null.
int pack_chain_length(pack_handle *pack, pack_chain_memo *memo, uint64_t offset,
                      uint32_t *length, int *type);

// The type word of the object at the end of the entry's delta chain. *size
// is the size in the entry's header (for a delta, the delta's size),
// *stored_size the bytes from the entry to the next one, *chain_length the
// delta steps (0 for a whole object), and base_id the first base's id
// (untouched for a whole object).
const char *pack_describe_entry(pack_handle *pack, uint64_t offset, uint64_t *size,
                                uint64_t *stored_size, unsigned *chain_length,
                                unsigned char *base_id);
// The same, remembering chain lengths in memo for the entries that follow.
const char *pack_describe_entry_memo(pack_handle *pack, pack_chain_memo *memo, uint64_t offset,
                                     uint64_t *size, uint64_t *stored_size,
                                     unsigned *chain_length, unsigned char *base_id);
