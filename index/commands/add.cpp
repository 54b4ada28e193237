// The staging command.
#include "index/commands/add.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/files/lock_file.h"
#include "base/locations/path_buffers.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/process/editor.h"
#include "base/process/run_command.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "diff/index_diff/index_diff.h"
#include "diff/interactive/interactive_staging.h"
#include "diff/queue/diff_queue.h"
#include "diff/settings/diff_settings.h"
#include "history/walk/walk.h"
#include "index/entry/entry_refresh.h"
#include "index/entry/entry_stage.h"
#include "index/file/index_lock.h"
#include "index/file/staging_index.h"
#include "index/worktree/dir_scan.h"
#include "index/worktree/leading_path.h"
#include "platform/platform.h"

namespace {

const char *const add_usage[] = {"vok add [<options>] [--] <path>...", nullptr};
const char ignore_errors_key[] = "add.ignoreerrors";
const char default_path[] = ".";
const char interactive_program[] = "interactive-staging";
const char separator_word[] = "--";
const char edit_patch_file[] = "ADD_EDIT.patch";

struct stage_options {
    int dry_run;
    int ignore_missing;
    int refresh_only;
    int verbose;
    int force;
    int patch;
    int interactive;
    int edit;
    int update;
    int all;
    int ignore_errors;
    int placeholder;
};

// Shared by the option table, the configuration callback and the steps of the command.
// stage_command resets it before either of the first two writes to it.
stage_options options;

// Takes its own key in any letter case and hands other keys to the default handler. The value
// lands in the field that --ignore-errors also sets, so the command line, parsed later, has the
// last word.
int stage_config(const char *key, const char *value, void *data)
{
    if (!strcasecmp(key, ignore_errors_key)) {
        options.ignore_errors = cfg_parse_bool(key, value);
        return 0;
    }
    return cfg_default_handler(key, value, data);
}

// What the diff callback reaches through its one void pointer: the staging flags on the way in,
// the number of failed paths on the way out.
struct tracked_data {
    int flags;
    int failures;
};

// Receives the queue of differences between the index and the working tree and brings the index in
// line, pair by pair. It changes the index in memory only; the caller holds the lock and writes
// the file.
void stage_tracked_cb(diff_queue *queue, diff_settings *, void *data)
{
    auto *tracked = static_cast<tracked_data *>(data);
    int flags = tracked->flags;
    // Only these three bits are passed on for the staging of a single path; the plain and
    // ignore-errors bits are acted on in this function.
    int stage_options_word = flags & (stage_flag_verbose | stage_flag_dry_run | stage_flag_placeholder);
    for (int i = 0; i < queue->count; i++) {
        diff_pair *pair = queue->items[i];
        const char *path = pair->one->path;
        switch (pair->status) {
        case 'U':
            if (!(flags & stage_flag_plain))
                break;
            [[fallthrough]];
        case 'M':
        case 'T':
            // A path that fails ends the program unless errors are ignored; then it is counted and
            // the loop goes on with the next pair.
            if (idx_stage_worktree_path(&default_staging_index, path, stage_options_word) < 0) {
                if (!(flags & stage_flag_ignore_errors))
                    fatal_exit("updating files failed");
                tracked->failures++;
            }
            break;
        case 'D':
            if (flags & stage_flag_plain)
                break;
            // A dry run keeps the entry in the index, yet prints the same line as a verbose
            // removal.
            if (!(flags & stage_flag_dry_run))
                idx_remove_path(&default_staging_index, path);
            if (flags & (stage_flag_verbose | stage_flag_dry_run))
                out_printf("remove '%s'\n", path);
            break;
        default:
            fatal_exit("unexpected diff status %c", pair->status);
        }
    }
}

// The path patterns made relative to the top; a pattern that passes
// through a symbolic link is refused, named as the user wrote it.
const char **stage_validate_patterns(int argc, const char **argv, const char *prefix)
{
    const char **patterns = repo_prefix_arg_list(prefix, argc, argv);
    if (!patterns)
        return nullptr;
    // The message relies on the prefixed list and argv running in parallel, with index i standing
    // for the same pattern in both.
    for (int i = 0; patterns[i]; i++)
        if (wt_path_crosses_symlink(patterns[i], strlen(patterns[i])))
            fatal_exit("'%s' is beyond a symbolic link", argv[i]);
    return patterns;
}

// The patterns and their texts, all made by stage_validate_patterns.
void free_patterns(const char **patterns)
{
    // Accepts null, which stage_validate_patterns gives when there is no list. The texts are freed
    // before the list, because the loop reads their addresses from it.
    for (const char **pattern = patterns; pattern && *pattern; pattern++)
        free(const_cast<char *>(*pattern));
    free(patterns);
}

// Marks the patterns that match a tracked path, so that a pattern naming only files already in the
// index is not reported later as matching nothing. Both patterns and seen must hold count items;
// when all are marked already, the walk over the index is skipped.
void stage_mark_seen_from_index(const char *const *patterns, int count, unsigned char *seen)
{
    bool all_seen = true;
    for (int i = 0; i < count; i++)
        if (!seen[i])
            all_seen = false;
    if (all_seen)
        return;
    staging_index *index = &default_staging_index;
    for (uint32_t i = 0; i < index->count; i++) {
        const staged_entry *entry = index->entries[i];
        // Called for the marks it leaves in seen; whether this entry matched does not matter here.
        ign_pathlist_best_match(patterns, entry->path, idx_entry_path_length(entry), 0, seen);
    }
}

// Writes the unstaged changes as a patch, lets the user edit it, and applies the result to the
// index alone, so the working tree keeps its content. A failure after the patch is written ends
// the program before the removal near the end, which leaves the patch file with the user's edits
// in place.
int edit_mode(int argc, const char **argv, const char *prefix)
{
    const char *patch_path = path_in_repo("%s", edit_patch_file);
    // Kept in a string of its own, because the name is needed until the end, after many other
    // calls.
    std::string patch_file = patch_path;
    cfg_read_all(diff_config_plumbing_keys, nullptr);
    if (idx_load(&default_staging_index) < 0)
        fatal_exit("could not read the index");
    static walk_state walk;
    walk_init(&walk, prefix);
    walk.diff_options.context_lines = 7;
    walk_parse_args(argc, argv, &walk, nullptr);
    walk.diff_options.output_format = diff_output_patch;
    FILE *out = win_open_stream(patch_file.c_str(), "w");
    if (!out)
        fatal_exit("could not open '%s' for writing: %s", patch_file.c_str(), strerror(errno));
    walk.diff_options.out = out;
    walk.diff_options.close_out = 1;
    idiff_choices choices{walk.path_limits, false, false, 0, false};
    if (idiff_worktree_index_run(&walk.diff_options, &choices, 0))
        fatal_exit("could not write the patch");
    // The stream has to be closed before the editor opens the file, or text still held in the
    // stream's buffer would be missing from the patch.
    diff_settings_close_output(&walk.diff_options);
    if (editor_edit_file(patch_file.c_str(), nullptr, nullptr) < 0)
        fatal_exit("the editor failed");
    file_status st;
    if (win_stat_follow(patch_file.c_str(), &st) < 0)
        fatal_exit("could not stat '%s': %s", patch_file.c_str(), strerror(errno));
    // The file is empty when there were no changes or when the user deleted them all; in both
    // cases there is nothing to hand to apply.
    if (!st.size)
        fatal_exit("empty patch: nothing applied");
    // Edits by hand leave the line counts in the hunk headers stale, so --recount has apply work
    // them out anew. --cached limits the effect to the index.
    const char *apply[] = {"apply", "--recount", "--cached", patch_file.c_str(), nullptr};
    if (proc_run_argv(apply, run_own_command))
        fatal_exit("could not apply '%s'", patch_file.c_str());
    win_remove_file(patch_file.c_str());
    walk_release(&walk);
    return 0;
}

} // namespace

// Runs the diff of the working tree against the index with stage_tracked_cb as its output
// function, so differences are staged where they would otherwise be printed. The index must be
// loaded before the call, and writing it afterwards is left to the caller.
int stage_tracked_changes(const char *prefix, const char **patterns, int flags)
{
    (void)prefix;
    tracked_data data{flags, 0};
    diff_settings settings;
    diff_settings_init(&settings);
    settings.output_format = diff_output_callback;
    settings.format_fn = stage_tracked_cb;
    settings.format_data = &data;
    idiff_choices choices{patterns, false, false, 0, false};
    idiff_worktree_index_run(&settings, &choices, idiff_racy_is_dirty);
    return data.failures ? 1 : 0;
}

// Builds the argument list from the parts that are given. With mode m, revision r and pattern p
// the words are interactive-staging, m, r, --, p and a closing null; without mode and revision
// they are interactive-staging, --, p and the null.
int stage_run_interactive_program(const char *revision, const char *mode, const char **patterns)
{
    std::vector<const char *> words{interactive_program};
    if (mode)
        words.push_back(mode);
    if (revision)
        words.push_back(revision);
    // Marks what follows as paths, so that a pattern starting with a dash or spelled like a
    // revision is not misread.
    words.push_back(separator_word);
    for (const char **pattern = patterns; pattern && *pattern; pattern++)
        words.push_back(*pattern);
    words.push_back(nullptr);
    return proc_run_argv(words.data(), run_own_command);
}

// Without arguments the pattern list stays null and no path follows the separator word. The
// options must have been parsed before, since the choice of patch mode is read from them.
int stage_interactive(int argc, const char **argv, const char *prefix)
{
    const char **patterns = nullptr;
    if (argc) {
        patterns = stage_validate_patterns(argc, argv, prefix);
        if (!patterns)
            return -1;
    }
    int status = stage_run_interactive_program(
        nullptr, options.patch ? interactive_stage_word : nullptr, patterns);
    free_patterns(patterns);
    return status;
}

// Goes through options, lock, patterns, index, scan for new files, tracked changes, new files and
// the final write, in that order. Changes to the index live in memory until the lock is committed,
// so a fatal exit on the way leaves the index file as it was.
int stage_command(int argc, const char **argv, const char *prefix)
{
    options = stage_options{};
    cfg_read_all(stage_config, nullptr);
    const opt_desc table[] = {
        opt_entry_bool('n', "dry-run", &options.dry_run, "dry run"),
        opt_entry_bool('v', "verbose", &options.verbose, "be verbose"),
        opt_entry_bool('i', "interactive", &options.interactive, "interactive picking"),
        opt_entry_bool('p', "patch", &options.patch, "select hunks interactively"),
        opt_entry_bool('e', "edit", &options.edit, "edit current diff and apply"),
        opt_entry_bool('f', "force", &options.force, "allow adding otherwise ignored files"),
        opt_entry_bool('u', "update", &options.update, "update tracked files"),
        opt_entry_bool('N', "intent-to-add", &options.placeholder,
                       "record only the fact that the path will be added later"),
        opt_entry_bool('A', "all", &options.all, "add changes from all tracked and untracked files"),
        opt_entry_bool(0, "refresh", &options.refresh_only,
                       "don't add, only refresh the index"),
        opt_entry_bool(0, "ignore-errors", &options.ignore_errors,
                       "just skip files which cannot be added because of errors"),
        opt_entry_bool(0, "ignore-missing", &options.ignore_missing,
                       "check if - even missing - files are ignored in dry run"),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, prefix, table, add_usage, opt_parse_keep_command);

    if (options.patch)
        options.interactive = 1;
    // The command word is still argv[0] and is skipped. The mask keeps the status within one byte,
    // so the -1 for refused patterns becomes 255.
    if (options.interactive)
        exit(stage_interactive(argc - 1, argv + 1, prefix) & 0xff);
    if (options.edit)
        return edit_mode(argc, argv, prefix);
    if (options.update && options.all)
        fatal_exit("-u and -A cannot be used together");
    if (options.ignore_missing && !options.dry_run)
        fatal_exit("--ignore-missing can only be used with --dry-run");

    // Drops the command word, which edit mode above still receives.
    argc--;
    argv++;
    const char *default_list[] = {default_path, nullptr};
    // Without paths, -u and -A work on '.', which is joined with prefix like a path the user
    // typed.
    if ((options.update || options.all) && !argc) {
        argc = 1;
        argv = default_list;
    }
    bool plain = !options.update && !options.all;
    // -u is about tracked files only and a refresh adds nothing, so neither looks for new files.
    bool scan_new = (options.all || plain) && !options.refresh_only;

    static lock_record lock;
    // Taken before the index is read, so that no other writer can change the file between this
    // read and the write at the end.
    int fd = lock_take_index(&lock, 1);
    int flags = (options.verbose ? stage_flag_verbose : 0) |
                (options.dry_run ? stage_flag_dry_run : 0) |
                (options.ignore_errors ? stage_flag_ignore_errors : 0) |
                (plain ? stage_flag_plain : 0) |
                (options.placeholder ? stage_flag_placeholder : 0);

    if (plain && !argc && !options.refresh_only) {
        con_print_stream(stderr, "Nothing specified, nothing added.\n");
        con_print_stream(stderr, "Maybe you wanted to say 'vok add .'?\n");
        lock_rollback(&lock);
        return 0;
    }

    const char **patterns = stage_validate_patterns(argc, argv, prefix);
    staging_index *index = &default_staging_index;
    if (idx_load(index) < 0)
        fatal_exit("index file corrupt");
    // The list can be null when no paths were given, as with a bare --refresh; the count is then 0
    // and the loops over patterns do nothing.
    int pattern_count = 0;
    for (const char **pattern = patterns; pattern && *pattern; pattern++)
        pattern_count++;

    // Patterns inside a nested repository are refused; one naming the link
    // with a '/' after it stands for the link.
    for (int i = 0; i < pattern_count; i++) {
        size_t length = strlen(patterns[i]);
        for (uint32_t j = 0; j < index->count; j++) {
            const staged_entry *entry = index->entries[j];
            if ((entry->mode & 0170000) != 0160000)
                continue;
            size_t link_length = idx_entry_path_length(entry);
            // The pattern must be longer than the link's path, begin with it and go on with '/'.
            // For a link at lib, the pattern lib2/x fails the slash test, lib/ is cut to lib, and
            // lib/x ends the command.
            if (length <= link_length || strncmp(patterns[i], entry->path, link_length) ||
                patterns[i][link_length] != '/')
                continue;
            if (length == link_length + 1) {
                // A copy is needed because free_patterns frees the texts in the list, and the path
                // of the index entry must not be freed with them.
                char *cut = mem_dup_bytes(entry->path, link_length);
                free(const_cast<char *>(patterns[i]));
                patterns[i] = cut;
                continue;
            }
            fatal_exit("'%s' is in a nested repository at '%s'", patterns[i], entry->path);
        }
    }

    dir_scan scan;
    std::vector<unsigned char> seen(static_cast<size_t>(pattern_count), 0);
    std::vector<std::string> found;
    if (scan_new) {
        // With --force the ignore rules are not loaded and ignored paths are not collected, so the
        // scan leaves nothing for the refusal further down.
        if (!options.force) {
            scan.flags |= scan_collect_ignored;
            ign_add_standard_sources(&scan);
        }
        size_t common = ign_scan_worktree(&scan, patterns);
        for (size_t i = 0; i < scan.count; i++) {
            scan_entry *entry = scan.entries[i];
            // The match also marks the pattern in seen, which the check for patterns without a
            // file reads later.
            if (!patterns || ign_pathlist_best_match(patterns, entry->path, entry->length, common,
                                                     seen.data()))
                found.emplace_back(entry->path, entry->length);
        }
        if (patterns)
            stage_mark_seen_from_index(patterns, pattern_count, seen.data());
    }

    if (options.refresh_only) {
        int refresh_flags = options.verbose ? idx_refresh_all_short : idx_refresh_all_quiet;
        // No scan has run in this mode, so seen is filled by the refresh itself. A pattern that
        // matched no entry is fatal before the index is written.
        idx_refresh_all(index, refresh_flags, patterns, seen.data(), "Unstaged changes after refreshing the index:");
        for (int i = 0; i < pattern_count; i++)
            if (!seen[i])
                fatal_exit("pathspec '%s' did not match any files", patterns[i]);
        if (index->changed) {
            if (idx_write_fd(index, fd) || lock_commit_index(&lock))
                fatal_exit("unable to write new index file");
        } else {
            lock_rollback(&lock);
        }
        dir_scan_release(&scan);
        free_patterns(patterns);
        return 0;
    }

    if (patterns && !scan_new)
        stage_mark_seen_from_index(patterns, pattern_count, seen.data());
    // A pattern passes when it matched something, is empty, or names something that exists. An
    // existing ignored file therefore gets through here and can still meet the refusal below,
    // while a mistyped name ends the command.
    for (int i = 0; i < pattern_count; i++) {
        if (seen[i] || !*patterns[i])
            continue;
        file_status st;
        if (win_stat_nofollow(patterns[i], &st) == 0)
            continue;
        if (!options.ignore_missing)
            fatal_exit("pathspec '%s' did not match any files", patterns[i]);
        int kind = 0;
        // A path that does not exist but would be ignored joins the ignored list, so a dry run
        // answers as if the file were there.
        if (ign_path_is_excluded(&scan, patterns[i], &kind))
            wt_scan_add_ignored(&scan, patterns[i], strlen(patterns[i]));
    }

    // Covers files already in the index; the new ones collected in found follow below.
    int failed = stage_tracked_changes(prefix, patterns, flags);

    if (scan_new) {
        // Ignored paths stop the whole command. Tracked changes staged in memory just above are
        // dropped with it, since the index has not been written yet.
        if (scan.ignored_count) {
            con_print_stream(stderr, "The following paths are ignored by one of your ignore files:\n");
            for (size_t i = 0; i < scan.ignored_count; i++)
                con_print_stream(stderr, "%s\n", scan.ignored[i]->path);
            con_print_stream(stderr, "Use -f if you really want to add them.\n");
            fatal_exit("no files added");
        }
        // The ignore-errors bit is left out because a failed path is dealt with in this loop.
        int stage_word = flags & (stage_flag_verbose | stage_flag_dry_run | stage_flag_placeholder);
        for (const std::string &path : found) {
            if (idx_stage_worktree_path(index, path.c_str(), stage_word) < 0) {
                if (!options.ignore_errors)
                    fatal_exit("adding files failed");
                failed = 1;
            }
        }
    }
    dir_scan_release(&scan);

    // An unchanged index is not rewritten; giving the lock back leaves the old file in place.
    if (index->changed) {
        if (idx_write_fd(index, fd) || lock_commit_index(&lock))
            fatal_exit("unable to write new index file");
    } else {
        lock_rollback(&lock);
    }
    free_patterns(patterns);
    return failed;
}
