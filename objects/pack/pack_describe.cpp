// Describing pack entries by following their delta chains.
#include "objects/pack/pack_describe.h"

#include <cstring>

#include "base/report/report.h"
#include "objects/pack/pack_format.h"
#include "objects/store/object_store.h"

const char *pack_describe_entry(pack_handle *pack, uint64_t offset, uint64_t *size,
                                uint64_t *stored_size, unsigned *chain_length,
                                unsigned char *base_id)
{
    const revindex_entry *entry = pack_revindex_find(pack, offset);
    if (!entry || entry->position < 0)
        fatal_exit("no object at offset %llu in %s", static_cast<unsigned long long>(offset),
                   pack->name);
    *stored_size = entry[1].offset - offset;
    *chain_length = 0;
    for (;;) {
        pack_view *cursor = nullptr;
        uint64_t position = offset, entry_size;
        int type = pack_read_entry_header(pack, &cursor, &position, &entry_size);
        if (*chain_length == 0)
            *size = entry_size;
        if (type >= pack_type_commit && type <= pack_type_tag) {
            pack_cursor_release(&cursor);
            return odb_type_word(type);
        }
        if (type != pack_type_offset_delta && type != pack_type_ref_delta)
            fatal_exit("unknown object type %d at offset %llu in %s", type,
                       static_cast<unsigned long long>(offset), pack->name);
        uint64_t reference = position;
        uint64_t base = pack_delta_base_offset(pack, &cursor, &position, type, offset);
        if (!base)
            fatal_exit("bad delta base of the object at offset %llu in %s",
                       static_cast<unsigned long long>(offset), pack->name);
        if (*chain_length == 0) {
            if (type == pack_type_ref_delta) {
                memcpy(base_id, pack_use_window(pack, &cursor, reference, nullptr),
                       content_id_size);
            } else {
                const revindex_entry *base_entry = pack_revindex_find(pack, base);
                if (!base_entry || base_entry->position < 0)
                    fatal_exit("bad delta base of the object at offset %llu in %s",
                               static_cast<unsigned long long>(offset), pack->name);
                memcpy(base_id,
                       packidx_entry_id(pack, static_cast<uint32_t>(base_entry->position)),
                       content_id_size);
            }
        }
        pack_cursor_release(&cursor);
        // Every step reaches another entry: a longer chain goes round in a
        // cycle of reference deltas.
        if (++*chain_length > pack->object_count)
            fatal_exit("delta chain of the object at offset %llu in %s loops",
                       static_cast<unsigned long long>(entry->offset), pack->name);
        offset = base;
    }
}
