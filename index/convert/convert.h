// Content conversion between the repository form and the working-tree form.
//
// Blobs hold content in repository form, files in the working tree hold it
// in working-tree form. On the way out (checkout) content goes through
// keyword expansion, line-ending conversion and a filter driver's smudge
// command, in that order; on the way in (hashing a working-tree file) through
// the driver's clean command, line-ending conversion and keyword collapsing.
// Five attributes of the path decide which steps apply:
//
//   text     set: text, unset: binary, "auto": guessed from the content,
//            "input": line endings converted on the way in only
//   crlf     the same words, asked when "text" says nothing
//   eol      "lf" or "crlf": the line ending of the working-tree file
//   ident    set: "$Id$" is expanded to "$Id: <blob id> $" on the way out
//   filter   the name of a filter driver: filter.<name>.clean and
//            filter.<name>.smudge in the configuration
//
// together with core.autocrlf, core.eol and core.safecrlf. A filter command
// runs through the shell, reading the content on standard input and
// writing the result on standard output; the path it works on is its first
// positional parameter ("$1"), never part of the command text. A filter
// that fails is reported, with a warning naming the filter and the path,
// and the content goes on unfiltered. Each conversion takes the path, the
// input bytes and a text_buf and reports whether it put its output there;
// the input may be the buffer's own text. Main thread only. Requires the
// attributes (index/attributes/attributes.h), the staging index, the object
// store, the configuration, child processes and background jobs.
#pragma once

#include <cstddef>

struct content_id;
struct odb_piece_reader;
struct text_buf;

// Text states of a path.
constexpr int conv_text_guess = -1;  // nothing said: guessed when core.autocrlf is on
constexpr int conv_text_binary = 0;
constexpr int conv_text_on = 1;
constexpr int conv_text_input = 2;   // converted on the way in only
constexpr int conv_text_crlf = 3;    // CRLF in the working tree
constexpr int conv_text_auto = 4;

// Line endings to produce.
constexpr int conv_eol_none = 0;
constexpr int conv_eol_crlf = 1;
constexpr int conv_eol_lf = 2;

// Counts over a content.
struct conv_stats {
    unsigned nul;
    unsigned cr;        // every CR
    unsigned lf;        // every LF
    unsigned crlf;      // CR directly followed by LF
    unsigned printable;
    unsigned nonprintable;
};

void conv_gather_stats(const char *data, size_t length, conv_stats *stats);
// 1 when the counts look like binary content: a NUL, or more than one
// non-printable byte per 128 printable ones.
int conv_looks_binary(const conv_stats &stats);
// The line ending that a text state produces in the working tree under the
// settings.
int conv_output_eol(int text_state);
// The number of keyword markers ("$Id$" and "$Id:...$" on one line).
int conv_count_keywords(const char *data, size_t length);

// Working-tree form of repository content: 1 with the result in out, 0
// when nothing changed (out untouched).
int conv_for_worktree(const char *path, const char *data, size_t length, text_buf *out);
// conv_for_worktree with the result written to the file open at fd, in
// pieces where line endings are the only step, so that no second copy of
// the content is held: 0, or -1 with errno set after a write error.
int conv_write_for_worktree(const char *path, const char *data, size_t length, int fd);
// conv_write_for_worktree for the content that reader produces, read in
// pieces and never held whole: id is the content's blob id (for keyword
// expansion), and the reader is restarted where a step must go over the
// content twice (line endings whose conversion depends on all of it, a
// smudge command that failed). fd is a new, empty file: when a smudge
// command fails it is emptied again for the unfiltered content. 0, or -1
// after an error was reported (a read error of the reader's, or a write
// error), fd then holding part of the content.
int conv_stream_for_worktree(const char *path, const content_id &id, odb_piece_reader *reader,
                             int fd);
// Repository form of working-tree content, the same way. With safety 0
// line endings that would not survive a round trip pass silently; 2 warns
// naming the path; any other value makes that fatal.
int conv_for_repository(const char *path, const char *data, size_t length, text_buf *out,
                        int safety);
// Repository content as a fresh checkout and staging would store it.
int conv_renormalize(const char *path, const char *data, size_t length, text_buf *out);
// 1 when conversion toward the repository may change content at the path
// (a clean command, keyword collapsing or line-ending conversion applies),
// else 0: content that no step touches can be hashed as it streams by.
int conv_may_change_for_repository(const char *path);

// 1 when conversion toward the working tree may change content at the
// path (keyword expansion, a smudge command or line endings that become
// CRLF), else 0: other content can be passed on as it is read.
int conv_may_change_for_worktree(const char *path);

// conv_for_repository for length bytes of the regular file open at fd,
// read in pieces by position: odb_stream_unchanged when no step changes
// them, odb_stream_converted with *reader producing the result (in pieces,
// again after each restart; the caller releases it), odb_stream_whole when
// the content must be converted whole in memory (no temporary file could
// be made for a clean command's output), or -1 after an error was
// reported.
int conv_stream_for_repository(const char *path, int fd, size_t length, int safety,
                               odb_piece_reader *reader);

// Runs command (null: nothing) as a filter on the content for path: 1
// with the filter's output in out, 0 when there is no command or it failed
// (reported; out untouched).
int conv_run_filter(const char *path, const char *data, size_t length, text_buf *out,
                    const char *command);

// The configuration callback that collects the filter drivers.
int conv_filter_config(const char *key, const char *value, void *data);
// Forgets the drivers read so far; the next conversion reads them again.
void conv_forget_drivers();
