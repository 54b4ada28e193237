#include "base/text/message_tidy.h"

#include <cstring>

#include "base/report/report.h"
#include "base/text/text.h"

// Length of the line without its trailing white space (newline included).
static size_t trimmed_length(const char *line, size_t length)
{
    while (length && byte_is_space(static_cast<unsigned char>(line[length - 1])))
        length--;
    return length;
}

void tbuf_tidy_lines(text_buf *buffer, int drop_comments)
{
    // Room for the newline that a last line without one receives.
    tbuf_reserve(buffer, 1);

    char *text = buffer->data;
    size_t length = buffer->length;
    size_t out = 0;
    size_t blanks = 0;
    for (size_t at = 0; at < length;) {
        const char *newline = static_cast<const char *>(memchr(text + at, '\n', length - at));
        size_t line_length = newline ? static_cast<size_t>(newline - (text + at)) + 1 : length - at;
        const char *line = text + at;
        at += line_length;

        if (drop_comments && line[0] == '#')
            continue;
        size_t kept = trimmed_length(line, line_length);
        if (!kept) {
            blanks++;
            continue;
        }
        if (blanks && out)
            text[out++] = '\n';
        // The output never overtakes the input, so moving in place is safe.
        memmove(text + out, line, kept);
        out += kept;
        text[out++] = '\n';
        blanks = 0;
    }
    tbuf_set_length(buffer, out);
}
