// Reverse indexes: the objects of a pack in offset order, built per pack on
// first use and kept in a program-wide table keyed by the handle's address.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/pack/pack_format.h"
#include "objects/pack/pack_read.h"
#include "platform/platform.h"

namespace {
struct revindex_slot {
    pack_handle *pack;
    revindex_entry *entries; // object count + 1, null until built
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
                revindex_table[i].entries = old_table[j].entries;
                old_table[j].entries = nullptr;
            }
    }
    for (size_t j = 0; j < old_size; j++)
        free(old_table[j].entries);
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
    for (size_t i = 0; i < revindex_table_size; i++)
        free(revindex_table[i].entries);
    free(revindex_table);
    revindex_table = nullptr;
    revindex_table_size = 0;
}

static revindex_entry *build(pack_handle *pack)
{
    uint32_t n = pack->object_count;
    revindex_entry *entries =
        static_cast<revindex_entry *>(mem_alloc_zeroed(size_t{n} + 1, sizeof(revindex_entry)));
    for (uint32_t i = 0; i < n; i++) {
        entries[i].offset = packidx_entry_offset(pack, i);
        entries[i].position = static_cast<int64_t>(i);
    }
    entries[n].offset = pack->pack_size - pack_trailer_size;
    entries[n].position = -1;
    std::stable_sort(entries, entries + n + 1, [](const revindex_entry &a, const revindex_entry &b) {
        return a.offset < b.offset;
    });
    return entries;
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
    if (!revindex_table[i].entries) {
        if (packidx_load(pack) || (!pack->pack_size && pack_open_file(pack)))
            return nullptr;
        revindex_table[i].entries = build(pack);
    }
    const revindex_entry *entries = revindex_table[i].entries;
    size_t low = 0, high = size_t{pack->object_count} + 1;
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
