// The entry table of pack creation: adding objects, finding them by id,
// and the orders the later steps sort the table in.
#include "objects/pack_create/pack_create.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text.h"
#include "objects/store/object_store.h"

// Builds the table of objects for a new pack, with a slot array beside it that finds entries by
// id. Adding an object looks up its id, applies the options that leave objects out, appends a
// record and puts its 1-based number in a slot. Names wait in a side buffer until the path
// settings are applied in one sorted pass. Entries move when the table grows, so none may be added
// once they point at each other. The comparisons, the compression and the release serve the later
// steps.
uint32_t packgen_name_hash(const char *name)
{
    uint32_t hash = 0;
    if (!name)
        return 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; p++) {
        if (byte_is_space(*p))
            continue;
        // Each byte enters at the top and loses two bits with every byte after it: "ab" gives
        // 0x61000000, then 0x18400000 + 0x62000000 = 0x7a400000.
        hash = (hash >> 2) + (uint32_t{*p} << 24);
    }
    return hash;
}

namespace {

uint32_t first_word(const content_id &id)
{
    uint32_t word;
    memcpy(&word, id.hash, sizeof word);
    return word;
}

// The slot holding the id, or the complement of the first free slot.
long find_slot(const packgen_run *run, const content_id &id)
{
    size_t count = run->slots.size();
    // Without slots, -1 (the complement of 0) means not found. It is no index to write to:
    // packgen_add_entry rebuilds in this state, since 4 * 1 >= 3 * 0.
    if (!count)
        return -1;
    size_t i = first_word(id) % count;
    // Ends only at the id or at a 0, so one slot must stay free; packgen_add_entry ensures it by
    // rebuilding at three quarters full.
    while (uint32_t index = run->slots[i]) {
        if (!memcmp(run->entries[index - 1].idx.id.hash, id.hash, content_id_size))
            return static_cast<long>(i);
        i = (i + 1) % count;
    }
    return ~static_cast<long>(i);
}

// Sets slots for the entries there are, or for expected entries when
// more: enough for each of them to go in without a rebuild.
void rebuild_slots(packgen_run *run, size_t expected = 0)
{
    // Three slots per entry: 768 entries fill 1024 slots to the limit and get 2304, which last
    // until entry 1728.
    size_t count = (expected > run->entries.size() ? expected + 1 : run->entries.size()) * 3;
    if (count < 1024)
        count = 1024;
    run->slots.assign(count, 0);
    for (size_t e = 0; e < run->entries.size(); e++) {
        // Ids in the table are unique, so the lookup ends at a free slot and ~slot is its index.
        long slot = find_slot(run, run->entries[e].idx.id);
        run->slots[static_cast<size_t>(~slot)] = static_cast<uint32_t>(e + 1);
    }
}

// The first pack (in list order) holding the id, with its offset; with
// check set, null with *excluded set when a hit is one the options leave out.
pack_handle *find_in_packs(const packgen_run *run, const content_id &id, int preferred,
                           uint64_t *offset, int *excluded)
{
    pack_handle *found = nullptr;
    const packgen_settings &s = run->settings;
    for (pack_handle *pack = pack_list_head; pack; pack = pack->next) {
        uint64_t at = packidx_find_offset(id, pack);
        if (!at)
            continue;
        if (!found) {
            found = pack;
            *offset = at;
        }
        // A preferred base is not written, so the options that leave objects out do not apply and
        // the first hit is enough.
        if (preferred)
            break;
        int is_local = (pack->flags & pack_flag_local) != 0;
        // The scan goes on after the first hit because a copy in any later pack can still exclude
        // the object.
        if (s.incremental || (s.local && !is_local) ||
            (s.honour_keep && is_local && (pack->flags & pack_flag_keep))) {
            *excluded = 1;
            return nullptr;
        }
    }
    return found;
}

} // namespace

void packgen_expect_entries(packgen_run *run, size_t count)
{
    if (count <= run->entries.capacity())
        return;
    // This may move the entries; pointers from packgen_find_entry do not outlive it.
    run->entries.reserve(count);
    if (4 * count >= 3 * run->slots.size())
        rebuild_slots(run, count);
}

packgen_entry *packgen_find_entry(packgen_run *run, const content_id &id)
{
    long slot = find_slot(run, id);
    if (slot < 0)
        return nullptr;
    return &run->entries[run->slots[static_cast<size_t>(slot)] - 1];
}

int packgen_add_entry(packgen_run *run, const content_id &id, int type, const char *name,
                      int preferred)
{
    // Links are plain pointers into the table, which a growing vector would leave dangling.
    if (run->linked)
        fatal_exit("pack creation: an object was added after its entries were linked");
    uint32_t hash = packgen_name_hash(name);
    long slot = find_slot(run, id);
    if (slot >= 0) {
        if (preferred) {
            packgen_entry &existing = run->entries[run->slots[static_cast<size_t>(slot)] - 1];
            // Counted out of to_write only on the first change, so offering the same base twice
            // does not lower the count twice. The entry keeps the name hash and type it was first
            // added with.
            if (!existing.preferred_base)
                run->to_write--;
            existing.preferred_base = 1;
        }
        return 0;
    }
    if (!preferred && run->settings.local && loose_exists_in_alternates(id))
        return 0;
    uint64_t offset = 0;
    int excluded = 0;
    pack_handle *pack = find_in_packs(run, id, preferred, &offset, &excluded);
    if (excluded)
        return 0;

    // Grows in large steps, from 0 to 1536 and then to 3840 entries, to keep moves rare.
    if (run->entries.size() == run->entries.capacity())
        run->entries.reserve((run->entries.capacity() + 1024) * 3 / 2);
    packgen_entry entry{};
    entry.idx.id = id;
    entry.name_hash = hash;
    // An unknown type is held as -1, so that the reuse check can test for a known one with type >
    // 0.
    entry.type = type > 0 ? type : -1;
    entry.source_type = -1;
    if (pack) {
        entry.source_pack = pack;
        entry.source_offset = offset;
    }
    if (preferred)
        entry.preferred_base = 1;
    else
        run->to_write++;
    run->entries.push_back(entry);

    // A rebuild already places the new entry; otherwise the free slot found above is still right,
    // as no slot has changed since.
    if (4 * run->entries.size() >= 3 * run->slots.size())
        rebuild_slots(run);
    else
        run->slots[static_cast<size_t>(~slot)] = static_cast<uint32_t>(run->entries.size());
    progress_show(run->progress, static_cast<unsigned>(run->entries.size()));

    if (name && run->path_forbids_delta) {
        // Offsets and entry numbers are kept instead of pointers, since both the name buffer and
        // the table may still move.
        run->named_entries.emplace_back(static_cast<uint32_t>(run->entry_names.size()),
                                        static_cast<uint32_t>(run->entries.size() - 1));
        run->entry_names.append(name, strlen(name) + 1);
    }
    return 1;
}

void packgen_apply_path_settings(packgen_run *run)
{
    std::vector<std::pair<uint32_t, uint32_t>> &named = run->named_entries;
    const char *names = run->entry_names.c_str();
    std::sort(named.begin(), named.end(),
              [names](const std::pair<uint32_t, uint32_t> &a, const std::pair<uint32_t, uint32_t> &b) {
                  int order = strcmp(names + a.first, names + b.first);
                  return order ? order < 0 : a.second < b.second;
              });
    bool forbids = false;
    for (size_t i = 0; i < named.size(); i++) {
        const char *name = names + named[i].first;
        // Equal names are neighbours after the sort, so the last answer holds until the name
        // changes: "a", "a", "b" asks twice.
        if (!i || strcmp(name, names + named[i - 1].first))
            forbids = run->path_forbids_delta(name);
        if (forbids)
            run->entries[named[i].second].no_delta = 1;
    }
    named.clear();
    named.shrink_to_fit();
    run->entry_names.clear();
    run->entry_names.shrink_to_fit();
}

int packgen_cmp_reuse_order(const void *a, const void *b)
{
    const packgen_entry *x = *static_cast<packgen_entry *const *>(a);
    const packgen_entry *y = *static_cast<packgen_entry *const *>(b);
    // Two entries without a pack have no offset to compare, so their ids decide.
    if (!x->source_pack || !y->source_pack) {
        if (x->source_pack)
            return 1;
        if (y->source_pack)
            return -1;
        return memcmp(x->idx.id.hash, y->idx.id.hash, content_id_size);
    }
    if (x->source_pack != y->source_pack)
        return x->source_pack < y->source_pack ? -1 : 1;
    if (x->source_offset != y->source_offset)
        return x->source_offset < y->source_offset ? -1 : 1;
    return 0;
}

int packgen_cmp_delta_order(const void *a, const void *b)
{
    const packgen_entry *x = *static_cast<packgen_entry *const *>(a);
    const packgen_entry *y = *static_cast<packgen_entry *const *>(b);
    if (x->type != y->type)
        return x->type > y->type ? -1 : 1;
    if (x->name_hash != y->name_hash)
        return x->name_hash > y->name_hash ? -1 : 1;
    // Ranks above size, so a small preferred base still comes before larger objects of the same
    // type and name hash.
    if (x->preferred_base != y->preferred_base)
        return x->preferred_base ? -1 : 1;
    if (x->size != y->size)
        return x->size > y->size ? -1 : 1;
    // Both pointers lead into the one entry array, so address order is table order. It leaves no
    // ties between different entries, whatever sort is used.
    return x < y ? -1 : x > y;
}

void packgen_release(packgen_run *run)
{
    packgen_release_bases(run);
    for (packgen_entry &entry : run->entries) {
        // Entries own these buffers but have no destructor, so clearing the vector alone would
        // leak them.
        free(entry.cached_delta);
        entry.cached_delta = nullptr;
        free(entry.compressed_whole);
        entry.compressed_whole = nullptr;
    }
    run->entries.clear();
    run->entries.shrink_to_fit();
    run->slots.clear();
    run->slots.shrink_to_fit();
}

uint64_t packgen_deflate_buffer(void **buffer, uint64_t size, int level)
{
    // Zeroed allocator fields make zlib use its own default allocation functions.
    z_stream stream{};
    if (deflateInit(&stream, level) != Z_OK)
        fatal_exit("cannot start compressing: %s", stream.msg ? stream.msg : "no memory");
    // With room for the worst case, Z_FINISH can complete without the output buffer having to
    // grow.
    uLong bound = deflateBound(&stream, static_cast<uLong>(size));
    void *out = mem_alloc(bound);
    stream.next_in = static_cast<Bytef *>(*buffer);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = static_cast<Bytef *>(out);
    stream.avail_out = static_cast<uInt>(bound);
    int status;
    while ((status = deflate(&stream, Z_FINISH)) == Z_OK)
        ;
    if (status != Z_STREAM_END)
        fatal_exit("compression failed (%d)", status);
    deflateEnd(&stream);
    // The input can go only now that deflate has read it all; it must come from malloc, as must
    // whatever the caller passes. The new buffer is usually longer than the count returned.
    free(*buffer);
    *buffer = out;
    return stream.total_out;
}
