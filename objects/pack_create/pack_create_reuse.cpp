// The reuse check: where each entry is stored, its type and size, and which
// stored deltas can be copied into the new pack as they are.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <vector>

#include "base/report/report.h"
#include "objects/pack/pack_format.h"
#include "objects/pack_create/pack_create.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

void type_from_store(packgen_entry *entry)
{
    unsigned long size = 0;
    entry->type = odb_object_type(entry->idx.id, &size);
    entry->size = size;
}

// Reads the stored entry's header; false when it cannot be used, with the
// entry's type and size then taken from the object store.
void check_one(packgen_run *run, packgen_entry *entry)
{
    pack_handle *pack = entry->source_pack;
    const packgen_settings &s = run->settings;
    pack_view *cursor = nullptr;
    uint64_t position = entry->source_offset;
    uint64_t size = 0;
    int type = pack_read_entry_header(pack, &cursor, &position, &size);
    const unsigned char *base_id = nullptr;
    content_id found_base;
    bool fall_back = false;
    switch (type) {
    case pack_type_commit:
    case pack_type_tree:
    case pack_type_blob:
    case pack_type_tag:
        entry->type = type;
        entry->size = size;
        entry->source_type = type;
        entry->source_header_length = static_cast<uint8_t>(position - entry->source_offset);
        pack_cursor_release(&cursor);
        return;
    case pack_type_offset_delta: {
        size_t available;
        const unsigned char *data = pack_use_window(pack, &cursor, position, &available);
        uint64_t distance = 0;
        size_t used = pack_parse_delta_distance(data, available, &distance);
        if (!used || distance >= entry->source_offset) {
            report_error("bad delta base offset for object %s in %s",
                         hex_from_content_id(entry->idx.id), pack->name);
            fall_back = true;
            break;
        }
        position += used;
        if (s.reuse_delta && !entry->preferred_base) {
            const revindex_entry *base = pack_revindex_find(pack, entry->source_offset - distance);
            if (base && base->position >= 0) {
                memcpy(found_base.hash,
                       packidx_entry_id(pack, static_cast<uint32_t>(base->position)),
                       content_id_size);
                base_id = found_base.hash;
            }
        }
        break;
    }
    case pack_type_ref_delta: {
        size_t available;
        const unsigned char *data = pack_use_window(pack, &cursor, position, &available);
        if (s.reuse_delta && !entry->preferred_base) {
            memcpy(found_base.hash, data, content_id_size);
            base_id = found_base.hash;
        }
        position += content_id_size;
        break;
    }
    default:
        fall_back = true;
        break;
    }
    if (fall_back) {
        pack_cursor_release(&cursor);
        type_from_store(entry);
        return;
    }
    entry->source_type = type;
    entry->source_header_length = static_cast<uint8_t>(position - entry->source_offset);
    packgen_entry *base = base_id ? packgen_find_entry(run, found_base) : nullptr;
    // A preferred base is outside the pack: a delta on it can be sent to a
    // receiver that has it, never stored in a pack file of its own.
    if (base && (!base->preferred_base || s.to_stdout)) {
        entry->type = type;
        entry->delta_base = base;
        entry->delta_size = size;
        entry->size = size;
        entry->delta_sibling = base->delta_child;
        base->delta_child = entry;
        pack_cursor_release(&cursor);
        return;
    }
    if (entry->type > 0) {
        int damaged = pack_delta_result_size(pack, &cursor, position, &entry->size);
        pack_cursor_release(&cursor);
        if (!damaged && entry->size)
            return;
    }
    pack_cursor_release(&cursor);
    type_from_store(entry);
}

void unlink_child(packgen_entry *entry)
{
    packgen_entry **link = &entry->delta_base->delta_child;
    while (*link && *link != entry)
        link = &(*link)->delta_sibling;
    if (*link)
        *link = entry->delta_sibling;
    entry->delta_sibling = nullptr;
    entry->delta_base = nullptr;
    entry->delta_size = 0;
}

// Copies of one object in two packs may each be a delta of the other's
// copy: such a loop of reused deltas is cut where it closes, that entry
// being stored whole.
void break_delta_loops(packgen_run *run)
{
    std::vector<uint8_t> state(run->entries.size(), 0); // 0 new, 1 on the path, 2 done
    std::vector<packgen_entry *> path;
    packgen_entry *first = run->entries.data();
    for (packgen_entry &start : run->entries) {
        path.clear();
        packgen_entry *at = &start;
        while (at && !state[static_cast<size_t>(at - first)]) {
            state[static_cast<size_t>(at - first)] = 1;
            path.push_back(at);
            at = at->delta_base;
        }
        if (at && state[static_cast<size_t>(at - first)] == 1) {
            packgen_entry *closing = path.back();
            unlink_child(closing);
            type_from_store(closing);
        }
        for (packgen_entry *done : path)
            state[static_cast<size_t>(done - first)] = 2;
    }
}

// A packed entry's place in the reuse order, held beside it so that the
// sort need not reach the entries.
struct stored_place {
    const pack_handle *pack;
    uint64_t offset;
    packgen_entry *entry;
};

} // namespace

struct type_lookups {
    std::vector<packgen_entry *> entries;
    thr_mutex lock;
};

void look_up_type(size_t index, void *data)
{
    auto *lookups = static_cast<type_lookups *>(data);
    packgen_entry *entry = lookups->entries[index];
    unsigned long size = 0;
    entry->type = packgen_object_type(&lookups->lock, entry->idx.id, &size);
    entry->size = size;
}

void packgen_check_reuse(packgen_run *run)
{
    run->linked = 1;
    // The reuse order: objects in no pack by id, then the packed ones by
    // pack and offset (packgen_cmp_reuse_order).
    type_lookups lookups;
    std::vector<stored_place> packed;
    packed.reserve(run->entries.size());
    for (packgen_entry &entry : run->entries) {
        if (entry.source_pack)
            packed.push_back({entry.source_pack, entry.source_offset, &entry});
        else
            lookups.entries.push_back(&entry);
    }
    if (!lookups.entries.empty())
        compat_sort(lookups.entries.data(), lookups.entries.size(), sizeof(packgen_entry *),
                    packgen_cmp_reuse_order);
    std::stable_sort(packed.begin(), packed.end(), [](const stored_place &a, const stored_place &b) {
        if (a.pack != b.pack)
            return std::less<const pack_handle *>()(a.pack, b.pack);
        return a.offset < b.offset;
    });
    for (const stored_place &place : packed)
        check_one(run, place.entry);
    // Objects in no pack have their loose headers read side by side.
    if (thr_lock_setup(&lookups.lock))
        fatal_exit("cannot set up the lock of the type lookups");
    packgen_run_parallel(packgen_thread_count(run->settings), lookups.entries.size(), look_up_type,
                         &lookups);
    thr_lock_teardown(&lookups.lock);
    break_delta_loops(run);
}
