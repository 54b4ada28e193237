// The single steps of content conversion, shared by the files of
// index/convert/: keyword expansion and collapsing, filter drivers and
// running their commands. Each step writes into a fresh buffer and hands
// it over with conv_take_result only when it is done with its input, so
// the input may be the output buffer's own text. Requires what
// index/convert/convert.h requires.
#pragma once

#include <cstddef>
#include <string>

struct conv_stats;
struct text_buf;

// A filter driver from the configuration.
struct conv_driver {
    conv_driver *next;
    char *name;
    const char *smudge; // toward the working tree, or null
    const char *clean;  // toward the repository, or null
};

// What the attributes say about one path.
struct conv_rules {
    int text_state;
    int eol_style;             // conv_eol_ (none, LF or CRLF)
    bool keywords;
    const conv_driver *driver; // or null
};

conv_rules conv_rules_for(const char *path);
// The text state once the end-of-line attribute has had its say.
int conv_state_with_eol(const conv_rules &rules);
// 1 when the blob that the index holds for path (its stage-0 entry, else
// its stage-2 entry) contains a CR.
bool conv_index_blob_has_cr(const char *path);
// Whether line-ending conversion toward the repository looks at content
// under those rules at all.
bool conv_crlf_considered_for_repository(const conv_rules &rules);
// What it then does with non-empty content of those counts at path: 0
// nothing, 1 drop each CR that starts a CRLF, 2 drop every CR. Runs the
// safety check (fatal in its fatal mode).
int conv_crlf_plan_for_repository(const char *path, const conv_stats &stats,
                                  const conv_rules &rules, int safety);
// The CRs that line-ending conversion toward the working tree adds to
// content of those counts under the rules (whose line ending is CRLF): 0
// when it leaves the content as it is.
size_t conv_crlf_additions_from_stats(const conv_stats &stats, const conv_rules &rules);
// Line-ending conversion toward the repository of one piece into out
// (room for length + 1 bytes): every CR dropped, or each CR directly
// followed by LF. *held_cr carries a CR at the end of a piece, which may
// start a CRLF, over to the next; after the last piece a CR still held is
// the content's last byte and stays. The bytes written.
size_t conv_drop_crs(const char *data, size_t length, char *out, bool every_cr, bool *held_cr);
// Counts more bytes into stats; *after_cr carries a CR at the end of one
// piece over to the next. conv_gather_stats is conv_stats_add over the
// whole content from a zeroed record, then conv_stats_end.
void conv_stats_add(conv_stats *stats, const char *data, size_t length, bool *after_cr);
// Takes back the non-printable that a DOS end-of-file mark as the last
// byte (last) counted.
void conv_stats_end(conv_stats *stats, size_t length, unsigned char last);

// The driver of that name, reading the configuration on first use; null
// when none is configured.
const conv_driver *conv_find_driver(const char *name);

// Replaces out's text with result's (whose buffer is taken over; result
// is empty afterwards).
void conv_take_result(text_buf *out, text_buf *result);

// "$Id$" and "$Id: ... $" markers turned into "$Id: <blob id of the
// input> $": 1 with the result in out, 0 when nothing changed.
int conv_expand_keywords(const char *data, size_t length, text_buf *out);
// Expanded markers turned back into "$Id$": 1 / 0 as above.
int conv_collapse_keywords(const char *data, size_t length, text_buf *out);

// Keyword collapsing of content that comes in pieces: a "$Id:" marker
// whose end is not yet in sight is held back (up to its line's end at
// most); everything else passes on at once.
struct conv_collapse_state {
    std::string held; // a '$' that may start a marker, and what followed it
};
// Appends to out what the next length bytes collapse to, so far.
void conv_collapse_add(conv_collapse_state *state, const char *data, size_t length,
                       std::string *out);
// After the last piece: a marker still held stays as written.
void conv_collapse_end(conv_collapse_state *state, std::string *out);

// conv_run_filter for the driver named driver: a failure also warns,
// naming the driver and the path.
int conv_filter_with_driver(const char *path, const char *data, size_t length, text_buf *out,
                            const char *command, const char *driver);
// The same for length bytes of the file open at in (read by position),
// the output going to the file open at out in pieces: 1 with the count of
// bytes written in *written, 0 after the failure was reported (out then
// holds whatever came).
int conv_filter_fd_with_driver(const char *path, int in, size_t length, int out, size_t *written,
                               const char *command, const char *driver);
// The same for the content that produce(source, fd) writes to fd, run on
// a background job (it returns 0, or -1 when it could not write it all);
// length_hint is about how much that is.
int conv_filter_produced_with_driver(const char *path, int (*produce)(void *source, int out),
                                     void *source, size_t length_hint, int out,
                                     const char *command, const char *driver);
