// Describing one entry of a pack for listings: the type of the object it
// yields, its entry size, the bytes it takes in the pack, and for a delta
// the length of its chain and its first base's id.
//
// The pack must be in the pack list (the stored size comes from its reverse
// index) and its index loaded. A chain that cannot be followed (a missing
// base, an unknown entry type, a cycle of reference deltas) is fatal: callers
// describe packs that have already been checked. Requires
// objects/pack/pack_read.h and base/report/report.h.
#pragma once

#include <cstdint>

#include "objects/pack/pack_read.h"

// The type word of the object at the end of the entry's delta chain. *size
// is the size in the entry's header (for a delta, the delta's size),
// *stored_size the bytes from the entry to the next one, *chain_length the
// delta steps (0 for a whole object), and base_id the first base's id
// (untouched for a whole object).
const char *pack_describe_entry(pack_handle *pack, uint64_t offset, uint64_t *size,
                                uint64_t *stored_size, unsigned *chain_length,
                                unsigned char *base_id);
