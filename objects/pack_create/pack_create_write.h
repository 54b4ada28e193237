// Writing the packs of pack creation.
//
// Writes the entries of a packgen_run, each after its delta base, as one
// pack on standard output or as pack files with their indexes named by
// their pack ids. Stored data of existing packs is copied as it is where
// the entry's form allows, after its CRC-32 (or, for packs with a version 1
// index, its inflated length) has been checked, whichever way the pack
// goes; data that fails the check is compressed again from the object
// store. Under a size limit the entries are split over several packs: an
// entry goes into the next pack when it would not fit, a delta whose base
// went into an earlier pack is written whole, and every pack but the last
// gets its header count rewritten. Every failure to write is fatal.
// Requires objects/pack_create/pack_create.h, the checksum writer, the
// index writer (objects/pack/pack_write.h), objects/pack/object_dir_files.h,
// the delta encoder, the object store, zlib and the platform's files.
#pragma once

#include <cstdint>

#include "objects/pack/pack_read.h"
#include "objects/pack_create/pack_create.h"

struct checksum_writer;

// Writes every entry. Pack files are named "<base_name>-<pack id>.pack" and
// ".idx", and each pack id is printed on standard output; with standard
// output the base name is not used.
void packgen_write_packs(packgen_run *run, const char *base_name);

// Writes the entry (its base first): 1 written, 0 it does not fit in this
// pack, -1 nothing to write (written already, or a preferred base).
int packgen_write_entry(packgen_run *run, checksum_writer *writer, packgen_entry *entry,
                        uint64_t *offset, std::vector<packgen_entry *> *written);

// 0 when the length stored bytes at offset (an entry's data after its
// header) inflate to exactly expected bytes, consuming all of them; else -1.
int packgen_check_reused_data(pack_handle *pack, pack_view **cursor, uint64_t offset,
                              uint64_t length, uint64_t expected);
