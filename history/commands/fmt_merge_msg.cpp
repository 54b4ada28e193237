// The merge-message command.
#include "history/commands/fmt_merge_msg.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "base/config/config.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "history/merge_msg/merge_msg.h"
#include "platform/platform.h"

namespace {

// Builds a merge message from fetch-result lines and prints it. The input is read whole into a
// buffer before one of two functions from merge_msg fills the output buffer, which is written out
// in one go. A given message with the short log off is printed directly, without touching the
// input.
const char *const usage_lines[] = {
    "vok fmt-merge-msg [-m <message>] [--log | --no-log] [--file <file>]",
    nullptr,
};

} // namespace

int merge_message_command(int argc, const char **argv, const char *prefix)
{
    const char *input_name = nullptr;
    const char *message = nullptr;
    // The configuration has to be read first, as merge_msg_shortlog then serves as the default
    // that the options may override.
    cfg_read_all(merge_msg_config, nullptr);
    int shortlog = merge_msg_shortlog;
    const opt_desc options[] = {
        opt_entry_bool(0, "log", &shortlog, "populate log with the shortlog"),
        {opt_type_bit, 0, "summary", &shortlog, nullptr, "alias for --log",
         opt_flag_no_arg | opt_flag_hidden, nullptr, 1},
        opt_entry_text('m', "message", &message, "text", "use <text> as start of message"),
        opt_entry_filename('F', "file", &input_name, "file", "file to read from"),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, prefix, options, usage_lines, 0);
    if (argc > 0)
        opt_usage_exit(usage_lines, options);

    // This returns before the input is opened, so a file name given along with it is not even
    // checked.
    if (message && !shortlog) {
        out_printf("%s\n", message);
        return 0;
    }

    text_buf input;
    tbuf_scope release_input(input);
    int fd = 0;
    // No name, or "-", leaves descriptor 0 in use; only a descriptor opened here is closed below.
    bool opened = input_name && strcmp(input_name, "-");
    if (opened) {
        fd = win_open_path(input_name, O_RDONLY, 0);
        if (fd < 0)
            fatal_exit("cannot open '%s': %s", input_name, strerror(errno));
    }
    if (tbuf_read_fd(&input, fd, 0) < 0)
        fatal_exit("could not read input file: %s", strerror(errno));
    if (opened)
        compat_close_descriptor(fd);

    text_buf output;
    tbuf_scope release_output(output);
    if (message) {
        tbuf_append_text(&output, message);
        // The caller's text stands in for the composed title, so only the subjects are added after
        // it.
        merge_msg_append_subjects(input.data, input.length, &output);
    } else {
        merge_msg_compose(shortlog, input.data, input.length, &output);
    }
    if (output.length)
        out_write(output.data, output.length);
    return 0;
}
