// Tidying a repository by running the packing and pruning commands.
#include "objects/commands/gc.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "base/config/config.h"
#include "base/files/path.h"
#include "base/locations/repo_locations.h"
#include "base/options/options.h"
#include "base/process/hooks.h"
#include "base/process/run_command.h"
#include "base/repo/setup.h"
#include "base/report/report.h"
#include "base/time/date.h"
#include "objects/pack/pack_read.h"
#include "objects/store/loose_scan.h"
#include "platform/platform.h"

namespace {

const char *const gc_usage[] = {
    "vok gc [--aggressive] [--auto] [--quiet] [--prune=<date> | --no-prune]",
    nullptr,
};

const char not_bare_word[] = "notbare";
const char now_word[] = "now";
// The fan-out directory whose loose objects stand for all of them.
const char sampled_fanout[] = "17";
// Just enough for the longest run: the three fixed words, then "-f", the depth, the window, "-q"
// and "-a" or "-A" make 3 + 5 = 8. A further word needs more room here, or add_repack_word ends
// the run.
constexpr size_t repack_room = 8;

struct housekeeping_settings {
    int pack_refs = 1;               // -1: only when not bare
    int aggressive_window = 250;
    int loose_limit = 6700;
    int pack_limit = 50;
    // Points at a literal or into expiry_text, so expiry_text may only change together with it.
    const char *expiry = "2.weeks.ago";
    std::string expiry_text;         // the configured expiry, when given
};

housekeeping_settings settings;

// One slot more than repack_room, for the null that ends the list. The slots not named here start
// as null.
const char *repack_words[repack_room + 1] = {"repack", "-d", "-l"};
size_t repack_count = 3;

void add_repack_word(const char *word)
{
    if (repack_count >= repack_room)
        fatal_exit("too many arguments for repack");
    repack_words[repack_count++] = word;
    // Restores the end mark after each word, as the child's argument list is read up to the first
    // null.
    repack_words[repack_count] = nullptr;
}

int housekeeping_read_config(const char *key, const char *value, void *data)
{
    if (!strcmp(key, "gc.packrefs")) {
        if (value && !strcmp(value, not_bare_word))
            settings.pack_refs = -1;
        else
            settings.pack_refs = cfg_parse_bool(key, value);
        return 0;
    }
    if (!strcmp(key, "gc.aggressivewindow")) {
        settings.aggressive_window = cfg_parse_int(key, value);
        return 0;
    }
    if (!strcmp(key, "gc.auto")) {
        settings.loose_limit = cfg_parse_int(key, value);
        return 0;
    }
    if (!strcmp(key, "gc.autopacklimit")) {
        settings.pack_limit = cfg_parse_int(key, value);
        return 0;
    }
    if (!strcmp(key, "gc.pruneexpire")) {
        // A time that is not in the past is refused, as is text that cannot be read as a date.
        // "now" is let through by name because it would fail that very test.
        if (value && strcmp(value, now_word)) {
            unsigned long now = static_cast<unsigned long>(time(nullptr));
            int error = 0;
            if (date_parse_approx(value, &error) >= now || error)
                return report_error("invalid %s: '%s'", key, value);
        }
        if (!value)
            return cfg_error_missing_value(key);
        settings.expiry_text = value;
        // The text is copied because value belongs to the configuration reader. The pointer is
        // taken again after each assignment, which may move the string's characters.
        settings.expiry = settings.expiry_text.c_str();
        return 0;
    }
    return cfg_default_handler(key, value, data);
}

// The local packs without a keep marker.
int count_packs()
{
    pack_prepare_list();
    int count = 0;
    for (pack_handle *pack = pack_list_head; pack; pack = pack->next)
        if ((pack->flags & pack_flag_local) && !(pack->flags & pack_flag_keep))
            count++;
    return count;
}

// The first word is a command of this program, not of the system. A nonzero result covers both a
// child that could not start and one that failed.
int run_child(const char **argv)
{
    if (proc_run_argv(argv, run_own_command))
        return report_error("failed to run %s", argv[0]);
    return 0;
}

} // namespace

int housekeeping_too_many_loose(int limit)
{
    // A limit of 0 or less means no limit, so the directory is not read.
    if (limit <= 0)
        return 0;
    char path[path_buffer_size];
    int length = snprintf(path, sizeof path, "%s/%s", repo_object_dir_path(), sampled_fanout);
    if (length < 0 || static_cast<size_t>(length) > path_max_length) {
        report_warning("insanely long object directory %.*s", 50, repo_object_dir_path());
        return 0;
    }
    dir_stream *stream = win_dir_open(path);
    // A fan-out directory that does not exist holds no loose objects.
    if (!stream)
        return 0;
    // Ids are spread evenly over 256 fan-out directories, so one directory stands for 1/256 of the
    // total, rounded up. The default limit 6700 gives (6700 + 255) / 256 = 27, and the 28th object
    // makes it too many.
    int wanted = (limit + 255) / 256;
    int count = 0;
    int many = 0;
    while (dir_entry *entry = win_dir_next_entry(stream)) {
        content_id id;
        if (!loose_entry_id(sampled_fanout, entry->name, &id))
            continue;
        if (++count > wanted) {
            many = 1;
            // One object above the share settles the answer, so the rest of the directory is not
            // read.
            break;
        }
    }
    win_dir_close(stream);
    return many;
}

int housekeeping_command(int argc, const char **argv, const char *prefix)
{
    int quiet = 0, aggressive = 0, automatic = 0;
    cfg_read_all(housekeeping_read_config, nullptr);
    // Decided before any child runs: "notbare" packs references only in a repository that has a
    // work tree.
    if (settings.pack_refs < 0)
        settings.pack_refs = !repo_is_bare_mode();
    const char *expiry = settings.expiry;
    const opt_desc options[] = {
        opt_entry_count('q', "quiet", &quiet, "suppress progress reports"),
        {opt_type_text, 0, "prune", &expiry, "date", "prune unreferenced objects",
         opt_flag_optional_arg, nullptr, reinterpret_cast<intptr_t>(settings.expiry)},
        opt_entry_count(0, "aggressive", &aggressive, "be more thorough (increased runtime)"),
        opt_entry_count(0, "auto", &automatic, "enable auto-gc mode"),
        opt_entry_end(),
    };
    if (opt_parse_args(argc, argv, prefix, options, gc_usage, 0))
        opt_usage_exit(gc_usage, options);

    // Static because repack_words outlives this call and keeps a pointer to the buffer.
    static char window_word[32];
    if (aggressive) {
        add_repack_word("-f");
        add_repack_word("--depth=250");
        // A configured window of 0 or less adds no word, which leaves the window to the repack
        // command.
        if (settings.aggressive_window > 0) {
            snprintf(window_word, sizeof window_word, "--window=%d", settings.aggressive_window);
            add_repack_word(window_word);
        }
    }
    if (quiet)
        add_repack_word("-q");

    // Unreachable objects of old packs become loose, to be pruned once
    // they are old enough; an immediate expiry lets them go with the packs.
    const char *all_word = expiry && !strcmp(expiry, now_word) ? "-a" : "-A";
    if (automatic) {
        // A loose limit of 0 or less turns off the whole automatic mode, whatever the number of
        // packs. A pack limit of 0 or less turns off only the pack test.
        if (settings.loose_limit <= 0)
            return 0;
        bool work = housekeeping_too_many_loose(settings.loose_limit) ||
                    (settings.pack_limit > 0 && count_packs() >= settings.pack_limit);
        if (!work)
            return 0;
        add_repack_word(all_word);
        // The hook is asked only once there is work to do. Its veto is a normal end, so the status
        // is 0.
        if (proc_run_hook(nullptr, "pre-auto-gc", nullptr))
            return 0;
        con_print_stream(stderr,
                         "Auto packing the repository %sfor optimum performance.\n%s",
                         quiet ? "in background " : "",
                         quiet ? "" : "You may also run \"vok gc\" manually.\n");
    } else {
        add_repack_word(all_word);
    }

    // The order matters: log entries keep objects reachable, so logs are expired before repacking
    // and pruning decide what may go. Prune follows repack because repacking with "-A" turns
    // unreachable packed objects into loose ones.
    const char *pack_refs[] = {"pack-refs", "--all", "--prune", nullptr};
    const char *reflog[] = {"reflog", "expire", "--all", nullptr};
    const char *prune[] = {"prune", "--expire", expiry, nullptr};
    const char *rerere[] = {"rerere", "gc", nullptr};
    if (settings.pack_refs && run_child(pack_refs))
        return -1;
    if (run_child(reflog) || run_child(repack_words))
        return -1;
    if (expiry && run_child(prune))
        return -1;
    if (run_child(rerere))
        return -1;

    // Sampled again after pruning: unreachable objects younger than the expiry survive it, and
    // could set off the next automatic run as well.
    if (automatic && housekeeping_too_many_loose(settings.loose_limit))
        report_warning("There are too many unreachable loose objects; "
                       "run 'vok prune' to remove them.");
    return 0;
}
