// Describing pack entries by following their delta chains.
#include "objects/pack/pack_describe.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/pack/pack_format.h"
#include "objects/store/object_store.h"

namespace {

// Works out what a pack entry yields by walking from delta to base until a whole object is
// reached. pack_describe_entry_memo reads the entry's own header and base id, then leaves the
// chain to pack_chain_length, which finds entries through the reverse index and reads their
// headers through pack windows. A pack_chain_memo carries results from call to call: a walk notes
// its deltas only once it has ended well, and a later walk stops at the first entry already known.
// The walk returns -1 on a broken chain, which the describing functions turn into a fatal exit.
unsigned long long offset_text(uint64_t offset)
{
    return static_cast<unsigned long long>(offset);
}

// The memo sized for the pack, zeroed when it was not.
void prepare_memo(pack_chain_memo *memo, const pack_handle *pack)
{
    // Only the count is compared, so a filled memo must be released before it is used with another
    // pack: one with the same count would be given the old answers.
    if (memo->lengths && memo->count == pack->object_count)
        return;
    pack_chain_memo_release(memo);
    // An empty pack still gets one cell, so that lengths does not hang on what an allocation of
    // zero elements returns.
    size_t count = pack->object_count ? pack->object_count : 1;
    memo->lengths = static_cast<uint32_t *>(mem_alloc_zeroed(count, sizeof(uint32_t)));
    memo->types = static_cast<unsigned char *>(mem_alloc_zeroed(count, 1));
    memo->count = pack->object_count;
}

} // namespace

// The memo can be used again afterwards, as the next walk allocates it anew. It must have been
// zeroed or filled before, since both pointers go to free.
void pack_chain_memo_release(pack_chain_memo *memo)
{
    free(memo->lengths);
    free(memo->types);
    memo->lengths = nullptr;
    memo->types = nullptr;
    memo->count = 0;
}

// Walks down to a whole object or a remembered entry, then counts back up. On failure *length and
// *type keep their old values and none of the walked deltas enters the memo.
int pack_chain_length(pack_handle *pack, pack_chain_memo *memo, uint64_t offset,
                      uint32_t *length, int *type)
{
    if (memo)
        prepare_memo(memo, pack);
    const uint64_t start = offset;
    // The index positions of the deltas walked, from the first entry down.
    std::vector<uint32_t> walked;
    uint32_t below = 0;
    int end_type = 0;
    for (;;) {
        const revindex_entry *entry = pack_revindex_find(pack, offset);
        if (!entry || entry->position < 0)
            return report_error("no object at offset %llu in %s", offset_text(offset),
                                pack->name);
        uint32_t position = static_cast<uint32_t>(entry->position);
        // Lengths are stored one too high so that 0 can mean unknown: a stored 3 says that two
        // more steps lie below this entry.
        if (memo && memo->lengths[position]) {
            below = memo->lengths[position] - 1;
            end_type = memo->types[position];
            break;
        }
        pack_view *cursor = nullptr;
        uint64_t at = offset, entry_size;
        int entry_type = pack_read_entry_header(pack, &cursor, &at, &entry_size);
        if (entry_type >= pack_type_commit && entry_type <= pack_type_tag) {
            pack_cursor_release(&cursor);
            if (memo) {
                memo->lengths[position] = 1;
                memo->types[position] = static_cast<unsigned char>(entry_type);
            }
            end_type = entry_type;
            break;
        }
        if (entry_type != pack_type_offset_delta && entry_type != pack_type_ref_delta) {
            pack_cursor_release(&cursor);
            return report_error("unknown object type %d at offset %llu in %s", entry_type,
                                offset_text(offset), pack->name);
        }
        // The header read has moved at past the header, to the base reference. The entry's own
        // offset goes along too, because an offset delta counts its distance back from there.
        uint64_t base = pack_delta_base_offset(pack, &cursor, &at, entry_type, offset);
        pack_cursor_release(&cursor);
        if (!base)
            return report_error("bad delta base of the object at offset %llu in %s",
                                offset_text(offset), pack->name);
        walked.push_back(position);
        // Every step reaches another entry: a longer walk goes round in a
        // cycle of reference deltas.
        if (walked.size() > pack->object_count)
            return report_error("delta chain of the object at offset %llu in %s loops",
                                offset_text(start), pack->name);
        offset = base;
    }
    size_t steps = walked.size();
    if (memo)
        for (size_t i = 0; i < steps; i++) {
            // With A a delta on B and B a delta on whole object C, walked holds A and B and below
            // is 0: A gets 0 + 2 + 1 = 3, B gets 0 + 1 + 1 = 2, and *length is 2.
            memo->lengths[walked[i]] = below + static_cast<uint32_t>(steps - i) + 1;
            memo->types[walked[i]] = static_cast<unsigned char>(end_type);
        }
    *length = below + static_cast<uint32_t>(steps);
    *type = end_type;
    return 0;
}

const char *pack_describe_entry_memo(pack_handle *pack, pack_chain_memo *memo, uint64_t offset,
                                     uint64_t *size, uint64_t *stored_size,
                                     unsigned *chain_length, unsigned char *base_id)
{
    // The entry's end is the start of the next one, so the reverse index needs a record after the
    // last entry too.
    const revindex_entry *entry = pack_revindex_find(pack, offset);
    if (!entry || entry->position < 0)
        fatal_exit("no object at offset %llu in %s", offset_text(offset), pack->name);
    *stored_size = entry[1].offset - offset;

    pack_view *cursor = nullptr;
    uint64_t position = offset;
    int type = pack_read_entry_header(pack, &cursor, &position, size);
    if (type == pack_type_offset_delta || type == pack_type_ref_delta) {
        // Kept because the next call is handed position by address and may move it, while the id
        // is copied from here.
        uint64_t reference = position;
        uint64_t base = pack_delta_base_offset(pack, &cursor, &position, type, offset);
        if (!base)
            fatal_exit("bad delta base of the object at offset %llu in %s", offset_text(offset),
                       pack->name);
        if (type == pack_type_ref_delta) {
            memcpy(base_id, pack_use_window(pack, &cursor, reference, nullptr), content_id_size);
        } else {
            // An offset delta holds no id, so the base's offset is turned into an index position
            // and the id is taken from the index.
            const revindex_entry *base_entry = pack_revindex_find(pack, base);
            if (!base_entry || base_entry->position < 0)
                fatal_exit("bad delta base of the object at offset %llu in %s",
                           offset_text(offset), pack->name);
            memcpy(base_id, packidx_entry_id(pack, static_cast<uint32_t>(base_entry->position)),
                   content_id_size);
        }
    }
    pack_cursor_release(&cursor);

    uint32_t length = 0;
    int end_type = 0;
    if (pack_chain_length(pack, memo, offset, &length, &end_type))
        fatal_exit("cannot describe the object at offset %llu in %s", offset_text(offset),
                   pack->name);
    *chain_length = length;
    return odb_type_word(end_type);
}

const char *pack_describe_entry(pack_handle *pack, uint64_t offset, uint64_t *size,
                                uint64_t *stored_size, unsigned *chain_length,
                                unsigned char *base_id)
{
    return pack_describe_entry_memo(pack, nullptr, offset, size, stored_size, chain_length,
                                    base_id);
}
