/*
 * Speaks the wire side of receiving a push: it advertises references, reads the update commands,
 * hands the pack on standard input to a child command and writes the report. The steps share one
 * recv_session. recv_read_settings fills its settings, recv_read_commands adds the commands and
 * turns on the report and side-band choices, and recv_send_report later reads the error left in
 * each command. The order follows the conversation, since the commands stand before the pack on
 * the same input. While session->band is still 0, messages go to standard error.
 */
#include "exchange/receive/receive_pack.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/config/config.h"
#include "base/env/exec_path.h"
#include "base/files/io.h"
#include "base/process/run_command.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "base/text/text_buf.h"
#include "base/files/path.h"
#include "exchange/connect/connection.h"
#include "exchange/ids/history_check.h"
#include "exchange/pkt_line.h"
#include "objects/commit/shallow.h"
#include "objects/store/object_store.h"
#include "exchange/upload/upload_pack.h"
#include "exchange/wire/side_band.h"
#include "objects/pack/pack_read.h"
#include "objects/pack/pack_stream_header.h"
#include "objects/pack/pack_write.h"
#include "platform/platform.h"
#include "refs/names/ref_names.h"
#include "refs/store/ref_store.h"

const char recv_cap_status_report[] = "status-report";
const char recv_cap_delete[] = "ref-deletes";
const char recv_report_unpack[] = "unpack";
const char recv_report_failed[] = "no";
// The "^{}" cannot occur in a valid reference name, so this placeholder cannot be mistaken for a
// real reference.
const char recv_no_refs_name[] = "no-refs^{}";
const char recv_unpack_failed_text[] = "unpacker error";
const char recv_incomplete_text[] = "missing necessary objects";

namespace {

// Room of one command line: two ids, two blanks, a name and capabilities.
constexpr size_t command_line_size = 1000;

// Joins the lead and the formatted text in one buffer, so that each message leaves as a single
// line in a single send. Text too long for the buffer is cut, never overrun.
void send_message(const recv_session *session, const char *lead, const char *format,
                  va_list args)
{
    char text[4096];
    size_t used = static_cast<size_t>(snprintf(text, sizeof(text), "%s", lead));
    vsnprintf(text + used, sizeof(text) - used, format, args);
    size_t length = strlen(text);
    // A full buffer holds 4095 characters and the terminator. Cutting to 4094 leaves index 4094
    // for the line feed, so 4095 bytes are sent; the length travels along, so no terminator is
    // needed.
    if (length > sizeof(text) - 2)
        length = sizeof(text) - 2;
    text[length++] = '\n';
    if (session->band)
        band_send(1, 2, text, length, session->band);
    else
        io_write_full(2, text, length);
}

// Passed as the void pointer through the reference visitors. Alternates and own references share
// the one flag, so the capabilities appear on the first line sent, whichever source it comes from.
struct advert {
    const recv_session *session;
    bool sent = false;
};

void send_ref_line(advert *state, const char *name, const content_id &id)
{
    if (!state->sent) {
        // The capabilities follow a zero byte after the name, which a reader that treats the line
        // as a C string does not see. Without offset_delta the last two arguments are both empty,
        // so no blank is left at the end.
        pkt_write_fmt(1, "%s %s%c%s %s %s%s%s\n", hex_from_content_id(id), name, '\0',
                      recv_cap_status_report, recv_cap_delete, upload_cap_band_wide,
                      state->session->settings.offset_delta ? " " : "",
                      state->session->settings.offset_delta ? upload_cap_offset_delta : "");
        state->sent = true;
    } else {
        pkt_write_fmt(1, "%s %s\n", hex_from_content_id(id), name);
    }
}

int advertise_one(const char *name, const content_id &id, unsigned flags, void *data)
{
    (void)flags;
    send_ref_line(static_cast<advert *>(data), name, id);
    return 0;
}

// The other repository's name for the id is dropped, because it is no reference of this
// repository; only the id is of use to the client.
int advertise_extra(const char *name, const content_id &id, unsigned flags, void *data)
{
    (void)name;
    (void)flags;
    send_ref_line(static_cast<advert *>(data), conn_extra_id_name, id);
    return 0;
}

// What the repositories that lend us objects have: the client need not
// send it. Only an object directory inside a repository has references.
int advertise_alternate(alt_object_dir *alternate, void *data)
{
    // Takes the part of the alternate's buffer before name. For example, "/srv/a/objects/" loses
    // its slash and then its suffix, leaving "/srv/a", where the reference directory is looked
    // for.
    std::string directory(alternate->base, static_cast<size_t>(alternate->name - alternate->base));
    directory = path_make_absolute(directory.c_str());
    while (directory.size() > 1 && directory.back() == '/')
        directory.pop_back();
    const char suffix[] = "/objects";
    size_t suffix_length = strlen(suffix);
    // The "<=" also turns away a bare "/objects", which would leave an empty repository path.
    if (directory.size() <= suffix_length ||
        directory.compare(directory.size() - suffix_length, suffix_length, suffix))
        return 0;
    directory.resize(directory.size() - suffix_length);
    file_status st;
    std::string refs = directory + "/" + ref_top_dir_name;
    if (win_stat_follow(refs.c_str(), &st) || !S_ISDIR(st.mode))
        return 0;
    directory += '/';
    ref_visit_core(directory.c_str(), ref_top_prefix, 0, 0, advertise_extra, data);
    return 0;
}

} // namespace

void recv_advertise(const recv_session *session)
{
    advert state{session};
    odb_for_each_alternate(advertise_alternate, &state);
    ref_visit_all(advertise_one, &state);
    // With no line sent so far the capabilities would be lost, so a placeholder line with a
    // value-initialized id carries them.
    if (!state.sent)
        send_ref_line(&state, recv_no_refs_name, content_id{});
    pkt_write_flush(1);
}

int recv_read_settings(const char *key, const char *value, void *data)
{
    recv_settings *settings = &static_cast<recv_session *>(data)->settings;
    // Keys are compared exactly, in lower case. Those not listed here go on to the default
    // handler, whose result is returned.
    if (!strcmp(key, "receive.denydeletes"))
        settings->deny_deletes = cfg_parse_bool(key, value);
    else if (!strcmp(key, "receive.denynonfastforwards"))
        settings->deny_non_fast_forwards = cfg_parse_bool(key, value);
    else if (!strcmp(key, "receive.unpacklimit"))
        settings->unpack_limit = cfg_parse_int(key, value);
    else if (!strcmp(key, "transfer.unpacklimit"))
        settings->transfer_unpack_limit = cfg_parse_int(key, value);
    else if (!strcmp(key, "receive.fsckobjects"))
        settings->check_objects = cfg_parse_bool(key, value);
    else if (!strcmp(key, "receive.denycurrentbranch") ||
             !strcmp(key, "receive.denydeletecurrent")) {
        int mode = recv_parse_deny_mode(key, value);
        bool current = !strcmp(key, "receive.denycurrentbranch");
        // Detaching and updating the work tree make sense only for a branch that goes on existing.
        // So "detach" (4) is accepted for denycurrentbranch but is fatal for denydeletecurrent,
        // where 3 is the highest mode. execute_one relies on this.
        if (mode < 0 || (!current && mode > recv_deny_refuse))
            fatal_exit("bad value '%s' for %s", value ? value : "", key);
        (current ? settings->deny_current_branch : settings->deny_delete_current) = mode;
    } else if (!strcmp(key, "repack.usedeltabaseoffset"))
        settings->offset_delta = cfg_parse_bool(key, value);
    else if (!strcmp(key, "receive.updateserverinfo"))
        settings->update_server_info = cfg_parse_bool(key, value);
    else if (!strcmp(key, "receive.autogc"))
        settings->auto_gc = cfg_parse_bool(key, value);
    else
        return cfg_default_handler(key, value, nullptr);
    return 0;
}

namespace {

// Runs the program's own command with the pack on standard input; its
// exit status (or -1 when it could not start). With keep, the lock path
// the indexing command reports is stored there.
int run_pack_command(const char **argv, std::string *lock_path)
{
    child_spec child;
    proc_spec_from_argv(&child, argv, run_own_command);
    // With a lock path wanted, the child's output is read here through a pipe. Otherwise it must
    // go to standard error, since standard output carries the protocol to the client.
    if (lock_path)
        child.out = -1;
    else
        child.flags |= child_stdout_to_stderr;
    if (proc_start(&child))
        return -1;
    if (lock_path) {
        // The reply is read before the wait, while the pipe is open. A null reply leaves
        // *lock_path as it was; the returned string is owned here and freed after the copy.
        char *path = pack_read_keep_reply(child.out);
        if (path)
            *lock_path = path;
        free(path);
        close(child.out);
    }
    return proc_wait(&child);
}

} // namespace

// Reads the pack header itself to learn the object count, then lets a child read the rest from the
// same standard input. The result is null or a string literal, so the caller has nothing to free.
const char *recv_take_pack(recv_session *session, std::string *lock_path)
{
    unsigned char header[pack_header_size];
    switch (pack_check_stream_header(0, header)) {
    case pack_stream_header_ok:
        break;
    case pack_stream_header_short:
        return "eof before pack header was fully read";
    case pack_stream_header_signature:
        return "protocol error (pack signature mismatch detected)";
    case pack_stream_header_version:
        return "protocol error (pack version unsupported)";
    default:
        return "unknown error in parse_pack_header";
    }
    // After four signature bytes come the version and the object count, big-endian. They are
    // already consumed, so the child gets them as an argument: version 2 with 3 objects becomes
    // "--pack_header=2,3".
    uint32_t version = pack_get_be32(header + 4);
    uint32_t count = pack_get_be32(header + 8);
    char header_argument[64];
    snprintf(header_argument, sizeof(header_argument), "--pack_header=%u,%u", version, count);
    const char *strict = session->settings.check_objects ? "--strict" : nullptr;

    // With a limit of 100, a pack of 99 objects is unpacked into loose objects and one of 100 is
    // kept whole. A limit of 0 keeps every pack.
    if (count < static_cast<uint32_t>(session->unpack_limit)) {
        const char *argv[] = {"unpack-objects", "-q", header_argument, strict, nullptr};
        if (!strict)
            argv[3] = nullptr;
        if (run_pack_command(argv, nullptr))
            return "unpack-objects abnormal exit";
        return nullptr;
    }

    char keep_argument[256];
    char host[200];
    // The host name only labels the keep message, so failing to get it falls back to a fixed word
    // instead of refusing the push.
    if (compat_host_name(host, sizeof(host)))
        snprintf(host, sizeof(host), "localhost");
    snprintf(keep_argument, sizeof(keep_argument), "--keep=receive-pack %d on %s",
             compat_process_id(), host);
    std::vector<const char *> argv{"index-pack", "--stdin"};
    if (strict)
        argv.push_back(strict);
    // A pushed pack may hold deltas against objects it does not contain; this option has
    // index-pack add those bases, so the stored pack stands on its own.
    argv.push_back("--fix-thin");
    argv.push_back(header_argument);
    argv.push_back(keep_argument);
    argv.push_back(nullptr);
    int status = run_pack_command(argv.data(), lock_path);
    if (status < 0)
        return "index-pack fork failed";
    if (status)
        return "index-pack abnormal exit";
    // The child added a pack that this process has not listed yet; the later checks for new
    // objects need to find it.
    pack_rescan_list();
    return nullptr;
}

// Collects the entire report, for example "unpack ok", "ok refs/heads/a" and "no refs/heads/b hook
// declined", before sending anything. With the side band these packet lines, their flush included,
// become the payload of channel 1, apart from the progress on channel 2.
void recv_send_report(const recv_session *session, const char *unpack_status)
{
    text_buf report;
    tbuf_scope report_scope(report);
    pkt_append_fmt(&report, "%s %s\n", recv_report_unpack, unpack_status ? unpack_status : "ok");
    for (const recv_cmd &command : session->commands) {
        if (!command.error)
            pkt_append_fmt(&report, "ok %s\n", command.name.c_str());
        else
            pkt_append_fmt(&report, "%s %s %s\n", recv_report_failed, command.name.c_str(),
                           command.error);
    }
    pkt_append_flush(&report);
    if (session->band)
        band_send(1, 1, report.data, report.length, session->band);
    else
        pkt_write_full(1, report.data, report.length);
}

// Tries the words first, then the boolean reading; a null value goes straight to the latter. It
// never returns recv_deny_unset, so callers can tell an explicit "refuse" from a missing setting.
int recv_parse_deny_mode(const char *key, const char *value)
{
    if (value) {
        if (!strcasecmp(value, "ignore"))
            return recv_deny_ignore;
        if (!strcasecmp(value, "warn"))
            return recv_deny_warn;
        if (!strcasecmp(value, "refuse"))
            return recv_deny_refuse;
        if (!strcasecmp(value, "detach"))
            return recv_deny_detach;
        if (!strcasecmp(value, "update-worktree"))
            return recv_deny_update_tree;
    }
    int truth = cfg_parse_bool_word(key, value);
    if (truth < 0)
        return -1;
    return truth ? recv_deny_refuse : recv_deny_ignore;
}

void recv_error(const recv_session *session, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    send_message(session, "error: ", format, args);
    va_end(args);
}

void recv_warning(const recv_session *session, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    send_message(session, "warning: ", format, args);
    va_end(args);
}

// Sends on each piece as soon as it is read, so messages show up while the sender still runs.
// Callers use it only with the side band on. A read error ends the copy just as the end of input
// does.
int recv_copy_to_band(const recv_session *session, int fd)
{
    char buffer[128];
    for (;;) {
        long got = io_read_retry(fd, buffer, sizeof(buffer));
        if (got <= 0)
            break;
        band_send(1, 2, buffer, static_cast<size_t>(got), session->band);
    }
    close(fd);
    return 0;
}

void recv_read_commands(recv_session *session, int fd)
{
    // Reused for each packet, so the name is copied into the command before the next read.
    static char line[command_line_size];
    for (;;) {
        size_t length = pkt_read_one(fd, line, sizeof(line));
        if (!length)
            return;
        if (line[length - 1] == '\n')
            line[--length] = '\0';
        recv_cmd command;
        // Two 40-digit ids put the blanks at 40 and 81 and the name at 82. A length of 82 or less
        // would mean an empty name.
        if (length <= 82 || line[40] != ' ' || line[81] != ' ' ||
            hex_to_content_id(line, command.old_id.hash) ||
            hex_to_content_id(line + 41, command.new_id.hash))
            fatal_exit("protocol error: expected old/new/ref, got '%s'", line);
        const char *name = line + 82;
        size_t name_length = strlen(name);
        // strlen stops at a zero byte inside the line. For "refs/heads/a", a zero byte and
        // "status-report", the name has 12 characters of 26, so capabilities follow. The flags are
        // only ever switched on, so later lines without capabilities leave them alone.
        if (name_length < length - 82) {
            const char *capabilities = name + name_length + 1;
            if (conn_word_in_list(capabilities, recv_cap_status_report))
                session->report = true;
            if (conn_word_in_list(capabilities, upload_cap_band_wide))
                session->band = band_max_packet;
        }
        // A name reaches hooks, messages and the reference store: one that
        // leaves the top namespace or breaks the name rules (a line feed
        // would forge a hook's input line, ".." would climb out of the
        // store) ends the conversation before anything runs.
        size_t top = strlen(ref_top_prefix);
        if (strncmp(name, ref_top_prefix, top) || ref_check_name(name) != ref_name_valid) {
            // The name is the client's own text, so it is cleaned before it is put into a message.
            band_sanitize_text(line + 82, name_length);
            fatal_exit("refusing to update the bad reference name '%s'", name);
        }
        command.name = name;
        session->commands.push_back(command);
    }
}

