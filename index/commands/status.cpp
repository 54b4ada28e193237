// The status command.
#include "index/commands/status.h"

#include <cstdio>
#include <cstring>

#include "base/locations/path_buffers.h"
#include "diff/settings/sublink_config.h"
#include "base/config/config.h"
#include "base/files/lock_file.h"
#include "base/options/options.h"
#include "base/output/color.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "diff/settings/diff_settings.h"
#include "index/commands/status_report.h"
#include "index/entry/entry_refresh.h"
#include "index/file/index_lock.h"
#include "index/file/staging_index.h"
#include "index/preload/preload.h"
#include "objects/hash/content_id.h"
#include "platform/platform.h"
#include "refs/names/merge_state_names.h"
#include "refs/revision/revision.h"

namespace {

const char *const status_usage[] = {"vok status [<options>] [--] [<path>...]", nullptr};

} // namespace

// Fills one report in a fixed order: defaults, configuration, options, refreshed index, collected
// changes. Then it hands the report to a single printer. Finding changes does not affect the exit
// status, which is 0 unless a step exits fatally.
int status_command(int argc, const char **argv, const char *prefix)
{
    static status_report report;
    int short_format = 0;
    int machine = 0;
    int nul = 0;
    int branch_line = 0;
    int verbose = 0;
    int show_ignored = 0;
    // Stays null unless the option is given, so that the configured mode holds; a bare -u means
    // "all".
    const char *untracked_word = nullptr;
    const char *nested_mode = nullptr;
    const opt_desc table[] = {
        opt_entry_bool('v', "verbose", &verbose, "be verbose"),
        opt_entry_bool('s', "short", &short_format, "show status concisely"),
        opt_entry_bool('b', "branch", &branch_line, "show branch information"),
        opt_entry_bool(0, "porcelain", &machine, "machine-readable output"),
        opt_entry_bool('z', "null", &nul, "terminate entries with NUL"),
        opt_entry_bool(0, "ignored", &show_ignored, "show ignored files"),
        {opt_type_text, 'u', "untracked-files", &untracked_word, "mode",
         "show untracked files, optional modes: all, normal, no", opt_flag_optional_arg, nullptr,
         reinterpret_cast<intptr_t>("all")},
        {opt_type_text, 0, "ignore-submodules", &nested_mode, "when",
         "ignore changes to nested repositories, optional when: all, dirty, untracked",
         opt_flag_optional_arg, nullptr, reinterpret_cast<intptr_t>("all")},
        opt_entry_end(),
    };

    status_report_init(&report);
    sublink_load_config_file();
    // Read before the options are applied, so that the command line has the last word on the
    // untracked mode.
    cfg_read_all(status_config, &report);
    file_status st;
    report.in_merge = win_stat_nofollow(path_in_repo("%s", merge_heads_file), &st) == 0;
    argc = opt_parse_args(argc, argv, prefix, table, status_usage, 0);
    // -z alone selects the machine format, while -s -z stays short with NUL endings.
    if (nul && !short_format)
        machine = 1;
    if (untracked_word) {
        int mode = status_parse_untracked_mode(untracked_word);
        if (mode < 0)
            fatal_exit("invalid untracked files mode '%s'", untracked_word);
        report.untracked_mode = mode;
    }
    report.show_ignored = show_ignored;
    report.verbose = verbose;
    report.nested_ignore_mode = nested_mode;

    // (report is static: the patterns stay reachable for the run.)
    report.patterns = repo_prefix_arg_list(prefix, argc, argv);
    // The lock is tried before the index is read, so that a refreshed copy
    // written back never undoes what another command wrote meanwhile; a
    // busy lock only means nothing is written back.
    static lock_record lock;
    // A zero here asks for no exit on failure; a negative fd then means the lock was not obtained.
    int fd = lock_take_index(&lock, 0);
    staging_index *index = &default_staging_index;
    if (preload_load_index(index, report.patterns) < 0)
        fatal_exit("index file corrupt");
    idx_refresh_all(index, idx_refresh_all_quiet | idx_refresh_all_unmerged_ok, report.patterns,
                    nullptr, nullptr);
    if (fd >= 0) {
        // With nothing changed, or after a failed write or commit, the lock is given up and the
        // old index stays. The report itself goes on in each case.
        if (!index->changed || idx_write_fd(index, fd) || lock_commit_index(&lock))
            lock_rollback(&lock);
    }

    content_id head;
    // A reference that does not resolve means a branch without commits. This has to be known
    // before the changes are collected and printed.
    report.initial = revname_to_id(report.reference, &head) != 0;
    status_collect(&report);

    // A null prefix makes the printers show paths from the top of the work tree.
    if (report.relative_paths)
        report.prefix = prefix;
    // -1 means not configured: the general colour setting decides, and if that is unset too,
    // colour is off. The diff setting gets the same fallback for the verbose patch.
    if (report.colour == -1)
        report.colour = default_colour_mode == -1 ? 0 : default_colour_mode;
    if (diff_colour_mode == -1)
        diff_colour_mode = default_colour_mode;

    // The machine format wins when --short is given as well.
    if (machine)
        status_print_machine(&report, nul);
    else if (short_format)
        status_print_short(&report, nul, branch_line);
    else
        status_print_long(&report);
    status_report_release(&report);
    return 0;
}
