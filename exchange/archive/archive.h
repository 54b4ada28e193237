// Archives: the tree of a commit (or any tree) written as one archive file.
//
// The option layer shared by every format fills an archive_args record;
// archive_write_local resolves the tree-ish, checks the path patterns and
// hands the record to the chosen format, whose archive function writes the
// whole archive through the archive output (exchange/archive/archive_output.h)
// by calling archive_write_entries with an entry writer of its own. The walk
// gives the writer one entry at a time, directories first: the base prefix
// (when it names a directory), then each tree entry in tree order, with its
// path behind the prefix, its mode and, for a file or symbolic link, its
// content in working-tree form. A file that no conversion, filter or
// placeholder touches goes to the writer in pieces straight from the
// object store, or, when small, read ahead on worker threads
// (objects/store/blob_prefetch.h); the others are converted in
// memory, or, when large, in pieces into a temporary file that the writer
// then reads in pieces. Paths come from tree objects, which may be
// hostile: a name that the index path rule refuses stops the archive before
// anything is written. Two attributes decide per path: export-ignore leaves
// the entry (and everything below a directory) out; export-subst replaces
// each "$Format:...$" in a file by that user format expanded for the
// commit. Attributes are read from the archived tree, or from the work tree
// when asked. Requires the object store and tree visit (objects/), revision
// names (refs/revision/revision.h), attributes, content conversion and the
// staging index (index/), user formats (history/format/user_format.h) and
// the repository set-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text/hex.h"

struct tree_rec;
struct commit_rec;
struct archive_content;

// Flag bits of archive_args.
constexpr unsigned archive_flag_verbose = 1;             // each path on standard error
constexpr unsigned archive_flag_worktree_attributes = 2; // attributes from the work tree
// Set by a writer whose own work outweighs reading (compressing): small
// files are then not read ahead on other threads, whose wake-ups would
// only slow it down.
constexpr unsigned archive_flag_no_read_ahead = 4;

struct archive_args {
    const char *base;          // the prefix of every path; "" for none
    size_t base_length;
    tree_rec *tree;            // the archived tree
    const content_id *commit_id; // the commit's id, or null for a bare tree
    commit_rec *commit;        // or null
    int64_t time;              // the commit's date, else the current time
    unsigned flags;
    const char **patterns;     // null-terminated path patterns below the tree, or null
    int compression_level;     // 0-9, or -1 when not given
    // Where the archived tree sits in the commit's tree ("" at the top, else
    // ending in '/'): attributes and conversions look paths up below it.
    const char *tree_path;
    size_t tree_path_length;
    tree_rec *root_tree;       // the commit's (or tree-ish's) whole tree
};

// Called once per entry: the path (path_length bytes, NUL-terminated,
// directories ending in '/'), the entry's mode, and for files and symbolic
// links the content (null for directories and nested links): a symbolic
// link's target is always in memory, a file's content may come in pieces
// (exchange/archive/archive_content.h). 0 to go on, anything else stops
// the walk with that result.
using archive_entry_fn = int (*)(archive_args *args, const content_id &id, const char *path,
                                 size_t path_length, uint32_t mode, archive_content *content);

// Flag bit of a format: it takes a compression level.
constexpr unsigned archive_format_takes_level = 1;

struct archive_format {
    const char *name;
    int (*write_archive)(archive_args *args); // 0, or non-zero after an error
    unsigned flags;
};

// The formats, the default first.
extern const archive_format archive_formats[];
extern const size_t archive_format_count;

// The usage lines of the archive command.
extern const char *const archive_usage[];

// Parses the shared options (argv[0] is the command word): the arguments
// left, with the format and the record filled. Listing the formats prints
// them and exits with 0; the options of the remote exchange and the
// output file are fatal here; a missing tree-ish shows the usage.
int archive_parse_options(int argc, const char **argv, const archive_format **format,
                          archive_args *args);
// Parses the options, finds the repository when setup is set, resolves the
// tree-ish, checks that every path pattern matches, reads the
// configuration and runs the format: its result.
int archive_write_local(int argc, const char **argv, const char *prefix, int setup);
// Feeds the writer every entry of the record's tree: 0, -1 after an error,
// or the writer's first non-zero result.
int archive_write_entries(archive_args *args, archive_entry_fn writer);
