#include "objects/hash/content_id.h"

#include "base/report/report.h"
#include "objects/hash/sha1.h"

namespace {

// "<type> <length>" and a NUL; returns the length with the NUL. A type word
// too long for the buffer is a fault of the caller (the type words are
// fixed), never silently cut.
size_t format_object_header(char *header, const char *type, size_t length)
{
    char digits[24];
    size_t digit_count = 0;
    do {
        digits[digit_count++] = static_cast<char>('0' + length % 10);
        length /= 10;
    } while (length);

    size_t type_length = strlen(type);
    size_t total = type_length + 1 + digit_count + 1;
    if (total > odb_header_size)
        fatal_exit("object type word too long: '%.40s'", type);

    memcpy(header, type, type_length);
    char *p = header + type_length;
    *p++ = ' ';
    while (digit_count)
        *p++ = digits[--digit_count];
    *p = '\0';
    return total;
}

}  // namespace

void odb_hash_with_header(const void *data, size_t length, const char *type, content_id *out,
                          char *header, size_t *header_length)
{
    *header_length = format_object_header(header, type, length);
    sha1_state state;
    sha1_start(&state);
    sha1_feed(&state, header, *header_length);
    sha1_feed(&state, data, length);
    sha1_finish(out->hash, &state);
}

int odb_hash_buffer(const void *data, size_t length, const char *type, content_id *out)
{
    char header[odb_header_size];
    size_t header_length;
    odb_hash_with_header(data, length, type, out, header, &header_length);
    return 0;
}

int odb_check_hash(const content_id &expected, const void *data, size_t length, const char *type)
{
    content_id actual;
    odb_hash_buffer(data, length, type, &actual);
    return content_id_compare(actual, expected) == 0 ? 0 : -1;
}
