// Running the signing program's verification over a tag text.
#include "refs/tags/tag_verify.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "base/files/io.h"
#include "base/files/path.h"
#include "base/files/temp_file.h"
#include "base/output/output.h"
#include "base/process/run_command.h"
#include "base/report/report.h"
#include "platform/platform.h"
#include "refs/tags/tag_sign.h"
#include "refs/tags/tag_text.h"

namespace {

const char signature_pattern[] = "vok-tag-signature-XXXXXX";

} // namespace

int tag_verify_signature_external(const char *name, const char *text, size_t size, int verbose)
{
    size_t signed_length = tag_signed_length(text, size);
    // The signing program reads the block's armour and passes over what
    // follows it, so text there would show as part of a tag that verifies.
    if (!tag_signature_block_is_whole(text, size))
        return report_error("the tag '%s' has text after the end of its signature block, "
                            "which no signature covers",
                            name);

    char path[path_max_length + 1];
    int fd = temp_make_in_tmpdir(path, sizeof path, signature_pattern);
    if (fd < 0)
        return report_error("could not create the temporary file '%s': %s", path,
                            strerror(errno));
    // Only the signature block: the program is not to take anything of the
    // message (an armoured key in it, say) for the signature.
    if (io_write_full(fd, text + signed_length, size - signed_length) < 0) {
        int saved = errno;
        close(fd);
        io_unlink_reporting(path);
        return report_error("failed writing the temporary file '%s': %s", path,
                            strerror(saved));
    }
    if (close(fd)) {
        int saved = errno;
        io_unlink_reporting(path);
        return report_error("failed writing the temporary file '%s': %s", path,
                            strerror(saved));
    }

    if (verbose) {
        out_write(text, signed_length);
        out_flush();
    }

    const char *argv[] = {tag_signing_program(), "--verify", path, "-", nullptr};
    child_spec child;
    proc_spec_from_argv(&child, argv, 0);
    child.in = -1;
    if (proc_start(&child)) {
        io_unlink_reporting(path);
        return report_error("could not run the signing program %s", argv[0]);
    }
    // A program that stops reading early gives its verdict all the same.
    io_write_full(child.in, text, signed_length);
    close(child.in);
    int status = proc_wait(&child);
    io_unlink_reporting(path);
    return status;
}
