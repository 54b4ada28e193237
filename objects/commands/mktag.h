// Verified tag creation: reads a complete tag object text from standard
// input, checks every header field (the object line names an object that
// exists with the type the type line gives, a tag name without white space
// or control bytes, a tagger line with name, e-mail, time and zone, and the
// empty line that ends the header), stores the text unchanged as a tag
// object and prints its id. A text that fails a check is refused with the
// byte offset at which the fault was found. Requires the object store, the
// object table's type names and the tag keywords (objects/records/tag.h).
#pragma once

#include <cstddef>

#include "base/text/hex.h"

// The first fault found in a tag text: where it was found and what it is.
// object_hex names the tagged object when the fault is about it, else is
// empty.
struct tag_check_failure {
    size_t offset;
    const char *reason;
    char object_hex[content_id_hex_size + 1];
};

// Checks the size bytes of text (which has a NUL after them): 0, or -1 with
// the fault in *failure. A type word that names no type is fatal.
int tag_check_text(const char *text, size_t size, tag_check_failure *failure);

// The command: takes no arguments (a usage error otherwise).
int tag_create_checked_command(int argc, const char **argv, const char *prefix);
