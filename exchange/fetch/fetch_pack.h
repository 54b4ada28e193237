// The pack-fetching client: the receiving end of a fetch over packet
// lines.
//
// Given the other side's advertisement and the references wanted, it sends
// its wants, agrees on common commits by offering haves (newest first, in
// batches, one batch in flight), and receives one pack of the missing
// objects, which the pack indexer or the object unpacker of this program
// stores, both with their strict checks: every object is checked before a
// reference can move, and tree entry names must be usable as working-tree
// paths. With a depth it exchanges shallow lines first and writes the new
// shallow file before any reference is updated; a shallow file that cannot
// be written whole is fatal. The negotiation's marks stay on the commit
// records; a second fetch in one process clears only the commits the first
// one touched. Requires the connections (exchange/connect/connection.h),
// the side band, the shallow file, the commit records and child processes.
#pragma once

#include "base/text/text_buf.h"
#include "exchange/remote/ref_mapping.h"

struct child_spec;

// Option bits of fetch_pack_options.
constexpr unsigned fetch_pack_quiet = 0x01;
constexpr unsigned fetch_pack_keep = 0x02;
constexpr unsigned fetch_pack_lock = 0x04;
constexpr unsigned fetch_pack_outside_bases = 0x08;
constexpr unsigned fetch_pack_all = 0x10;
constexpr unsigned fetch_pack_verbose = 0x20;
constexpr unsigned fetch_pack_no_progress = 0x40;
constexpr unsigned fetch_pack_follow_tags = 0x80;
// Mode bits.
constexpr unsigned fetch_pack_stateless = 0x01;

struct fetch_pack_options {
    const char *upload_program;
    int depth;
    unsigned char bits;
    unsigned char mode;
};

// Haves offered before the first answer is awaited, and in every later
// batch.
constexpr int fetch_pack_first_batch = 16;
constexpr int fetch_pack_batch = 32;

// Runs one fetch over fds; the references fetched (a new list), or null
// when there was nothing to fetch. *lock_path (when given) receives the
// kept pack's lock file. Protocol failures are fatal.
remote_ref *fetch_pack_run(const fetch_pack_options *options, int fds[2], child_spec *connection,
                           const remote_ref *advertised, const char *url, int count,
                           char **wanted_names, char **lock_path);

// 0 negative, 1 plain positive, 2 continue, 3 common, 4 ready; *id set for
// a positive one.
int fetch_pack_read_ack(int fd, content_id *id);

// Appends a shallow packet line of the request for every shallow marker of
// the graft table; the number of markers.
int fetch_pack_append_shallow_lines(text_buf *request);

// Haves sent by the last negotiation of this process (for tests and the
// verbose summary).
extern int fetch_pack_haves_sent;

