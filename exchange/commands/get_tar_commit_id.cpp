// The command that prints the commit id a tar archive records.
#include "exchange/commands/get_tar_commit_id.h"

#include "base/files/io.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "exchange/archive/tar_format.h"

namespace {

const char *const tar_commit_id_usage[] = {
    "vok get-tar-commit-id < <tar-file>",
    nullptr,
};

// The 40 hex digits and the line feed.
constexpr size_t printed_length = 41;

} // namespace

int tar_commit_id_command(int argc, const char **argv, const char *prefix)
{
    (void)argv;
    (void)prefix;
    if (argc != 1) {
        const opt_desc none[] = {opt_entry_end()};
        opt_usage_exit(tar_commit_id_usage, none);
    }
    // Exactly the two blocks that tar_recorded_commit_id looks at; the rest of the archive stays
    // unread.
    unsigned char blocks[2 * tar_block_size];
    long got = io_read_full(0, blocks, sizeof blocks);
    // The error test comes before the cast to size_t, which would turn a negative result into a
    // huge length. A short archive is then reported on its own.
    if (got < 0)
        fatal_errno_exit("cannot read the archive");
    if (static_cast<size_t>(got) != sizeof blocks)
        fatal_exit("the archive is shorter than two blocks");
    const char *id = tar_recorded_commit_id(blocks);
    if (!id)
        return 1;
    // Written by length rather than up to a null, so the line feed after the digits goes out as
    // the end of the line.
    out_write(id, printed_length);
    return 0;
}
