/*
 * Answers the completeness question by feeding the ids to a rev-list child and reading its exit
 * status. The ids are checked against the store first, so a missing one ends the call before a
 * process is started.
 */
#include "exchange/ids/history_check.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/files/io.h"
#include "base/locations/repo_locations.h"
#include "base/process/run_command.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "objects/store/object_store.h"

int ids_history_complete(const content_id *ids, size_t count)
{
    return ids_history_complete_with_grafts(ids, count, nullptr);
}

int ids_history_complete_with_grafts(const content_id *ids, size_t count, const char *graft_file)
{
    std::string input;
    for (size_t i = 0; i < count; i++) {
        if (!odb_has_object(ids[i]))
            return 0;
        input += hex_from_content_id(ids[i]);
        input += '\n';
    }
    const char *argv[] = {"rev-list", "--objects", "--stdin", "--not", "--all", "--quiet",
                          nullptr};
    child_spec child;
    proc_spec_from_argv(&child, argv, run_own_command);
    // Asks proc_start for a pipe; afterwards child.in is the end to write the ids to.
    child.in = -1;
    child.flags |= child_no_stdout | child_no_stderr;
    std::string graft_setting =
        std::string(graft_file_variable) + "=" + (graft_file ? graft_file : "");
    const char *environment[] = {graft_setting.c_str(), nullptr};
    if (graft_file)
        child.environment_changes = environment;
    if (proc_start(&child))
        return 0;
    bool written = io_write_full(child.in, input.data(), input.size()) >= 0;
    // A child that stopped reading early is not reported here, but the result is still 0.
    if (!written && errno != EPIPE && errno != EINVAL)
        report_error("failed to write to rev-list: %s", strerror(errno));
    // rev-list reads ids until its input ends, so waiting before this close would block both
    // sides.
    close(child.in);
    // The wait comes first in the condition so that the child is collected even after a failed
    // write.
    return proc_wait(&child) == 0 && written;
}
