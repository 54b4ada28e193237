// The text of tag objects: the header lines, the message, and the block of
// a signature.
//
// A tag object is an object line (the tagged id), a type line, a tag line
// (the tag's name) and a tagger line, an empty line, the message, and for a
// signed tag the signature block that the signing program printed, which
// begins with a line starting with tag_signature_marker. The signed part of
// a tag is everything before that line. Requires base/text/text_buf.h, the
// tag keywords (objects/records/tag.h) and base/report/report.h.
#pragma once

#include <cstddef>

#include "base/text/hex.h"
#include "base/text/text_buf.h"

// The first line of a signature block begins with this text; its last line
// is tag_signature_end_marker.
extern const char tag_signature_marker[];
extern const char tag_signature_end_marker[];
// The longest header (the four lines and the empty line) written.
constexpr size_t tag_header_limit = 1023;

// Appends the header of a tag of object (of type_word) named name with the
// tagger's identity line. Fatal when it would be longer than the limit.
void tag_append_header(text_buf *buffer, const content_id &object, const char *type_word,
                       const char *name, const char *tagger);
// The offset of the first line that begins with the signature marker, or
// size when there is none: the length of the signed part.
size_t tag_signed_length(const char *text, size_t size);
// Whether the tag text's signature block, if it has one, ends the text: its
// last line is the end marker. Text after it would be signed by nothing.
bool tag_signature_block_is_whole(const char *text, size_t size);
// Appends the message of a tag text: from after its first empty line up to
// its signature block or its end. Nothing when there is no empty line.
void tag_append_message(text_buf *buffer, const char *text, size_t size);
// Removes every carriage return of the buffer from offset on.
void tag_strip_carriage_returns(text_buf *buffer, size_t offset);
