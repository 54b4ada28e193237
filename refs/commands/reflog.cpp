// The reflog command: show (the history display of one log), expire and
// delete.
#include "refs/commands/reflog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/time/date.h"
#include "history/commands/show_reflog.h"
#include "history/reach/reach_roots.h"
#include "history/walk/walk.h"
#include "objects/commit/commit.h"
#include "platform/platform.h"
#include "refs/log/ref_log.h"
#include "refs/log/ref_log_expire.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"

namespace {

// Dispatches on the first word: show goes to the history display, while expire and delete scan
// their own words here. Both build a set of expiry options and give a private copy to
// refhist_expire_one for one log at a time. Delete first turns a selector into an entry number
// counted from the oldest, by visiting the log with count_older. Failures for single logs are
// gathered into one status, so a bad name does not keep later ones from being handled.
const char *const reflog_usage[] = {
    "vok reflog [show] [-n <count>] [<ref>...]",
    "vok reflog expire [--expire=<time>] [--expire-unreachable=<time>] [--rewrite] "
    "[--updateref] [--stale-fix] [-n | --dry-run] [--verbose] [--all] <ref>...",
    "vok reflog delete [--rewrite] [--updateref] [-n | --dry-run] [--verbose] <ref>@{<selector>}...",
    nullptr,
};

VOK_NORETURN void usage()
{
    for (const char *const *line = reflog_usage; *line; line++)
        con_print_stream(stderr, "%s %s\n", line == reflog_usage ? "usage:" : "   or:", *line);
    exit(129);
}

// ---------------------------------------------------------------------------
// ---------------------------------------------------------------------------
// expire

int collect_log(const char *name, const content_id &, unsigned, void *data)
{
    // Names are gathered first, so that logs are expired after the visit has ended and not while
    // it is running.
    static_cast<std::vector<std::string> *>(data)->push_back(name);
    return 0;
}

// Reads "--word=<time>" into *time: 1 when the word is that option.
int expiry_argument(const char *word, const char *option, unsigned long *time)
{
    // The '=' test tells the options apart: "--expire-unreachable=now" begins with "--expire" but
    // has '-' at that place, so it is left for the next test. A bare "--expire" has the terminator
    // there and ends up in the usage text.
    size_t length = strlen(option);
    if (strncmp(word, option, length) || word[length] != '=')
        return 0;
    if (refhist_parse_expiry(word + length + 1, time))
        fatal_exit("'%s' is not a date", word + length + 1);
    return 1;
}

int expire_logs(int argc, const char **argv)
{
    refhist_expire_options options{};
    refhist_expire_reset();
    // Defaults and configuration come before the words are scanned, so that a time on the command
    // line overwrites the default in the copy named given.
    refhist_expire_defaults(&options, static_cast<unsigned long>(time(nullptr)));
    cfg_read_all(refhist_expire_config, nullptr);
    keep_commit_texts = 0;
    refhist_expire_options given = options;
    // Records which of the two times the command line gave. It goes to refhist_set_pattern_expiry
    // together with each log's name.
    int explicit_times = 0;
    int all = 0;
    int i = 0;
    for (; i < argc; i++) {
        const char *word = argv[i];
        if (!strcmp(word, "--dry-run") || !strcmp(word, "-n"))
            given.dry_run = 1;
        else if (expiry_argument(word, "--expire", &given.expire_all))
            explicit_times |= refhist_given_all;
        else if (expiry_argument(word, "--expire-unreachable", &given.expire_unreachable))
            explicit_times |= refhist_given_unreachable;
        else if (!strcmp(word, "--stale-fix"))
            given.fix_broken = 1;
        else if (!strcmp(word, "--rewrite"))
            given.rewrite = 1;
        else if (!strcmp(word, "--updateref"))
            given.update_ref = 1;
        else if (!strcmp(word, "--all"))
            all = 1;
        else if (!strcmp(word, "--verbose"))
            given.verbose = 1;
        else if (!strcmp(word, "--")) {
            // Steps over "--" so that i stands on the first log name, as it does when the loop
            // stops at a plain word.
            i++;
            break;
        } else if (word[0] == '-')
            usage();
        else
            break;
    }

    // What the references and the index hold is complete (the marking
    // would have ended the program otherwise): the completeness check
    // stops there and looks only at what the logs alone hold. The logs are
    // no roots of the marking: their entries are what is judged, and a gap
    // in their history would end it.
    if (given.fix_broken) {
        if (given.verbose)
            out_printf("Marking reachable objects...");
        static walk_state walk;
        walk_init(&walk, nullptr);
        reach_mark_from_roots(&walk, false);
        walk_release(&walk);
        if (given.verbose)
            out_byte('\n');
    }

    int result = 0;
    // --all does not exclude names: the loop below still runs, so a log that is also named is
    // handled a second time.
    if (all) {
        std::vector<std::string> logs;
        refhist_visit_all_logs(collect_log, &logs);
        for (const std::string &log : logs) {
            // A fresh copy for each log keeps the times set for one name from leaking into the
            // next.
            refhist_expire_options options_one = given;
            refhist_set_pattern_expiry(&options_one, explicit_times, log.c_str());
            result |= refhist_expire_one(log.c_str(), &options_one);
        }
    }
    for (; i < argc; i++) {
        content_id id;
        char *full = nullptr;
        // Zero means that no log matched. On success full holds the complete name, which is freed
        // here after use.
        if (!revname_guess_refhist(argv[i], strlen(argv[i]), &id, &full)) {
            result |= report_error("no reference with a log matches '%s'", argv[i]);
            continue;
        }
        refhist_expire_options options_one = given;
        refhist_set_pattern_expiry(&options_one, explicit_times, full);
        result |= refhist_expire_one(full, &options_one);
        free(full);
    }
    // The gathered bits can be any nonzero value; the exit status is reduced to 1.
    return result ? 1 : 0;
}

// ---------------------------------------------------------------------------
// delete

struct older_count {
    // Zero means no time limit, so count_older counts the whole log; otherwise entries strictly
    // older than this are counted.
    unsigned long before;
    int count;
};

int count_older(const content_id &, const content_id &, const char *, int64_t time, int,
                const char *, void *data)
{
    auto *count = static_cast<older_count *>(data);
    if (!count->before || static_cast<uint64_t>(time) < count->before)
        count->count++;
    return 0;
}

int delete_entries(int argc, const char **argv)
{
    // Starts from zeroed options: the default times and the configuration that expire reads play
    // no part here.
    refhist_expire_options given{};
    int i = 0;
    for (; i < argc; i++) {
        const char *word = argv[i];
        if (!strcmp(word, "--dry-run") || !strcmp(word, "-n"))
            given.dry_run = 1;
        else if (!strcmp(word, "--rewrite"))
            given.rewrite = 1;
        else if (!strcmp(word, "--updateref"))
            given.update_ref = 1;
        else if (!strcmp(word, "--verbose"))
            given.verbose = 1;
        else if (!strcmp(word, "--")) {
            i++;
            break;
        } else if (word[0] == '-')
            usage();
        else
            break;
    }
    if (i == argc) {
        report_error("no reference log entry given to delete");
        return 1;
    }

    int result = 0;
    for (; i < argc; i++) {
        const char *word = argv[i];
        const char *selector = strstr(word, "@{");
        if (!selector) {
            result |= report_error("not a reference log entry: %s", word);
            continue;
        }
        content_id id;
        char *full = nullptr;
        // Passes the part before "@{": for "main@{2}" that is the first 4 characters.
        if (!revname_guess_refhist(word, size_t(selector - word), &id, &full)) {
            result |= report_error("no reference with a log matches '%.*s'", int(selector - word),
                                   word);
            continue;
        }
        refhist_expire_options options = given;
        const char *inside = selector + 2;
        char *end = nullptr;
        // The selector is a number only if digits run up to a closing brace that ends the word.
        // "2}" qualifies, while "2.days.ago}" stops at the '.' and is read as a date.
        unsigned long number = strtoul(inside, &end, 10);
        older_count count{0, 0};
        if (end != inside && *end == '}' && !end[1]) {
            refhist_visit_entries(full, count_older, &count);
            // Refuses numbers past the oldest entry. A negative or overflowing number becomes a
            // huge unsigned value and is refused here too, so the cast to int below stays in
            // range.
            if (number >= unsigned(count.count)) {
                result |= report_error("%s does not name an entry of the log", word);
                free(full);
                continue;
            }
            // Selectors count from the newest entry at 0, delete_number from the oldest at 1. In a
            // log of 5 entries, @{0} becomes 5 and @{4} becomes 1.
            options.delete_number = count.count - int(number);
        } else {
            std::string date(inside);
            // The closing brace is not part of the date.
            if (!date.empty() && date.back() == '}')
                date.pop_back();
            int error = 0;
            count.before = date_parse_approx(date.c_str(), &error);
            if (error) {
                result |= report_error("%s does not name an entry of the log", word);
                free(full);
                continue;
            }
            // The number of entries older than the date is also the position of the last of them
            // in a log kept in time order: times 100, 200 and 300 with a limit of 250 give 2.
            refhist_visit_entries(full, count_older, &count);
            options.delete_number = count.count;
        }
        // Zero arises when no entry is older than the date; the log is then left alone without an
        // error.
        if (options.delete_number)
            result |= refhist_expire_one(full, &options);
        free(full);
    }
    return result ? 1 : 0;
}

} // namespace

int refhist_tool_command(int argc, const char **argv, const char *prefix)
{
    // argv[0] is the command word.
    if (argc < 2 || argv[1][0] == '-') {
        // Just a lone -h shows this usage text; other leading options belong to the history
        // display, which gets the words unchanged.
        if (argc == 2 && !strcmp(argv[1], "-h"))
            usage();
        return refhist_command(argc, argv, prefix);
    }
    const char *action = argv[1];
    // Moving on by one word puts "show" in the place of the command word. The other two actions
    // move on by two, as their loops start at index 0.
    if (!strcmp(action, "show"))
        return refhist_command(argc - 1, argv + 1, prefix);
    if (!strcmp(action, "expire"))
        return expire_logs(argc - 2, argv + 2);
    if (!strcmp(action, "delete"))
        return delete_entries(argc - 2, argv + 2);
    usage();
}
