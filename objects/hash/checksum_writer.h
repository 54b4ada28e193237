// The checksum writer: a buffered file writer that hashes what it writes.
//
// Pack files and pack indexes end with the SHA-1 of everything before that
// trailer, and the version 2 index holds a CRC-32 of every packed entry. A
// checksum_writer gathers writes into 64 KiB blocks, runs SHA-1 over
// each block just before it goes out (a whole block of the caller's bytes
// goes out without being copied), keeps a CRC-32 of the bytes written
// between ckw_crc_begin and ckw_crc_end, counts every byte written to the
// descriptor and can report that total to a progress meter. Closing
// finishes the digest and writes it as the trailer, or leaves the file
// open for the caller. Write failures are fatal, naming the file. Requires
// base/files/io.h, base/report/memory.h, base/output/progress.h, base/report/report.h, objects/sha1.h
// and zlib's crc32.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/output/progress.h"
#include "objects/hash/sha1.h"

constexpr size_t ckw_buffer_size = 65536;

// Flag bits of ckw_close.
constexpr int ckw_close_trailer = 1; // write the digest and close the file
constexpr int ckw_close_sync = 2;    // the same, flushing the file to disk first

struct checksum_writer {
    int descriptor;              // not owned until ckw_close closes it
    size_t buffered;             // bytes waiting in buffer
    sha1_state sha;              // over every byte written, trailer excluded
    uint64_t total;              // bytes written to the descriptor
    progress_meter *progress;    // or null
    const char *file_name;       // borrowed, for messages
    int crc_on;
    uint32_t crc;
    int write_back_early;        // ask for write-back as the file grows
    uint64_t written_back;       // bytes asked for so far
    unsigned char buffer[ckw_buffer_size];
};

// A new writer on the descriptor: SHA-1 started, nothing buffered, CRC off.
checksum_writer *ckw_open(int descriptor, const char *file_name);
checksum_writer *ckw_open_with_progress(int descriptor, const char *file_name,
                                        progress_meter *progress);
void ckw_write(checksum_writer *writer, const void *data, size_t length);
// Hashes and writes out what is buffered.
void ckw_flush(checksum_writer *writer);
// Writes the bytes to the descriptor at once, without hashing them.
void ckw_write_through(checksum_writer *writer, const void *data, size_t length);
// For a file that will be flushed to disk when closed: every few megabytes
// written, the system is asked to start writing them back, so that the
// flush has less to wait for.
void ckw_write_back_early(checksum_writer *writer);
// Restarts the CRC-32 and turns it on.
void ckw_crc_begin(checksum_writer *writer);
// The CRC-32 of the bytes written since ckw_crc_begin; turns it off.
uint32_t ckw_crc_end(checksum_writer *writer);
// Flushes, finishes the digest (copied to out when not null) and frees the
// writer. With ckw_close_trailer or ckw_close_sync the digest is written as
// the trailer and the descriptor closed: 0. With flags 0 nothing more is
// written and the still open descriptor is the result.
int ckw_close(checksum_writer *writer, unsigned char *out, int flags);
