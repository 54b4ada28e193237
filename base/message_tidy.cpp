#include "base/message_tidy.h"

#include <cstring>
#include <unistd.h>

#include "base/io.h"
#include "base/options.h"
#include "base/report.h"
#include "base/text.h"

static const char *const tidy_usage[] = {"vok stripspace [-s | --strip-comments] < input", nullptr};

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

int message_tidy_command(int argc, const char **argv, const char *prefix)
{
    int drop_comments = 0;
    const opt_desc options[] = {
        opt_entry_bool('s', "strip-comments", &drop_comments, "drop the lines that begin with '#'"),
        opt_entry_end(),
    };

    // The command takes nothing but one of the two exact spellings; the
    // parser, which would also accept abbreviations, negations and repeats,
    // only decides the option and answers the help requests.
    if (argc > 2)
        opt_usage_exit(tidy_usage, options);
    const char *given = argc == 2 ? argv[1] : nullptr;
    if (opt_parse_args(argc, argv, prefix, options, tidy_usage, 0))
        opt_usage_exit(tidy_usage, options);
    if (given && strcmp(given, "-s") && strcmp(given, "--strip-comments"))
        opt_usage_exit(tidy_usage, options);

    text_buf buffer;
    tbuf_scope release(buffer);
    if (tbuf_read_fd(&buffer, STDIN_FILENO, 1024) < 0)
        fatal_errno_exit("could not read the input");
    tbuf_tidy_lines(&buffer, drop_comments);
    io_write_all_or_quit(STDOUT_FILENO, buffer.data, buffer.length);
    return 0;
}
