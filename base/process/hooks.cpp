/*
 * Finds a hook by name in the repository's hook directory and runs it through proc_run.
 * existing_hook serves both entry points, so they agree on what exists; proc_run_hook then checks
 * that the file can be executed, gathers its variable arguments into a null-terminated vector and
 * adds the index variable when asked.
 */
#include "base/process/hooks.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/files/path.h"
#include "base/locations/path_buffers.h"
#include "base/locations/repo_locations.h"
#include "base/process/run_command.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "platform/platform.h"

const char hook_dir_name[] = "hooks";

namespace {

// The path of the named hook (a buffer of path_in_repo), or null when there
// is no such file.
const char *existing_hook(const char *name)
{
    const char *path = path_in_repo("%s/%s", hook_dir_name, name);
    if (path == path_bad_text || !strcmp(path, path_bad_text))
        fatal_exit("the path of the hook '%s' is too long", name);
    file_status st;
    // Any stat failure, not only a missing file, counts as no hook.
    return win_stat_follow(path, &st) ? nullptr : path;
}

} // namespace

int proc_hook_exists(const char *name)
{
    return existing_hook(name) != nullptr;
}

int proc_run_hook(const char *index_file, const char *name, ...)
{
    const char *path = existing_hook(name);
    if (!path)
        return 0;
    if (!compat_file_is_executable(path)) {
        report_warning("the hook '%s' was skipped: it is not executable", path);
        return 0;
    }

    // path lies in a buffer of path_in_repo; this copy keeps argv[0] valid until proc_run returns.
    std::string hook_path = path;
    std::vector<const char *> argv = {hook_path.c_str()};
    va_list args;
    va_start(args, name);
    // The null that ends the caller's list is the only stop, so every call must pass one.
    for (const char *word = va_arg(args, const char *); word; word = va_arg(args, const char *))
        argv.push_back(word);
    va_end(args);
    argv.push_back(nullptr);

    child_spec child;
    proc_spec_from_argv(&child, argv.data(), run_no_stdin | run_stdout_to_stderr);
    text_buf index_entry;
    tbuf_scope release(index_entry);
    // The second slot stays null and ends the list.
    const char *changes[2] = {nullptr, nullptr};
    if (index_file) {
        // The whole path or nothing: a hook given a cut path would work on
        // the wrong index.
        if (strlen(index_file) > path_max_length)
            fatal_exit("the index path for the hook '%s' is too long: %s", name, index_file);
        tbuf_printf(&index_entry, "%s=%s", index_file_variable, index_file);
        changes[0] = index_entry.data;
        child.environment_changes = changes;
    }
    return proc_run(&child);
}
