// The delta-base cache: 256 slots keyed by pack and offset, an age ring
// through a fixed head, and a byte limit enforced blobs first.
#include <cstdlib>
#include <cstring>

#include "base/config/settings.h"
#include "base/report/memory.h"
#include "objects/pack/pack_format.h"
#include "objects/pack/pack_read.h"

namespace {
// A slot is in use exactly while its data is non-null. The cache owns that data.
struct cache_slot {
    cache_slot *newer;
    cache_slot *older;
    void *data;
    pack_handle *pack;
    uint64_t offset;
    size_t size;
    int type;
};
}

static cache_slot slots[256];
// An empty ring links to itself. Its newer link leads to the oldest entry, its older link to the
// newest.
static cache_slot age_ring = {&age_ring, &age_ring, nullptr, nullptr, 0, 0, 0};
static size_t cached_bytes;

static cache_slot *slot_for(pack_handle *pack, uint64_t offset)
{
    uint32_t v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pack) +
                                       static_cast<uint32_t>(offset));
    // Folds the higher bits into the low eight. Keys that share a slot displace each other; there
    // is no probing.
    return &slots[(v + (v >> 8) + (v >> 16)) & 255];
}

// Unlinks the slot and frees its data unless the caller takes it.
static void drop(cache_slot *slot, bool free_data)
{
    slot->older->newer = slot->newer;
    slot->newer->older = slot->older;
    cached_bytes -= slot->size;
    if (free_data)
        free(slot->data);
    slot->data = nullptr;
    slot->pack = nullptr;
}

void pack_cache_put(pack_handle *pack, uint64_t offset, void *data, size_t size, int type)
{
    cache_slot *slot = slot_for(pack, offset);
    if (slot->data)
        drop(slot, true);
    // The new size is charged before its slot is linked, so eviction makes room for the entry
    // without being able to evict it. An entry larger than the limit empties the ring and is still
    // stored.
    cached_bytes += size;
    // The first pass drops blobs, oldest first; the second drops entries of whatever type.
    for (int any_type = 0; any_type < 2 && cached_bytes > delta_cache_cap; any_type++) {
        cache_slot *s = age_ring.newer;
        while (s != &age_ring && cached_bytes > delta_cache_cap) {
            cache_slot *next = s->newer;
            if (any_type || s->type == pack_type_blob)
                drop(s, true);
            s = next;
        }
    }
    slot->data = data;
    slot->pack = pack;
    slot->offset = offset;
    slot->size = size;
    slot->type = type;
    slot->older = age_ring.older;
    slot->newer = &age_ring;
    age_ring.older->newer = slot;
    age_ring.older = slot;
}

void *pack_cache_take(pack_handle *pack, uint64_t offset, int *type, size_t *size, int keep)
{
    cache_slot *slot = slot_for(pack, offset);
    if (!slot->data || slot->pack != pack || slot->offset != offset)
        return nullptr;
    *type = slot->type;
    *size = slot->size;
    // With keep, the caller gets a copy and the entry stays at its place in the ring. Otherwise
    // the buffer itself passes to the caller.
    if (keep)
        return mem_dup_bytes(slot->data, slot->size);
    void *data = slot->data;
    drop(slot, false);
    return data;
}

void pack_clear_delta_cache()
{
    while (age_ring.newer != &age_ring)
        drop(age_ring.newer, true);
}
