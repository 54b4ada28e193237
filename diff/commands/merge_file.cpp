/*
 * Merges two changed files over their common original, line by line, and reports the outcome as an
 * exit status. The options are parsed into one parameter block, on top of the configured conflict
 * style, and the three files are then read into memory, where an unreadable or binary one rules
 * out the merge. A merge that completes is written out even with conflicts in it, either to
 * standard output or over the first file through a lock file. Once reading has begun, all outcomes
 * run through one status variable to a shared cleanup at the end.
 */
#include "diff/commands/merge_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/config/config.h"
#include "base/files/io.h"
#include "base/files/lock_file.h"
#include "base/files/path.h"
#include "base/locations/repo_locations.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "diff/glue/ldiff.h"
#include "diff/merge/text_merge.h"
#include "platform/platform.h"

namespace {

const char *const merge_file_usage[] = {
    "vok merge-file [<options>] [-L <name1> [-L <orig> [-L <name2>]]] <file1> <orig-file> "
    "<file2>",
    nullptr};

// Exit statuses.
constexpr int status_clean = 0;
// One status for any number of conflicts: the count from the merge is not passed on, so 1 conflict
// and 300 both give 1.
constexpr int status_conflicts = 1;
constexpr int status_trouble = 2;

// The labels given with -L, in the order first file, original, second file. count is how many were
// given; a slot still null after parsing is filled from the command line.
struct label_list {
    const char *names[3];
    int count;
};

int merge_opt_label(const opt_desc *option, const char *argument, int unset)
{
    // The option table stores the address of the label list as the option's value, which is how
    // this callback reaches it without a global.
    auto *labels = static_cast<label_list *>(option->value);
    if (unset || !argument)
        return opt_report_error(option, "takes a name", 0);
    // This check keeps the store below inside names[3]: with count at 3 the next index would be
    // past the end.
    if (labels->count >= 3)
        return report_error("too many labels: '%s' would be the fourth", argument);
    labels->names[labels->count++] = argument;
    return 0;
}

// Writes the merged text over path through its lock file, so that the file
// is either replaced whole or left as it was.
int write_over(const char *path, const mem_file *text)
{
    static lock_record lock;
    int fd = lock_take_file(&lock, path, 0);
    if (fd < 0)
        return lock_fail_error(path, errno);
    if (io_write_full(fd, text->data, text->size) < 0) {
        // Saved before the rollback, whose own system calls may change errno and so the reason
        // reported.
        int error = errno;
        lock_rollback(&lock);
        return report_error("could not write '%s': %s", path, strerror(error));
    }
    // Closing comes first and the commit runs only if it succeeded, so a write error that shows up
    // at close still leaves the old file in place.
    if (lock_close_fd(&lock) || lock_commit(&lock)) {
        int error = errno;
        lock_rollback(&lock);
        return report_error("could not write '%s': %s", path, strerror(error));
    }
    return 0;
}

} // namespace

int file_merge_command(int argc, const char **argv, const char *prefix)
{
    tmerge_params params{};
    params.level = 3;
    int to_stdout = 0, quiet = 0;
    label_list labels{{nullptr, nullptr, nullptr}, 0};
    // Inside a repository its conflict style is the default.
    if (repo_dir_known())
        cfg_read_all(ldiff_conflict_style_config, nullptr);
    // Taken after the configuration is read and before the options are parsed, so that --diff3 can
    // override the configured style.
    params.style = conflict_style;

    const opt_desc options[] = {
        opt_entry_bool('p', "stdout", &to_stdout, "send the result to standard output"),
        opt_entry_set_int(0, "diff3", &params.style, "show the common version in conflicts",
                          tmerge_style_with_base),
        opt_entry_set_int(0, "ours", &params.favour, "settle conflicts with our lines",
                          tmerge_favour_ours),
        opt_entry_set_int(0, "theirs", &params.favour, "settle conflicts with their lines",
                          tmerge_favour_theirs),
        opt_entry_set_int(0, "union", &params.favour, "settle conflicts with both sides' lines",
                          tmerge_favour_union),
        opt_entry_integer(0, "marker-size", &params.marker_size, "n",
                          "use this many characters in conflict markers"),
        opt_entry_bool('q', "quiet", &quiet, "do not warn about conflicts"),
        opt_entry_callback('L', nullptr, &labels, "name", "label for a file (up to three)",
                           merge_opt_label),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, prefix, options, merge_file_usage, 0);
    if (argc != 3)
        opt_usage_exit(merge_file_usage, options);
    if (params.marker_size < 0)
        usage_exit_fmt("the marker size must not be negative: %d", params.marker_size);

    // From here on standard error goes to the null device, so --quiet hides the messages about
    // unreadable files and failed writes as well as conflicts; the exit status still tells them
    // apart.
    if (quiet && !freopen(compat_null_device, "w", stderr))
        return report_error("could not redirect standard error: %s", strerror(errno)),
               status_trouble;

    size_t prefix_length = prefix ? strlen(prefix) : 0;
    // Zeroed, so that the cleanup can tell by a null data pointer which files were never read.
    mem_file files[3] = {};
    const char *names[3];
    int status = status_clean;
    for (int i = 0; i < 3; i++) {
        // Done for all three files even after a failure, because the cleanup frees every name;
        // only the reading below is skipped.
        names[i] = mem_dup_text(path_prefix_name(prefix, prefix_length, argv[i]));
        // The default label is the name as typed, without the prefix. With -L mine a b c the
        // labels become mine, b and c.
        if (!labels.names[i])
            labels.names[i] = argv[i];
        if (status != status_clean)
            continue;
        if (ldiff_read_file(&files[i], names[i]) < 0)
            status = status_trouble;
        else if (ldiff_is_binary(files[i].data, files[i].size))
            status = (report_error("cannot merge binary file '%s'", argv[i]), status_trouble);
    }

    if (status == status_clean) {
        params.our_label = labels.names[0];
        params.ancestor_label = labels.names[1];
        params.their_label = labels.names[2];
        mem_file result{nullptr, 0};
        // The original, files[1], goes first, then our side and theirs. The result is negative on
        // failure, 0 when clean and otherwise positive for conflicts.
        int conflicts = tmerge_texts(&files[1], &files[0], &files[2], &params, &result);
        if (conflicts < 0) {
            status = (report_error("the merge of '%s' failed", argv[0]), status_trouble);
        } else {
            int written = 0;
            if (to_stdout)
                out_write(result.data, result.size);
            else
                written = write_over(names[0], &result);
            // A failed write outranks conflicts: the caller must not take status 1 to mean that
            // the marked-up text is in place.
            if (written < 0)
                status = status_trouble;
            else if (conflicts > 0)
                status = status_conflicts;
        }
        tmerge_free_result(&result);
    }
    for (int i = 0; i < 3; i++) {
        if (files[i].data)
            ldiff_free_buffer(&files[i]);
        free(const_cast<char *>(names[i]));
    }
    return status;
}
