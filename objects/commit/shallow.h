// The shallow file: the boundary commits of a repository fetched with a
// limited depth.
//
// The file lives in the repository directory under the name shallow_word,
// which is also the capability word announcing shallow support. It holds
// one line per shallow commit: 40 hexadecimal digits and '\n'. Readers
// treat those commits as having no parents. This module reads the file once
// per process, handing each id to a registration routine (the commit
// graft table's shallow markers), and replaces the file whole under its
// lock. A malformed line is fatal. It also computes the boundary commits of
// a history cut at a given depth. Requires base/locations/path_buffers.h,
// base/files/lock_file.h, base/files/io.h, base/report/report.h, base/text/hex.h, the commit
// records and graft table (objects/commit/commit.h, objects/records/tag.h) and the platform
// layer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/text/text_buf.h"
#include "objects/hash/content_id.h"
#include "objects/records/object_table.h"

// The shallow file's name and the shallow capability word.
extern const char shallow_word[];

// -1 until the shallow file was looked for, then 0 (no file) or 1 (the file
// existed and was loaded).
extern int shallow_state;

// Receives one id read from the shallow file.
using shallow_id_fn = void (*)(const content_id &id, void *data);

// Reads stream line by line (1024-byte buffer): each line's first 40
// characters must be a hexadecimal id, which is passed to visit; anything
// else is fatal, quoting the line. The number of ids read.
int shallow_read_stream(FILE *stream, shallow_id_fn visit, void *data);

// The first call opens the repository's shallow file: without one the state
// becomes 0; otherwise every id is passed to visit and the state becomes 1.
// Later calls return the state without looking again.
int shallow_load_file_using(shallow_id_fn visit, void *data);

// Modification time of the repository's shallow file, 0 when it does not
// exist.
int64_t shallow_file_mtime();

// Replaces the shallow file with lines (plain lines of 40 hex digits, as
// emitted from the graft table) under the file's lock; a lock failure is
// fatal, and so is a file whose modification time is no longer noted_mtime
// (0: it did not exist). Empty lines remove the file. 0, or -1 after an
// error when the write fell short (the old file then stays unchanged).
int shallow_write_file(const text_buf *lines, int64_t noted_mtime);

// Makes the commit a shallow marker of the graft table (replacing any graft
// of the same id); a commit record already parsed loses its parents at
// once. The result of commit_graft_insert.
int shallow_register(const content_id &id);

// shallow_load_file_using with shallow_register: 0 without a shallow file,
// else 1. It is also the test whether this repository is shallow.
int shallow_load_file();

// The boundary of the history of heads cut at depth: the commits reached at
// exactly depth steps from the nearest head, newest addition first, each
// given shallow_mark; every commit walked within the depth gets
// not_shallow_mark (marks-field units). Each commit reached carries its
// smallest distance from the heads as a 32-bit counter in its extra
// pointer. A commit that cannot be parsed is fatal.
commit_chain *shallow_boundary(const object_vector *heads, int depth, unsigned shallow_mark,
                               unsigned not_shallow_mark);

// A temporary graft file (made from name_template in the temporary
// directory) holding the repository's grafts followed by the lines of
// extra (commits without parents, one id a line); its path. Failures are
// fatal.
std::string shallow_write_temp_grafts(const text_buf *extra, const char *name_template);
