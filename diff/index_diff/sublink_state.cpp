/*
 * Runs the status command as a child process inside a nested repository and folds its lines into
 * two bits, one for untracked and one for modified content. A path without a repository directory
 * gives 0 and starts no child, while a child that fails ends the program.
 */
#include "diff/index_diff/sublink_state.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/files/real_path.h"
#include "base/locations/repo_locations.h"
#include "base/process/run_command.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "objects/store/local_env.h"
#include "platform/platform.h"
#include <unistd.h>

namespace {

const char status_word[] = "status";
const char machine_format_option[] = "--porcelain";
const char no_untracked_option[] = "--untracked-files=no";
const char untracked_mark[] = "??";

} // namespace

unsigned sublink_worktree_dirty(const char *path, bool ignore_untracked)
{
    std::string repo_dir = std::string(path) + "/" + repo_dir_default_name;
    char *linked = repo_read_link_file(repo_dir.c_str());
    if (linked) {
        repo_dir = linked;
        free(linked);
    }
    if (!path_is_directory(repo_dir.c_str()))
        return 0;

    // When untracked files count, the null in the third place ends the argument list early.
    const char *argv[] = {status_word, machine_format_option,
                          ignore_untracked ? no_untracked_option : nullptr, nullptr};
    child_spec child{};
    child.argv = argv;
    child.in = 0;
    child.out = -1;
    child.err = 0;
    child.directory = path;
    child.environment_changes = local_env_names;
    child.flags = child_no_stdin | child_own_command;
    if (proc_start(&child) < 0)
        fatal_exit("could not run status in nested repository '%s'", path);

    text_buf output;
    tbuf_scope release(output);
    tbuf_setup(&output, 1024);
    // The output is read to its end before the wait; a child blocked on a full pipe would
    // otherwise never exit.
    long got = tbuf_read_fd(&output, child.out, 1024);
    close(child.out);
    if (proc_wait(&child) != 0 || got < 0)
        fatal_exit("status failed in nested repository '%s'", path);

    unsigned state = 0;
    const char *at = output.data;
    const char *end = output.data + output.length;
    // More than two bytes must remain, so the two-byte mark can be compared within the buffer.
    while (end - at > 2) {
        if (!strncmp(at, untracked_mark, 2)) {
            state |= sublink_untracked_content;
        } else {
            state |= sublink_modified_content;
            // Untracked files were not asked for, so no later line can add another bit.
            if (ignore_untracked)
                break;
        }
        if (state == (sublink_untracked_content | sublink_modified_content))
            break;
        const char *newline = static_cast<const char *>(memchr(at, '\n', end - at));
        if (!newline)
            break;
        at = newline + 1;
    }
    return state;
}
