// The single steps of content conversion, shared by the files of
// index/convert/: keyword expansion and collapsing, filter drivers and
// running their commands. Each step writes into a fresh buffer and hands
// it over with conv_take_result only when it is done with its input, so
// the input may be the output buffer's own text. Requires what
// index/convert/convert.h requires.
#pragma once

#include <cstddef>

struct text_buf;

// A filter driver from the configuration.
struct conv_driver {
    conv_driver *next;
    char *name;
    const char *smudge; // toward the working tree, or null
    const char *clean;  // toward the repository, or null
};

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

// conv_run_filter for the driver named driver: a failure also warns,
// naming the driver and the path.
int conv_filter_with_driver(const char *path, const char *data, size_t length, text_buf *out,
                            const char *command, const char *driver);
