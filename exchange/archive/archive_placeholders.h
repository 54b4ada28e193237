// The placeholders that an archive expands in the files marked for it.
//
// A placeholder runs from the opening text "$Format:" to the next '$'
// anywhere after it; the text between them is a user format, expanded for
// the archived commit. An opening text with no '$' after it stays as it
// is, and once the placeholders of a file have added more than a fixed
// amount to it, the rest of the file stays as written (after a warning
// naming the path). The expansion is offered for content held whole and
// for content that comes in pieces: the pieces give the same bytes as the
// whole, holding back only an opening text cut at the end of a piece and a
// placeholder until its closing '$' (so a placeholder that is itself
// huge, or an opening text never closed, is held whole). Requires the user
// format expansion (history/format/user_format.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "history/format/pretty.h"

struct commit_rec;
struct text_buf;

// Appends the content with its placeholders expanded for the commit to out;
// path names the file in the warning.
void archive_expand_placeholders(const commit_rec *commit, const char *path, const char *data,
                                 size_t size, text_buf *out);

// The expansion of content that comes in pieces.
struct archive_placeholder_stream {
    const commit_rec *commit;
    const char *path;
    pretty_context pretty;
    std::string held;  // the start of an opening text, or an open placeholder
    bool open;         // held is a whole opening text and what follows it
    bool stopped;      // the growth limit was reached: the rest passes as it is
    uint64_t consumed; // input bytes that output was made for
    uint64_t produced; // output bytes made
};

void archive_placeholders_start(archive_placeholder_stream *stream, const commit_rec *commit,
                                const char *path);
// Appends to out what the next piece of content gives; bytes that a later
// piece may still change are held back.
void archive_placeholders_feed(archive_placeholder_stream *stream, const char *data, size_t size,
                               text_buf *out);
// Appends what was held back at the end of the content.
void archive_placeholders_end(archive_placeholder_stream *stream, text_buf *out);
