// The archive command.
#include "exchange/commands/archive.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/options/options.h"
#include "base/report/report.h"
#include "exchange/archive/archive.h"
#include "exchange/archive/archive_output.h"
#include "platform/platform.h"

namespace {

// An output file with this extension (any letter case) chooses the format
// that the inserted option names.
const char zip_extension[] = "zip";
const char zip_format_option[] = "--format=zip";
// The service the remote repository runs for an archive.
const char default_remote_program[] = "vok-upload-archive";

bool extension_is(const char *name, const char *extension)
{
    const char *dot = strrchr(name, '.');
    if (!dot)
        return false;
    const char *text = dot + 1;
    size_t i = 0;
    for (; text[i] && extension[i]; i++) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != extension[i])
            return false;
    }
    return !text[i] && !extension[i];
}

int archive_fetch_remote(const char *remote)
{
    report_error("archives from a remote repository ('%s') are not available yet", remote);
    return 1;
}

char stderr_buffer[512];

} // namespace

int archive_command(int argc, const char **argv, const char *prefix)
{
    const char *output = nullptr;
    const char *remote = nullptr;
    const char *exec = default_remote_program;
    const opt_desc options[] = {
        opt_entry_text('o', "output", &output, "file", "write the archive to this file"),
        opt_entry_text(0, "remote", &remote, "repo",
                       "retrieve the archive from remote repository <repo>"),
        opt_entry_text(0, "exec", &exec, "command", "path to the remote archive service program"),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, prefix, options, archive_usage,
                          opt_parse_keep_dashdash | opt_parse_keep_unknown |
                              opt_parse_keep_command | opt_parse_no_help);

    std::vector<const char *> words(argv, argv + argc);
    int fd = -1;
    if (output) {
        fd = win_open_path(output, O_WRONLY | O_CREAT | O_TRUNC | compat_open_binary, 0666);
        if (fd < 0)
            fatal_errno_exit("cannot create archive file '%s'", output);
        if (extension_is(output, zip_extension))
            words.insert(words.begin() + 1, zip_format_option);
    }
    words.push_back(nullptr);

    if (remote)
        return archive_fetch_remote(remote);

    setvbuf(stderr, stderr_buffer, _IOLBF, sizeof stderr_buffer);
    if (fd >= 0)
        archive_output_set_fd(fd);
    int result = archive_write_local(static_cast<int>(words.size() - 1), words.data(), prefix, 1);
    if (fd >= 0) {
        archive_output_set_fd(1);
        if (compat_close_descriptor(fd))
            fatal_errno_exit("cannot write archive file '%s'", output);
    }
    return result;
}
