#include "exchange/ids/history_check.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/files/io.h"
#include "base/process/run_command.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "objects/store/object_store.h"

int ids_history_complete(const content_id *ids, size_t count)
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
    child.in = -1;
    child.flags |= child_no_stdout | child_no_stderr;
    if (proc_start(&child))
        return 0;
    bool written = io_write_full(child.in, input.data(), input.size()) >= 0;
    if (!written && errno != EPIPE && errno != EINVAL)
        report_error("failed to write to rev-list: %s", strerror(errno));
    close(child.in);
    return proc_wait(&child) == 0 && written;
}
