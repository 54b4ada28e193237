// Fuzz target: the loose-object reader on any file bytes.
//
// The first input byte chooses the form: even, the rest is taken as the
// loose file itself; odd, the rest is the object's text (header and
// content), which the target compresses first so that header parsing is
// reached often. A result must be exactly the size its header claims with a
// NUL after it, or be refused with an error. A header that is well formed
// but names an unknown type is fatal by design, so such inputs are skipped.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <zlib.h>

#include "objects/store/object_store.h"

namespace {

bool names_known_type(const char *word, size_t length)
{
    static const char *const words[] = {"commit", "tree", "blob", "tag"};
    for (const char *known : words)
        if (strlen(known) == length && !memcmp(known, word, length))
            return true;
    return false;
}

// Whether the header text would reach the type lookup with an unknown word:
// a word of at most nine characters, a space, digits and a NUL.
bool fatal_header(const unsigned char *text, size_t length)
{
    size_t at = 0;
    while (at < length && text[at] != ' ' && text[at] && at < 9)
        at++;
    if (at == 0 || at >= length || text[at] != ' ')
        return false;
    size_t word = at++;
    size_t digits = at;
    while (at < length && text[at] >= '0' && text[at] <= '9')
        at++;
    if (at == digits || at >= length || text[at])
        return false;
    return !names_known_type(reinterpret_cast<const char *>(text), word);
}

// The first bytes that inflating the file gives (empty when it is not a
// zlib stream).
std::string inflated_start(const unsigned char *file, size_t size)
{
    unsigned char out[64];
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        abort();
    stream.next_in = const_cast<unsigned char *>(file);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out;
    stream.avail_out = sizeof out;
    inflate(&stream, Z_NO_FLUSH);
    std::string start(reinterpret_cast<char *>(out), sizeof out - stream.avail_out);
    inflateEnd(&stream);
    return start;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    bool compress_first = data[0] & 1;
    data++;
    size--;
    std::string file;
    if (compress_first) {
        if (fatal_header(data, size))
            return 0;
        uLongf bound = compressBound(static_cast<uLong>(size));
        file.resize(bound);
        if (compress(reinterpret_cast<Bytef *>(file.data()), &bound, data,
                     static_cast<uLong>(size)) != Z_OK)
            abort();
        file.resize(bound);
    } else {
        file.assign(reinterpret_cast<const char *>(data), size);
        std::string start =
            inflated_start(reinterpret_cast<const unsigned char *>(file.data()), file.size());
        if (fatal_header(reinterpret_cast<const unsigned char *>(start.data()), start.size()))
            return 0;
    }
    content_id id{};
    int type = 0;
    unsigned long object_size = 0;
    void *object = loose_unpack_whole(id, file.data(), file.size(), &type, &object_size);
    if (object) {
        if (type < obj_type_commit || type > obj_type_tag ||
            static_cast<char *>(object)[object_size] != '\0')
            abort();
        free(object);
    }
    return 0;
}
