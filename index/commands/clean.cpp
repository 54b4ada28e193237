// The untracked-file removal command.
#include "index/commands/clean.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "base/text/text_buf.h"
#include "index/file/staging_index.h"
#include "index/worktree/dir_scan.h"
#include "index/worktree/leading_path.h"
#include "index/worktree/path_args.h"
#include "index/worktree/worktree_ops.h"
#include "platform/platform.h"
#include "refs/store/ref_store.h"

namespace {

const char *const clean_usage[] = {
    "vok clean [-d] [-f] [-n] [-q] [-e <pattern>] [-x | -X] [--] <paths>...",
    nullptr,
};

const char force_key[] = "clean.requireforce";

// -1 until the configuration says; 1 when forcing is not required.
int force_setting;

// The value is stored negated, as the variable answers whether a run without -f or -n is allowed:
// true gives 0, false gives 1. The key is still passed on to the default handler, whose result is
// returned.
int clean_config(const char *key, const char *value, void *data)
{
    if (!strcmp(key, force_key))
        force_setting = !cfg_parse_bool(key, value);
    return cfg_default_handler(key, value, data);
}

std::vector<std::string> exclude_patterns;

// Patterns are only gathered here, because the scan whose rule list takes them is not set up until
// all options are parsed. A missing argument or a negated option returns -1.
int exclude_option(const opt_desc *, const char *argument, int unset)
{
    if (unset || !argument)
        return -1;
    exclude_patterns.push_back(argument);
    return 0;
}

} // namespace

int untracked_removal_command(int argc, const char **argv, const char *prefix)
{
    int quiet = 0, dry_run = 0, forced = 0, directories = 0, include_ignored = 0,
        only_ignored = 0;
    // The list has file scope and would otherwise carry the patterns of an earlier call into this
    // one.
    exclude_patterns.clear();
    const opt_desc options[] = {
        opt_entry_count('q', "quiet", &quiet, "do not name what is removed"),
        opt_entry_count('n', "dry-run", &dry_run, "only say what would be removed"),
        opt_entry_count('f', "force", &forced, "remove (twice: nested repositories too)"),
        opt_entry_count('d', nullptr, &directories, "remove whole untracked directories"),
        {opt_type_callback, 'e', "exclude", nullptr, "pattern", "keep what the pattern names",
         opt_flag_no_negate, exclude_option, 0},
        opt_entry_count('x', nullptr, &include_ignored, "remove ignored files too"),
        opt_entry_count('X', nullptr, &only_ignored, "remove only ignored files"),
        opt_entry_end(),
    };
    force_setting = -1;
    cfg_read_all(clean_config, nullptr);
    bool configured = force_setting >= 0;
    // Unset and an explicit true both end as 0 and both refuse to run; `configured` keeps them
    // apart so that the refusal can say which of the two applied.
    if (force_setting < 0)
        force_setting = 0;
    argc = opt_parse_args(argc, argv, prefix, options, clean_usage, 0);

    dir_scan scan;
    if (only_ignored)
        scan.flags |= scan_only_ignored;
    if (include_ignored && only_ignored)
        fatal_exit("-x and -X exclude each other");
    if (!dry_run && !forced && !force_setting)
        fatal_exit(configured ? "clean.requireforce is true: give -n or -f"
                              : "clean.requireforce is not set (true by default): give -n or -f");
    // Only force options given now reach into nested repositories; the
    // configuration never does.
    int remove_flags = forced >= 2 ? 0 : wt_remove_keep_repos;
    scan.flags |= scan_dirs_as_entries;

    if (idx_load(&default_staging_index) < 0)
        fatal_exit("the index file is corrupt");
    // With -x the standard ignore sources are left out, so files they name turn up as untracked.
    // The -e rules below are added in either case and still keep what they name.
    if (!include_ignored)
        ign_add_standard_sources(&scan);
    for (const std::string &pattern : exclude_patterns)
        ign_add_rule(pattern.c_str(), "", 0, &scan.lists[ign_list_command_line]);

    const char **patterns = wt_checked_path_args(prefix, argv);
    ign_scan_worktree(&scan, patterns);
    std::vector<unsigned char> seen;
    if (patterns) {
        size_t count = 0;
        while (patterns[count])
            count++;
        // One flag per pattern plus a spare one, so the buffer is not empty even when the pattern
        // list is.
        seen.assign(count + 1, 0);
    }

    int errors = 0;
    text_buf directory, quoted;
    tbuf_scope directory_scope(directory), quoted_scope(quoted);
    for (size_t i = 0; i < scan.count; i++) {
        const scan_entry *found = scan.entries[i];
        size_t length = found->length;
        if (!idx_path_is_untracked(&default_staging_index, found->path, length))
            continue;
        // Matching works without the trailing slash: "build/" has found->length 6 and is matched
        // with length 5. The directory branch below goes back to found->length.
        if (length && found->path[length - 1] == '/')
            length--;
        // An entry whose status cannot be read is passed over without a message and without
        // counting as an error.
        file_status st;
        if (win_stat_nofollow(found->path, &st))
            continue;
        int match = pattern_match_none;
        if (patterns) {
            match = ign_pathlist_best_match(patterns, found->path, length, 0, seen.data());
            // What no pattern names is never touched, directories included.
            if (match == pattern_match_none)
                continue;
        }
        if ((st.mode & file_type_mask) == file_type_directory) {
            tbuf_clear(&directory);
            tbuf_append(&directory, found->path, found->length);
            if (directory.data[directory.length - 1] != '/')
                tbuf_append_text(&directory, "/");
            const char *shown = quote_relative_path(directory.data, long(directory.length), &quoted, prefix);
            // A directory goes with -d or when a pattern names it exactly, so naming "build" is
            // enough without -d. Without patterns `match` stays at none and -d alone decides.
            bool remove = directories || match == pattern_match_exact;
            content_id nested_head;
            // A zero result means HEAD resolved inside the directory. The test comes before the
            // dry-run branch, so a dry run reports the same skips as a real one. After two -f the
            // flags are 0 and the lookup is not made.
            if (remove && (remove_flags & wt_remove_keep_repos) &&
                !ref_resolve_nested(directory.data, "HEAD", &nested_head)) {
                // A repository of its own stays unless -f was given twice.
                out_printf("%s repository %s\n", dry_run ? "Would skip" : "Skipping", shown);
                continue;
            }
            if (dry_run) {
                out_printf("%s %s\n", remove ? "Would remove" : "Would not remove", shown);
            } else if (remove) {
                if (!quiet)
                    out_printf("Removing %s\n", shown);
                // A failure is reported and counted, and the loop goes on with the next entry.
                if (wt_remove_tree(&directory, remove_flags)) {
                    report_warning("failed to remove %s: %s", shown, strerror(errno));
                    errors++;
                }
            } else {
                out_printf("Not removing %s\n", shown);
            }
            continue;
        }
        const char *shown = quote_relative_path(found->path, long(length), &quoted, prefix);
        if (dry_run) {
            out_printf("Would remove %s\n", shown);
            continue;
        }
        if (!quiet)
            out_printf("Removing %s\n", shown);
        // The check must come before the removal: a path below a linked directory would delete a
        // file somewhere else.
        if (wt_path_crosses_symlink(found->path, length)) {
            report_warning("failed to remove %s: a leading directory is a symbolic link", shown);
            errors++;
        } else if (win_remove_file(found->path)) {
            report_warning("failed to remove %s: %s", shown, strerror(errno));
            errors++;
        } else {
            wt_leading_path_forget(found->path, length);
        }
    }
    dir_scan_release(&scan);
    // The count is reduced to 0 or 1, so three failed removals still give status 1.
    return errors ? 1 : 0;
}
