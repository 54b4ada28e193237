// Bundles: references and the pack of the objects they need in one file.
//
// A bundle starts with a signature line, then prerequisite lines ('-', the
// id of a commit the receiver must already have, an optional comment) and
// reference lines (id, blank, full name) in any order, an empty line, and
// a complete pack to the end of the file. Header lines are read whole,
// however long. The writer drives vok's own rev-list and pack-objects as
// child processes and writes through a lock file, so a failed write leaves
// no half bundle behind; the pack extraction hands the pack to index-pack
// after checking that every prerequisite is present and reachable from a
// local reference. Requires the commit walk, the reference store, the
// object store and child processes.
#pragma once

#include <cstddef>

#include "objects/hash/content_id.h"

struct bundle_entry {
    content_id id;
    char *name; // owned; empty for a prerequisite without comment
};

struct bundle_list {
    size_t count;
    size_t capacity;
    bundle_entry *entries;
};

struct bundle_header {
    bundle_list prerequisites;
    bundle_list references;
};

// The first line of every bundle, its line feed included.
extern const char bundle_signature[];

// Reads the header: a descriptor positioned at the pack, or -1 after an
// error. A reference line without a name is fatal.
int bundle_parse_header(const char *path, bundle_header *header);
void bundle_header_release(bundle_header *header);
// Writes a bundle of the walk arguments (argv[0] ignored) to path ("-":
// standard output): 0 / -1; fatal for an empty bundle.
int bundle_write_file(bundle_header *header, const char *path, int argc, const char **argv);
// The number of prerequisites missing or not reachable from a local
// reference (listed as errors); verbose also lists references and
// prerequisites on standard output.
int bundle_check_prerequisites(const bundle_header *header, int verbose);
// Checks the prerequisites and stores the pack read from fd: 0 / -1.
int bundle_feed_pack(const bundle_header *header, int fd);
// Prints "<id> <name>" for every reference, or (argc >= 2) for those named
// by argv[1..argc-1]. 0.
int bundle_list_refs(const bundle_list *list, int argc, const char **argv);
int bundle_print_refs(const bundle_header *header, int argc, const char **argv);
