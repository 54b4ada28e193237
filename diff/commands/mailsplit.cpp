// The mailsplit command: reads its options and hands each input to the
// mailbox or maildir splitter.
#include "diff/commands/mailsplit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/output/output.h"
#include "base/report/report.h"
#include "diff/mail/mbox_split.h"
#include "platform/platform.h"

namespace {

// Cuts each input in turn into numbered messages, using the maildir splitter for directories and
// the mailbox splitter for files and standard input. The number one input reaches is the start for
// the next, so the numbering runs on across inputs, and the distance from the first number is
// printed at the end. The first input that fails ends the run with 1.
const char split_usage[] =
    "vok mailsplit [-d<digits>] [-f<first>] [-b] [--keep-cr] -o<directory> [(<mbox>|<maildir>)...]\n"
    "   or: vok mailsplit [options] [<mbox>] <directory>";

// A whole non-negative decimal number, or -1.
long read_number(const char *text)
{
    if (!*text)
        return -1;
    char *end;
    // On overflow strtol reports through errno, and on success it leaves errno alone, so an old
    // value has to be cleared first.
    errno = 0;
    long value = strtol(text, &end, 10);
    // The sign test is needed for texts such as "-0" and "+5", which strtol would accept.
    if (*end || errno || value < 0 || value > 999999999L || text[0] == '-' || text[0] == '+')
        return -1;
    return value;
}

} // namespace

int mbox_split_command(int argc, const char **argv, const char *prefix)
{
    (void)prefix;
    mbox_split_settings settings;
    long first = 0;
    int at = 1;
    // A lone "-" has no second character, so it ends the options and counts as an input.
    for (; at < argc && argv[at][0] == '-' && argv[at][1]; at++) {
        const char *arg = argv[at];
        if (arg[1] == 'd') {
            long digits = read_number(arg + 2);
            // The -1 for a bad number is below 3, so "-d" and "-dx" are refused here too.
            if (digits < 3 || digits > 9)
                usage_exit(split_usage);
            settings.digits = static_cast<int>(digits);
        } else if (arg[1] == 'f') {
            first = read_number(arg + 2);
            if (first < 0)
                fatal_exit("bad first number in '%s'", arg);
        } else if (arg[1] == 'h') {
            usage_exit(split_usage);
        } else if (!strcmp(arg, "-b")) {
            settings.allow_bare = 1;
        } else if (!strcmp(arg, "--keep-cr")) {
            settings.keep_cr = 1;
        } else if (arg[1] == 'o' && arg[2]) {
            settings.output_dir = arg + 2;
        } else if (!strcmp(arg, "--")) {
            // The break skips the loop's own increment, so "--" is stepped over by hand.
            at++;
            break;
        } else {
            fatal_exit("unknown option: %s", arg);
        }
    }

    std::vector<const char *> inputs;
    if (settings.output_dir) {
        for (; at < argc; at++)
            inputs.push_back(argv[at]);
    } else if (argc - at == 1) {
        // Without -o the last argument is the directory: one argument leaves the inputs empty, two
        // give a mailbox and then the directory.
        settings.output_dir = argv[at];
    } else if (argc - at == 2) {
        inputs.push_back(argv[at]);
        settings.output_dir = argv[at + 1];
    } else {
        usage_exit(split_usage);
    }
    if (inputs.empty())
        inputs.push_back("-");

    long last = first;
    for (const char *input : inputs) {
        long reached;
        if (!strcmp(input, "-")) {
            reached = mbox_split_mailbox(input, &settings, last);
            if (reached < 0)
                report_error("cannot split standard input");
        } else {
            file_status st;
            if (win_stat_follow(input, &st)) {
                report_error("cannot stat %s: %s", input, strerror(errno));
                return 1;
            }
            if ((st.mode & file_type_mask) == file_type_directory)
                reached = mbox_split_maildir(input, &settings, last);
            else
                reached = mbox_split_mailbox(input, &settings, last);
            if (reached < 0)
                report_error("cannot split %s", input);
        }
        if (reached < 0)
            return 1;
        // With -f10, inputs that reach 13 and then 15 make the final line print 5.
        last = reached;
    }
    out_printf("%ld\n", last - first);
    return 0;
}
