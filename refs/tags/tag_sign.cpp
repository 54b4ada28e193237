// Running the signing program over a tag text.
#include "refs/tags/tag_sign.h"

#include <cstring>
#include <unistd.h>

#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/files/io.h"
#include "base/process/run_command.h"
#include "base/report/report.h"
#include "refs/tags/tag_text.h"

const char *tag_signing_program_cfg;
const char *tag_signing_key_cfg;

namespace {

const char default_program[] = "gpg";
const char program_key[] = "gpg.program";
const char signing_key_key[] = "user.signingkey";

} // namespace

const char *tag_signing_program()
{
    return tag_signing_program_cfg ? tag_signing_program_cfg : default_program;
}

void tag_set_signing_key(const char *key)
{
    // A key of exactly 999 bytes passes. The check comes before the setting is replaced, and the
    // report shows just the first 50 bytes.
    if (strlen(key) > tag_signing_key_limit)
        fatal_exit("the signing key is too long: %.*s...", 50, key);
    settings_set_text(&tag_signing_key_cfg, key);
}

int tag_signing_config(const char *key, const char *value, void *data)
{
    if (!strcmp(key, signing_key_key)) {
        if (!value)
            return report_error("missing value for '%s'", key);
        tag_set_signing_key(value);
        return 0;
    }
    if (!strcmp(key, program_key)) {
        // An empty program name is refused along with a missing one, since tag_signing_program
        // falls back to the default only on null.
        if (!value || !*value)
            return report_error("missing value for '%s'", key);
        settings_set_text(&tag_signing_program_cfg, value);
        return 0;
    }
    return cfg_default_handler(key, value, data);
}

int tag_sign_buffer(text_buf *buffer, const char *key)
{
    // What is stored must be what was signed: the text loses its carriage
    // returns before the program sees it.
    tag_strip_carriage_returns(buffer, 0);
    // Taken after the stripping, which may shorten the text; from here on it marks where the text
    // ends and the signature begins.
    size_t text_length = buffer->length;

    // The key is an argument of its own, so spaces in a name and e-mail need no quoting.
    const char *argv[] = {tag_signing_program(), "--detach-sign", "--armor", "--local-user",
                          key, nullptr};
    child_spec child;
    proc_spec_from_argv(&child, argv, 0);
    // Asks for a pipe in each direction; once started, the fields hold this side's ends.
    child.in = -1;
    child.out = -1;
    if (proc_start(&child))
        return report_error("could not run the signing program %s", argv[0]);
    if (io_write_full(child.in, buffer->data, text_length) < 0) {
        close(child.in);
        close(child.out);
        proc_wait(&child);
        return report_error("the signing program %s did not accept the data", argv[0]);
    }
    // The program sees the end of its input only when this end closes; reading first could leave
    // both sides waiting for each other.
    close(child.in);
    long read = tbuf_read_fd(buffer, child.out, 1024);
    close(child.out);
    int status = proc_wait(&child);
    // An exit status of 0 with no output counts as a failure too. Cutting back to text_length
    // drops any partial signature.
    if (read < 0 || status || buffer->length == text_length) {
        tbuf_set_length(buffer, text_length);
        return report_error("the signing program %s failed to sign the data", argv[0]);
    }
    // Starts at the signature, as the text was stripped before signing.
    tag_strip_carriage_returns(buffer, text_length);
    return 0;
}
