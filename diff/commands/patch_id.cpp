// The patch-id command.
#include "diff/commands/patch_id.h"

#include <cstdio>

#include "base/report/report.h"
#include "diff/mail/patch_stream_id.h"

// Insists that argc is 1, so patches can come only from stdin, and leaves the work to
// pstream_print_ids.
int patchid_stream_command(int argc, const char **argv, const char *prefix)
{
    (void)argv;
    (void)prefix;
    if (argc != 1)
        usage_exit("vok patch-id < patch");
    pstream_print_ids(stdin, stdout);
    return 0;
}
