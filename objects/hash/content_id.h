// Object ids: the id of an object computed from its type word and content,
// the check that data has a given id, and the order, hash and null test of
// ids.
//
// An object's id is the SHA-1 of its header, "<type word> <decimal length>"
// and a NUL, followed by the content. Ids sort as 20-byte unsigned strings
// (the order of pack indexes); twenty zero bytes are the null id, naming no
// object. Requires the SHA-1 routine (objects/sha1.h) and the content_id
// record (base/text/hex.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/text/hex.h"

// Room for an object header, its NUL included.
constexpr size_t odb_header_size = 32;

// Negative, 0 or positive as a sorts before, equal to or after b.
inline int content_id_compare(const content_id &a, const content_id &b)
{
    return memcmp(a.hash, b.hash, content_id_size);
}

// Hash and equality for hash tables keyed by id: the first bytes of a
// SHA-1 serve as the hash.
struct content_id_hash {
    size_t operator()(const content_id &id) const
    {
        uint32_t value;
        memcpy(&value, id.hash, sizeof value);
        return value;
    }
};
struct content_id_equal {
    bool operator()(const content_id &a, const content_id &b) const
    {
        return !content_id_compare(a, b);
    }
};

inline bool content_id_is_null(const content_id &id)
{
    static const content_id null_id{};
    return content_id_compare(id, null_id) == 0;
}

// Writes the header into header (odb_header_size bytes), its length with the
// NUL into *header_length, and the id over header then data into *out.
void odb_hash_with_header(const void *data, size_t length, const char *type, content_id *out,
                          char *header, size_t *header_length);
// The id alone; returns 0.
int odb_hash_buffer(const void *data, size_t length, const char *type, content_id *out);
// 0 when the data as an object of that type has the expected id, -1 if not.
int odb_check_hash(const content_id &expected, const void *data, size_t length, const char *type);
