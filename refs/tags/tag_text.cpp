// Building and cutting tag object texts.
#include "refs/tags/tag_text.h"

#include <cstring>

#include "base/report/report.h"
#include "objects/records/tag.h"

const char tag_signature_marker[] = "-----BEGIN PGP SIGNATURE-----";
const char tag_signature_end_marker[] = "-----END PGP SIGNATURE-----";

void tag_append_header(text_buf *buffer, const content_id &object, const char *type_word,
                       const char *name, const char *tagger)
{
    // The buffer may already hold something, so the limit is measured on the appended part alone.
    size_t start = buffer->length;
    tbuf_printf(buffer, "%s%s\n%s%s\n%s%s\n%s%s\n\n", tag_object_keyword,
                hex_from_content_id(object), tag_type_keyword, type_word, tag_name_keyword, name,
                tag_tagger_keyword, tagger);
    if (buffer->length - start > tag_header_limit)
        fatal_exit("tag header too big");
}

size_t tag_signed_length(const char *text, size_t size)
{
    size_t marker_length = strlen(tag_signature_marker);
    for (size_t at = 0; at < size;) {
        // The size test comes first so that the comparison never reads past the text. Only line
        // starts are tried: a marker in the middle of a line does not begin a signature.
        if (size - at >= marker_length && !memcmp(text + at, tag_signature_marker, marker_length))
            return at;
        const char *newline = static_cast<const char *>(memchr(text + at, '\n', size - at));
        if (!newline)
            break;
        at = size_t(newline - text) + 1;
    }
    return size;
}

bool tag_signature_block_is_whole(const char *text, size_t size)
{
    size_t start = tag_signed_length(text, size);
    // A text without a signature block counts as whole.
    if (start == size)
        return true;
    // The block ends at its first end line; after it, nothing.
    size_t marker_length = strlen(tag_signature_end_marker);
    for (size_t at = start; at < size;) {
        const char *newline = static_cast<const char *>(memchr(text + at, '\n', size - at));
        size_t end = newline ? size_t(newline - text) : size;
        // The line must equal the marker exactly. With the end line at offset 100, its 27 bytes
        // end at 127 and its newline makes 128, so size must be 128; even one further empty line
        // gives false.
        if (end - at == marker_length && !memcmp(text + at, tag_signature_end_marker, marker_length))
            return end + (newline ? 1 : 0) == size;
        // Without a last newline this lands one past size, which ends the loop.
        at = end + 1;
    }
    return false;
}

void tag_append_message(text_buf *buffer, const char *text, size_t size)
{
    // Limits the search to the signed part, so an empty line inside the signature block is never
    // taken for the end of the header.
    size_t signed_length = tag_signed_length(text, size);
    for (size_t at = 0; at < signed_length;) {
        const char *newline =
            static_cast<const char *>(memchr(text + at, '\n', signed_length - at));
        if (!newline)
            return;
        // A newline right at the line's start is the empty line. In "object x\n\nhi\n" it is at
        // offset 9 of 13, so the 3 bytes from offset 10 are appended.
        if (size_t(newline - text) == at) {
            tbuf_append(buffer, newline + 1, signed_length - at - 1);
            return;
        }
        at = size_t(newline - text) + 1;
    }
}

void tag_strip_carriage_returns(text_buf *buffer, size_t offset)
{
    // Compacts in place: kept never passes at, so no byte is overwritten before it is read. Bytes
    // before offset stay as they are.
    size_t kept = offset;
    for (size_t at = offset; at < buffer->length; at++)
        if (buffer->data[at] != '\r')
            buffer->data[kept++] = buffer->data[at];
    tbuf_set_length(buffer, kept);
}
