// Fuzz target: the tag parser on any bytes.
//
// Each input is parsed into a new tag record (named by a run counter). The
// input block has exactly the input's size, so any read past its end is
// caught. A text the parser accepts must be at least 64 bytes long, start
// with an object line, and give a name that starts a tag line of the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/record_ids.h"
#include "objects/records/tag.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    tag_rec *tag = tag_find_or_make(fuzz_next_record_id());
    if (!tag)
        return 0;
    if (tag_parse_text(tag, data, size) < 0)
        return 0;
    if (size < 64 || memcmp(data, "object ", 7) || data[47] != '\n' || !tag->name)
        abort();
    // The name is copied up to its line's end; a NUL inside cuts it short.
    std::string_view text(reinterpret_cast<const char *>(data), size);
    if (text.find(std::string("\ntag ") + tag->name) == std::string_view::npos)
        abort();
    return 0;
}
