// Fuzz target: a pack index and a pack file taken from any bytes.
//
// The input is a 4-byte big-endian index length, the index (cut short when
// the input ends first) and then the pack. Both are written as the files of
// one pack; the index is loaded and checked, every id is looked up, and when
// the pack file opens, every entry's header, delta base and zlib data are
// read, its type and size are told and its reverse-index entry is found.
// Every corrupt form must be refused with an error; nothing may crash or
// read outside the files. Deltas are not applied here (the delta applier has
// its own target).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "objects/pack/pack_format.h"
#include "objects/pack/pack_read.h"

namespace {

std::string work_dir()
{
    static std::string dir;
    if (dir.empty()) {
        char pattern[] = "/tmp/vok-pack-fuzz-XXXXXX";
        if (!mkdtemp(pattern))
            abort();
        dir = pattern;
    }
    return dir;
}

void write_bytes(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *out = fopen(path.c_str(), "wb");
    if (!out)
        abort();
    if (size)
        fwrite(data, 1, size, out);
    fclose(out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    size_t index_size = pack_get_be32(data);
    data += 4;
    size -= 4;
    if (index_size > size)
        index_size = size;
    std::string stem = work_dir() + "/pack-00112233445566778899aabbccddeeff00112233";
    write_bytes(stem + ".idx", data, index_size);
    write_bytes(stem + ".pack", data + index_size, size - index_size);

    std::string idx = stem + ".idx";
    pack_handle *pack = pack_make_handle(idx.c_str(), idx.size(), 1);
    if (!pack)
        return 0;
    pack_link_handle(pack);
    if (packidx_load(pack) == 0) {
        bool opened = pack_open_file(pack) == 0;
        uint32_t count = pack->object_count < 256 ? pack->object_count : 256;
        for (uint32_t i = 0; i < count; i++) {
            content_id id;
            memcpy(id.hash, packidx_entry_id(pack, i), content_id_size);
            uint64_t offset = packidx_find_offset(id, pack);
            if (!opened || !offset)
                continue;
            pack_view *cursor = nullptr;
            uint64_t position = offset, entry_size;
            int type = pack_read_entry_header(pack, &cursor, &position, &entry_size);
            if (type == pack_type_offset_delta || type == pack_type_ref_delta) {
                if (!pack_delta_base_offset(pack, &cursor, &position, type, offset))
                    type = -1;
            }
            if (type > 0 && type != 5 && entry_size < (1u << 24))
                free(pack_inflate_entry(pack, &cursor, position, entry_size));
            pack_cursor_release(&cursor);
            uint64_t object_size;
            pack_entry_type_and_size(pack, offset, &object_size);
            pack_revindex_find(pack, offset);
        }
    }
    pack_forget_by_name(pack->name);
    return 0;
}
