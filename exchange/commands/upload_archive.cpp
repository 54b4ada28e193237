// The archive service: always refuses.
#include "exchange/commands/upload_archive.h"

#include <cerrno>

#include "base/report/report.h"
#include "exchange/pkt_line.h"
#include "platform/platform.h"

int archive_upload_command(int argc, const char **argv, const char *prefix)
{
    (void)argc;
    (void)argv;
    (void)prefix;
    int first[2];
    int second[2];
    // The second pair is tried only after the first succeeds, so the closing below touches only
    // descriptors that were really opened.
    bool have_first = win_pipe_pair(first) == 0;
    bool have_second = have_first && win_pipe_pair(second) == 0;
    // Taken before the closes and the packet, which may change errno; when both pairs open, ENOSYS
    // stands for the child that is not run.
    int error = have_second ? ENOSYS : errno;
    if (have_first) {
        compat_close_descriptor(first[0]);
        compat_close_descriptor(first[1]);
    }
    if (have_second) {
        compat_close_descriptor(second[0]);
        compat_close_descriptor(second[1]);
        pkt_write_fmt(1, "NACK unable to spawn subprocess\n");
    } else {
        pkt_write_fmt(1, "NACK unable to create pipes\n");
    }
    errno = error;
    fatal_errno_exit("cannot serve an archive");
}
