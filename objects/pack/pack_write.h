// Writing packs and pack indexes.
//
// The routines shared by the commands that write packs: the entry header
// encoder, the index writer (version 1 or 2, with CRC-32s and the table of
// 64-bit offsets, returning the pack id that names the files), the fix-up
// that rewrites a pack's object count and trailer after objects were
// appended, and the reader of the one-line reply with which a pack-indexing
// child announces a kept pack. Every I/O failure is fatal, naming the file.
// Requires base/files/io.h, base/report/memory.h, base/report/report.h, base/locations/repo_locations.h,
// base/files/temp_file.h, objects/hash/checksum_writer.h, objects/sha1.h and the
// platform's sort.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text/hex.h"

// The start of every object record handed to the index writer.
struct packidx_record {
    content_id id;
    uint32_t crc32;   // of the entry's stored bytes
    uint64_t offset;  // of the entry's first header byte
};

// The index version to write (0 or 1: version 1, 2: version 2) and the
// largest offset kept in the 32-bit offset table of a version 2 index.
extern int packidx_version_cfg;
extern uint32_t packidx_offset32_limit;

// The reply of a pack-indexing child: a word, a tab, the pack id in hex and
// a newline. The first word says a keep marker was written, the second not.
extern const char pack_reply_keep_word[];
extern const char pack_reply_pack_word[];
constexpr size_t pack_reply_size = 46;

// Longest entry header: 4 bits of size in the first byte, 7 in each other.
constexpr size_t pack_entry_header_max = 10;

// Writes the header of an entry of type (1-7; anything else is fatal) and
// size into out: the bytes written.
size_t pack_encode_entry_header(int type, uint64_t size, unsigned char *out);
// compat_sort comparison of two elements of an array of packidx_record
// pointers, by id.
int pack_entry_id_cmp(const void *a, const void *b);
// Sorts the records by id in place; records of one id keep their order.
void packidx_sort_records(packidx_record **records, uint32_t count);
// Sorts the records by id and writes the index to index_path (replacing any
// file there), or without a path to a new temporary file in the object
// directory. pack_sha1 holds the pack's trailer on entry and the pack id on
// return. The path written, a new text.
char *packidx_write(const char *index_path, packidx_record **records, uint32_t count,
                    unsigned char *pack_sha1);
// Rewrites the object count of the pack open read-write on fd and writes
// the SHA-1 of the rewritten file at its end (also into new_pack_sha1).
// With expected_sha1, the first prefix_length bytes as they were must hash
// to it (else fatal), and on return it holds the hash of the bytes after
// them.
void pack_fix_header_and_trailer(int fd, unsigned char *new_pack_sha1, const char *pack_name,
                                 uint32_t object_count, unsigned char *expected_sha1,
                                 uint64_t prefix_length);
// Reads a kept pack's reply from fd: the path of its keep marker as a new
// text, or null for a short or different reply.
char *pack_read_keep_reply(int fd);
