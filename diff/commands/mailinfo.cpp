// The mailinfo command: options, configuration and the two output files.
#include "diff/commands/mailinfo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/report/report.h"
#include "diff/mail/mail_info.h"
#include "platform/platform.h"

namespace {

// Gathers the settings for one message, opens the two named output files and leaves the splitting
// to mail_split_message, which gets standard input, both files and standard output. The
// configuration is read before the options, so an option on the command line overrides it. Options
// end at the first argument without a leading dash, and exactly two arguments must then remain.
const char mailinfo_usage[] =
    "vok mailinfo [-k|-b] [-u | --encoding=<encoding> | -n] [--scissors | --no-scissors] "
    "[--no-inbody-headers] <msg> <patch> < mail >info";

int scissors_setting = 0;

int mailinfo_config(const char *key, const char *value, void *data)
{
    // Nine is the length of "mailinfo.". Keys with that prefix stop here even when they are not
    // known, and the rest go to the default handler.
    if (!strncmp(key, "mailinfo.", 9)) {
        if (!strcmp(key, "mailinfo.scissors"))
            scissors_setting = cfg_parse_bool(key, value);
        return 0;
    }
    return cfg_default_handler(key, value, data);
}

} // namespace

int mail_parse_command(int argc, const char **argv, const char *prefix)
{
    (void)prefix;
    cfg_read_all(mailinfo_config, nullptr);
    mail_settings settings;
    settings.scissors = scissors_setting;
    const char *configured = commit_encoding_cfg ? commit_encoding_cfg : "UTF-8";
    settings.target = configured;
    int at = 1;
    // Options act in order and the last one wins: "-n -u" clears the target and then puts the
    // configured encoding back.
    for (; at < argc && argv[at][0] == '-'; at++) {
        const char *arg = argv[at];
        if (!strcmp(arg, "-k"))
            settings.keep_subject = true;
        else if (!strcmp(arg, "-b"))
            settings.keep_brackets = true;
        else if (!strcmp(arg, "-u"))
            settings.target = configured;
        else if (!strcmp(arg, "-n"))
            settings.target.clear();
        else if (!strncmp(arg, "--encoding=", 11))
            settings.target = arg + 11;
        else if (!strcmp(arg, "--scissors"))
            settings.scissors = true;
        else if (!strcmp(arg, "--no-scissors"))
            settings.scissors = false;
        else if (!strcmp(arg, "--no-inbody-headers"))
            settings.inbody_headers = false;
        else
            usage_exit(mailinfo_usage);
    }
    if (argc - at != 2)
        usage_exit(mailinfo_usage);
    FILE *msg = win_open_stream(argv[at], "wb");
    if (!msg) {
        perror(argv[at]);
        return 1;
    }
    FILE *patch = win_open_stream(argv[at + 1], "wb");
    if (!patch) {
        perror(argv[at + 1]);
        fclose(msg);
        return 1;
    }
    int status = mail_split_message(&settings, stdin, msg, patch, stdout);
    // Buffered data may reach the disk only at this point, so a failed close counts as a failed
    // write.
    if (fclose(patch))
        fatal_errno_exit("could not write %s", argv[at + 1]);
    return status;
}
