// The stripspace command: the message clean-up as a filter from standard
// input to standard output.
#include "cli/commands/stripspace.h"

#include <cstring>
#include <unistd.h>

#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/message_tidy.h"
#include "base/text/text_buf.h"

namespace {

const char *const tidy_usage[] = {"vok stripspace [-s | --strip-comments] < input", nullptr};

} // namespace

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
    out_write(buffer.data, buffer.length);
    return 0;
}
