// The archive command.
#include "exchange/commands/archive.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/files/io.h"
#include "base/options/options.h"
#include "base/text/text_buf.h"
#include "base/report/report.h"
#include "exchange/archive/archive.h"
#include "exchange/archive/archive_output.h"
#include "exchange/connect/connection.h"
#include "exchange/pkt_line.h"
#include "exchange/remote/remote.h"
#include "exchange/wire/side_band.h"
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

// The service's answer to the arguments: this acknowledgement, or the
// refusal prefix and a reason.
const char remote_ack[] = "ACK";
const char remote_refusal[] = "NACK ";
const char remote_label[] = "archive";

// Asks the archive service of the remote repository for the archive the
// words describe (words[0] is the command word, not sent) and copies the
// archive it sends to out.
int archive_fetch_remote(const std::vector<const char *> &words, const char *remote_name,
                         const char *program, int out)
{
    remote_site *remote = remote_site_get(remote_name);
    if (!remote || !remote->url_count)
        fatal_exit("remote '%s' has no URL configured", remote_name);
    int fds[2];
    child_spec *connection = conn_open(fds, remote->urls[0], program, 0);
    // The request goes out whole; a service that refuses may hang up
    // before reading it, and its answer is what the user needs to see.
    text_buf request;
    tbuf_scope request_scope(request);
    for (size_t i = 1; i < words.size(); i++)
        pkt_append_fmt(&request, "argument %s\n", words[i]);
    pkt_append_flush(&request);
    io_write_full(fds[1], request.data, request.length);

    static char packet[band_max_packet + 1];
    size_t length = pkt_read_one(fds[0], packet, band_max_packet);
    if (length == 0)
        fatal_exit("the remote archive service sent no reply");
    if (packet[length - 1] == '\n')
        packet[--length] = '\0';
    size_t refusal_length = sizeof(remote_refusal) - 1;
    if (strcmp(packet, remote_ack) != 0) {
        // The other side's text is shown, never its control bytes.
        band_sanitize_text(packet, length);
        if (length > refusal_length && !strncmp(packet, remote_refusal, refusal_length))
            fatal_exit("the remote archive service refused: %s", packet + refusal_length);
        fatal_exit("protocol error: unexpected reply from the remote archive service: '%s'",
                   packet);
    }
    if (pkt_read_one(fds[0], packet, band_max_packet) != 0)
        fatal_exit("protocol error: the remote archive service sent more than its reply");

    int result = band_receive(remote_label, fds[0], out) ? 1 : 0;
    compat_close_descriptor(fds[0]);
    compat_close_descriptor(fds[1]);
    if (conn_finish(connection))
        result = 1;
    return result;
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

    if (remote) {
        words.pop_back();
        int result = archive_fetch_remote(words, remote, exec, fd >= 0 ? fd : 1);
        if (fd >= 0 && compat_close_descriptor(fd))
            fatal_errno_exit("cannot write archive file '%s'", output);
        return result;
    }

    setvbuf(stderr, stderr_buffer, _IOLBF, sizeof stderr_buffer);
    if (fd >= 0)
        archive_output_set_fd(fd);
    int result = archive_write_local(static_cast<int>(words.size() - 1), words.data(), prefix, 1);
    if (fd >= 0) {
        archive_output_set_fd(1);
        if (compat_close_descriptor(fd))
            fatal_errno_exit("cannot write archive file '%s'", output);
    }
    // An archive cut short (a damaged object, a writer's refusal) is as
    // fatal as any other error, after its message.
    return result ? 128 : 0;
}
