// Pack verification: proves that a pack and its index are whole, and the
// command that verifies the packs named on its command line and lists their
// objects with a histogram of delta-chain lengths.
//
// pack_check_integrity checks the index's own checksum, that it lists each
// id once and in order, the pack's checksum against its trailer and against
// the copy in the index, every object's CRC-32 (version 2 indexes), that
// every object unpacks and hashes to its id, and that no delta chain is
// longer than pack_delta_depth_limit. Each problem is reported on the error
// stream and checking goes on where that is still meaningful. The pack file
// is opened here without the reader's trailer test, so that a pack whose
// trailer is damaged still has its objects checked. Requires
// objects/pack/pack_read.h, objects/sha1.h, objects/hash/content_id.h, zlib
// and base/report/report.h.
#pragma once

#include <cstdint>

#include "objects/pack/pack_read.h"

// One object of a pack in offset order; the last one of a list stands for
// the trailer (offset pack size - 20, no id).
struct pack_offset_entry {
    uint64_t offset;
    const unsigned char *id;   // into the mapped index
    uint32_t position;         // in the index
};

// Orders pack_offset_entry records by offset (for compat_sort).
int pack_offset_entry_cmp(const void *a, const void *b);

// 0 when the index's last 20 bytes are the SHA-1 of the rest; -1 after an
// error naming the index (the index must be loaded).
int pack_check_index_checksum(pack_handle *pack);
// The CRC-32 that the version 2 index records at that position.
uint32_t pack_index_crc(const pack_handle *pack, uint32_t position);
// 0 when the length bytes at offset have the CRC-32 that the version 2 index
// records at that position, 1 when they differ.
int pack_check_entry_crc(pack_handle *pack, pack_view **cursor, uint64_t offset,
                         uint64_t length, uint32_t position);
// 0 when all is well; -1 when the index cannot be loaded; otherwise non-zero
// after reporting each problem.
int pack_check_integrity(pack_handle *pack);
