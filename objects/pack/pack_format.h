// The byte layout of pack files and pack indexes, and the parsers of the
// small fields inside a pack entry.
//
// A pack is "PACK", a version (2 or 3), an object count, the entries and a
// 20-byte trailer. An entry is a header (type and inflated size in groups of
// 7 bits), for deltas a base reference (a biased distance back, or a base
// id), then one zlib stream. An index is a fan-out table of 256 counts and
// the sorted ids with their offsets (version 1: 24-byte records; version 2:
// ids, CRC-32s, 32-bit offsets and a table of 64-bit offsets), followed by
// the pack's trailer and the index's own checksum. All integers are
// big-endian. The parsers take their input as hostile: they never read past
// the bytes they are given and reject what the format does not allow.
// Requires nothing beyond the C++ library.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned char pack_signature[4] = {'P', 'A', 'C', 'K'};
constexpr size_t pack_header_size = 12;
constexpr size_t pack_trailer_size = 20;

constexpr unsigned char packidx_signature[4] = {0xff, 0x74, 0x4f, 0x63};
constexpr size_t packidx_fanout_size = 1024;
// Fan-out table and the two trailing checksums: the smallest index.
constexpr size_t packidx_min_size = packidx_fanout_size + 2 * 20;
constexpr size_t packidx_v1_record_size = 24;
constexpr size_t packidx_v2_header_size = 8;

// Entry types.
constexpr int pack_type_commit = 1;
constexpr int pack_type_tree = 2;
constexpr int pack_type_blob = 3;
constexpr int pack_type_tag = 4;
constexpr int pack_type_offset_delta = 6;
constexpr int pack_type_ref_delta = 7;

// The deepest delta chain a pack may hold: the indexer and the verifier
// refuse a pack with a longer one, and the reader resolves every chain up to
// it (longer ones, and cycles of reference deltas, are corrupt). Pack
// creation must keep its depth setting far below it, so that every pack it
// writes is accepted wherever it is sent.
constexpr uint32_t pack_delta_depth_limit = 100000;

// Continuation bytes a reader accepts after an entry header's first byte.
constexpr size_t pack_header_max_continuations = 4;
// Longest entry header a reader accepts.
constexpr size_t pack_header_max_size = 1 + pack_header_max_continuations;

inline uint32_t pack_get_be32(const unsigned char *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline uint64_t pack_get_be64(const unsigned char *p)
{
    return (uint64_t{pack_get_be32(p)} << 32) | pack_get_be32(p + 4);
}

// Parses the entry header in the available bytes: the entry type (0-7, not
// yet checked for validity), with the inflated size in *size and the
// header's length in *used; -1 when the header runs past the available bytes
// or has more continuation bytes than allowed.
inline int pack_parse_entry_header(const unsigned char *data, size_t available, uint64_t *size,
                                   size_t *used)
{
    if (available == 0)
        return -1;
    unsigned char byte = data[0];
    int type = (byte >> 4) & 7;
    uint64_t value = byte & 15;
    unsigned shift = 4;
    size_t pos = 1;
    while (byte & 0x80) {
        if (pos > pack_header_max_continuations || pos >= available)
            return -1;
        byte = data[pos++];
        value |= uint64_t{byte & 0x7fu} << shift;
        shift += 7;
    }
    *size = value;
    *used = pos;
    return type;
}

// Parses the biased distance of an offset delta: its length in bytes, with
// the distance in *distance; 0 when it runs past the available bytes, reaches
// 2^57, or is 0.
inline size_t pack_parse_delta_distance(const unsigned char *data, size_t available,
                                        uint64_t *distance)
{
    if (available == 0)
        return 0;
    size_t pos = 0;
    unsigned char byte = data[pos++];
    uint64_t value = byte & 0x7f;
    while (byte & 0x80) {
        if (pos >= available)
            return 0;
        // The next value would reach 2^57.
        if (value + 1 >= (uint64_t{1} << 50))
            return 0;
        byte = data[pos++];
        value = ((value + 1) << 7) + (byte & 0x7f);
    }
    if (value == 0)
        return 0;
    *distance = value;
    return pos;
}
