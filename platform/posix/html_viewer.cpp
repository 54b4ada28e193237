// The documentation viewer on POSIX: the desktop's opener program shows the
// page in whatever the user has chosen for HTML files.
#include <cerrno>
#include <cstring>

#include "base/report/report.h"
#include "platform/platform.h"

namespace {

const char opener_program[] = "xdg-open";

} // namespace

void win_open_html_in_viewer(const char *page_path)
{
    const char *argv[] = {opener_program, page_path, nullptr};
    int process = win_spawn_program(opener_program, argv, nullptr, nullptr, 0, 1, 2);
    if (process < 0)
        fatal_errno_exit("cannot show %s: no HTML viewer (%s)", page_path, opener_program);
    int exit_code = 0, signal_number = 0;
    int waited;
    do
        waited = win_wait_process(process, &exit_code, &signal_number);
    while (waited < 0 && errno == EINTR);
    if (waited < 0 || signal_number || exit_code == 127)
        fatal_exit("cannot show %s: no HTML viewer (%s)", page_path, opener_program);
}
