// Reverse indexes: the objects of a pack in offset order, built per pack on
// first use and kept in a program-wide table keyed by the handle's address.
// The first few lookups in a pack scan its index instead: a fetch of a few
// objects out of a pack of millions reads a handful of entries, and sorting
// them all would cost more than the rest of its work.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/pack/pack_format.h"
#include "objects/pack/pack_read.h"
#include "platform/platform.h"

namespace {
// Lookups answered by a scan of the index before the table is built: a
// scan costs about a tenth of building the table, and a few scans only
// serve commands that want a few entries.
constexpr uint32_t scanned_lookups = 4;

struct revindex_slot {
    pack_handle *pack;
    revindex_entry *entries; // object count + 2, null until built
    // Pairs {entry, the entry after it in offset order} found by scans; they
    // stay where they are until the reverse indexes are forgotten, since
    // callers read the entry after the one they got.
    revindex_entry *scanned;
    uint32_t pairs;
    uint32_t scans; // passes made, also those that found nothing
};
}

static revindex_slot *revindex_table;
static size_t revindex_table_size;

static size_t slot_of(const pack_handle *pack)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(pack);
    return (a ^ (a >> 16)) % revindex_table_size;
}

// Makes the table for the packs listed now, keeping the arrays already built
// for packs that are still listed.
static void make_table()
{
    revindex_slot *old_table = revindex_table;
    size_t old_size = revindex_table_size;
    size_t packs = 0;
    for (pack_handle *p = pack_list_head; p; p = p->next)
        packs++;
    revindex_table_size = 11 * (packs ? packs : 1);
    revindex_table =
        static_cast<revindex_slot *>(mem_alloc_zeroed(revindex_table_size, sizeof(revindex_slot)));
    for (pack_handle *p = pack_list_head; p; p = p->next) {
        size_t i = slot_of(p);
        while (revindex_table[i].pack)
            i = (i + 1) % revindex_table_size;
        revindex_table[i].pack = p;
        for (size_t j = 0; j < old_size; j++)
            if (old_table[j].pack == p) {
                revindex_table[i] = old_table[j];
                old_table[j].entries = nullptr;
                old_table[j].scanned = nullptr;
            }
    }
    for (size_t j = 0; j < old_size; j++) {
        free(old_table[j].entries);
        free(old_table[j].scanned);
    }
    free(old_table);
}

static bool is_listed(const pack_handle *pack)
{
    for (pack_handle *p = pack_list_head; p; p = p->next)
        if (p == pack)
            return true;
    return false;
}

void pack_free_reverse_indexes()
{
    for (size_t i = 0; i < revindex_table_size; i++) {
        free(revindex_table[i].entries);
        free(revindex_table[i].scanned);
    }
    free(revindex_table);
    revindex_table = nullptr;
    revindex_table_size = 0;
}

// Sorts by offset, keeping index order among equal offsets (a damaged
// index may repeat one): a radix sort on 11-bit digits, only as many
// passes as the largest offset needs. A pack's offsets are spread at
// random over the index, and this takes a few passes where a comparison
// sort takes twenty.
static void sort_by_offset(revindex_entry *entries, size_t count)
{
    constexpr unsigned digit_bits = 11;
    constexpr size_t buckets = size_t{1} << digit_bits;
    uint64_t largest = 0;
    for (size_t i = 0; i < count; i++)
        largest = std::max(largest, entries[i].offset);
    if (count < 2 || !largest)
        return;
    std::vector<revindex_entry> scratch(count);
    revindex_entry *from = entries, *to = scratch.data();
    std::vector<size_t> starts(buckets);
    for (unsigned shift = 0; shift < 64 && (largest >> shift); shift += digit_bits) {
        std::fill(starts.begin(), starts.end(), 0);
        for (size_t i = 0; i < count; i++)
            starts[(from[i].offset >> shift) & (buckets - 1)]++;
        size_t at = 0;
        for (size_t &start : starts) {
            size_t in_bucket = start;
            start = at;
            at += in_bucket;
        }
        for (size_t i = 0; i < count; i++)
            to[starts[(from[i].offset >> shift) & (buckets - 1)]++] = from[i];
        std::swap(from, to);
    }
    if (from != entries)
        std::copy(from, from + count, entries);
}

// Calls visit(offset, position) for every entry of the index, in index
// order, reading the offsets in blocks.
template <typename Visit> static void visit_offsets(const pack_handle *pack, Visit visit)
{
    uint64_t block[1024];
    for (uint32_t first = 0, n = pack->object_count; first < n; first += 1024) {
        uint32_t count = std::min<uint32_t>(1024, n - first);
        packidx_entry_offsets(pack, first, count, block);
        for (uint32_t k = 0; k < count; k++)
            visit(block[k], static_cast<int64_t>(first + k));
    }
}

// The entries in offset order, the trailer's among them, then one more
// that repeats the last offset: an index that names an offset past the
// trailer gives its last entry a stored length of 0, not a read past the
// array.
static revindex_entry *build(pack_handle *pack)
{
    uint32_t n = pack->object_count;
    revindex_entry *entries =
        static_cast<revindex_entry *>(mem_alloc_zeroed(size_t{n} + 2, sizeof(revindex_entry)));
    visit_offsets(pack, [entries](uint64_t at, int64_t position) {
        entries[position] = revindex_entry{at, position};
    });
    entries[n].offset = pack->pack_size - pack_trailer_size;
    entries[n].position = -1;
    sort_by_offset(entries, size_t{n} + 1);
    entries[n + 1] = revindex_entry{entries[n].offset, -1};
    return entries;
}

// The lookup by a pass over the index: the pair for the entry at offset and
// the one after it, as the sorted table would give them. False when the
// offset is found more than once (the sorted table decides then), or when
// no entry starts there (with *missing set).
static bool scan_for(pack_handle *pack, revindex_slot *slot, uint64_t offset, bool *missing)
{
    const uint64_t trailer = pack->pack_size - pack_trailer_size;
    revindex_entry found{offset, -1}, next{offset, -1};
    unsigned matches = offset == trailer;
    bool has_next = trailer > offset;
    if (has_next)
        next.offset = trailer;
    visit_offsets(pack, [&](uint64_t at, int64_t position) {
        if (at == offset) {
            if (!matches++)
                found.position = position;
        } else if (at > offset &&
                   (!has_next || at < next.offset || (at == next.offset && next.position < 0))) {
            next = revindex_entry{at, position};
            has_next = true;
        }
    });
    slot->scans++;
    *missing = !matches;
    if (matches != 1)
        return false;
    if (!slot->scanned)
        slot->scanned = static_cast<revindex_entry *>(
            mem_alloc(2 * size_t{scanned_lookups} * sizeof(revindex_entry)));
    revindex_entry *pair = slot->scanned + 2 * size_t{slot->pairs++};
    pair[0] = found;
    pair[1] = next;
    return true;
}

const revindex_entry *pack_revindex_find(pack_handle *pack, uint64_t offset)
{
    if (!revindex_table)
        make_table();
    size_t i = slot_of(pack), probes = 0;
    while (revindex_table[i].pack != pack) {
        if (!revindex_table[i].pack || ++probes == revindex_table_size) {
            // A pack linked after the table was made gets a place in a new
            // one; a pack that was never listed has none.
            if (!is_listed(pack))
                fatal_exit("pack %s has no reverse index", pack->name);
            make_table();
            i = slot_of(pack);
            probes = 0;
            continue;
        }
        i = (i + 1) % revindex_table_size;
    }
    revindex_slot *slot = &revindex_table[i];
    if (!slot->entries) {
        if (packidx_load(pack) || (!pack->pack_size && pack_open_file(pack)))
            return nullptr;
        for (uint32_t k = 0; k < slot->pairs; k++)
            if (slot->scanned[2 * k].offset == offset)
                return &slot->scanned[2 * k];
        bool missing = false;
        if (slot->scans < scanned_lookups && scan_for(pack, slot, offset, &missing))
            return &slot->scanned[2 * (slot->pairs - 1)];
        if (!missing)
            slot->entries = build(pack);
    }
    // No table: the scan found no entry at offset.
    const revindex_entry *entries = slot->entries;
    size_t low = 0, high = entries ? size_t{pack->object_count} + 1 : 0;
    while (low < high) {
        size_t mid = low + (high - low) / 2;
        if (entries[mid].offset == offset)
            return &entries[mid];
        if (entries[mid].offset < offset)
            low = mid + 1;
        else
            high = mid;
    }
    report_error("bad offset %llu for the reverse index of %s",
                 static_cast<unsigned long long>(offset), pack->name);
    return nullptr;
}
