/*
 * Speaks the sending side of a push: update commands go out first, then a pack, and the status
 * report is read back into the same remote_ref list. push_send_refs drives this; make_pack runs
 * the pack command, fed with ids through push_feed_object_id, and push_read_report settles the
 * entries left waiting. When the other side multiplexes its answer, band_demux runs as a
 * background job and hands the report on through a pipe. Descriptors pass between these steps, so
 * the order of the closes matters as much as the order of the data.
 */
#include "exchange/push/send_pack.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/files/io.h"
#include "base/process/bg_job.h"
#include "base/process/run_command.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "exchange/pkt_line.h"
#include "exchange/push/push_match.h"
#include "exchange/receive/receive_pack.h"
#include "exchange/upload/upload_pack.h"
#include "exchange/wire/side_band.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

const char push_pack_failed_text[] = "pack could not be made";

namespace {

const char *hex_from_content_id_of(const content_id &id)
{
    return hex_from_content_id(id.hash);
}

const char pack_destination[] = "the pack-creation command";
const char band_label[] = "send-pack";

struct demux_data {
    int in;
};

// Runs as the background job: it takes the multiplexed stream from pair->in and passes the report
// on to out. Closing out gives the report's reader an end of input, and the return value comes
// back through job_finish.
int band_demux(int in, int out, void *data)
{
    (void)in;
    demux_data *pair = static_cast<demux_data *>(data);
    int result = band_receive(band_label, pair->in, out);
    compat_close_descriptor(out);
    return result;
}

remote_ref *find_from(remote_ref *start, const char *name)
{
    for (remote_ref *ref = start; ref; ref = ref->next)
        if (!strcmp(ref->name, name))
            return ref;
    return nullptr;
}

// Overwrites entries that were refused or up to date as well, so none still looks done or waiting
// after a broken pack. The old status_text belongs to the entry and is freed first.
void fail_all(remote_ref *list)
{
    for (remote_ref *ref = list; ref; ref = ref->next) {
        ref->push_status = push_status_remote_rejected;
        free(ref->status_text);
        ref->status_text = mem_dup_text(push_pack_failed_text);
    }
}

// Copies the pack from the child's pipe to out in band-less packet lines.
bool wrap_pack(int in, int out)
{
    std::vector<char> block(band_max_packet);
    for (;;) {
        long got = io_read_retry(in, block.data(), block.size());
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        band_send(out, -1, block.data(), static_cast<size_t>(got), band_max_packet);
    }
}

// Runs the pack-creation command with the pack going to out, or, with out
// -1, wrapped in packet lines onto wrap_out.
int make_pack(unsigned flags, int out, int wrap_out, remote_ref *list,
              const conn_extra_ids *extra_haves)
{
    std::vector<const char *> argv{"pack-objects", "--all-progress-implied", "--revs", "--stdout"};
    if (flags & push_flag_outside_base)
        argv.push_back("--thin");
    if (flags & push_flag_offset_delta)
        argv.push_back("--delta-base-offset");
    if (flags & push_flag_quiet)
        argv.push_back("-q");
    argv.push_back(nullptr);
    child_spec child{};
    proc_spec_from_argv(&child, argv.data(), run_own_command);
    // proc_start replaces an end given as -1 with a pipe: child.in then takes the ids, and with
    // out -1 child.out yields the pack for wrap_pack.
    child.in = -1;
    child.out = out;
    if (proc_start(&child))
        fatal_exit("could not start the pack-creation command: %s", strerror(errno));
    // A failed write stops the feeding but not the function: the input is still closed and the
    // child still waited for.
    bool fed = true;
    if (extra_haves)
        for (size_t i = 0; fed && i < extra_haves->count; i++)
            fed = push_feed_object_id(extra_haves->ids[i], child.in, 1);
    for (remote_ref *ref = list; fed && ref; ref = ref->next) {
        // For a branch moving from A to B the command reads ^A and B, so it packs what B adds. A
        // new reference gives only its new id, a deletion only the excluded old one.
        if (!content_id_is_null(ref->old_id))
            fed = push_feed_object_id(ref->old_id, child.in, 1);
        if (fed && !content_id_is_null(ref->new_id))
            fed = push_feed_object_id(ref->new_id, child.in, 0);
    }
    // The end of input tells the command that the list of ids is complete. It must come before the
    // pack is read, or both sides could wait for each other.
    compat_close_descriptor(child.in);
    bool copied = true;
    if (out < 0) {
        copied = wrap_pack(child.out, wrap_out);
        compat_close_descriptor(child.out);
    }
    int status = proc_wait(&child);
    return fed && copied && status == 0 ? 0 : -1;
}

} // namespace

int push_write_pack(unsigned flags, int out, remote_ref *list, const conn_extra_ids *extra_haves)
{
    return make_pack(flags, out, -1, list, extra_haves);
}

int push_feed_object_id(const content_id &id, int fd, int exclude)
{
    // Leaving out an id the store lacks can only make the pack larger, so it counts as success.
    if (exclude && !odb_has_object(id))
        return 1;
    // One '^', 40 hex digits and a line feed make 42 bytes; the line is sent by length and gets no
    // terminating zero.
    char line[43];
    size_t length = 0;
    if (exclude)
        line[length++] = '^';
    memcpy(line + length, hex_from_content_id_of(id), 40);
    length += 40;
    line[length++] = '\n';
    return io_write_all_or_report(fd, line, length, pack_destination);
}

int push_read_report(int fd, remote_ref *list)
{
    char line[1000];
    size_t length = pkt_read_one(fd, line, sizeof(line));
    std::string unpack = std::string(recv_report_unpack) + " ";
    std::string failure = std::string(recv_report_failed) + " ";
    // With "unpack " as the prefix, 7 bytes, the line needs at least 10, which "unpack ok\n" just
    // meets.
    size_t prefix = unpack.size();
    if (length <= prefix + 2 || strncmp(line, unpack.c_str(), prefix)) {
        report_error("the other side sent no proper status report");
        return -1;
    }
    int result = 0;
    if (strncmp(line + prefix, "ok\n", 3)) {
        if (line[length - 1] == '\n')
            line[--length] = 0;
        band_sanitize_text(line, length);
        report_error("the other side could not unpack: %s", line + prefix);
        result = -1;
    }
    remote_ref *hint = nullptr;
    while ((length = pkt_read_one(fd, line, sizeof(line))) != 0) {
        if (length < 3 || (strncmp(line, "ok ", 3) && strncmp(line, failure.c_str(), 3))) {
            band_sanitize_text(line, length);
            report_error("the other side sent a bad status line: %s", line);
            return -1;
        }
        if (line[length - 1] == '\n')
            line[--length] = 0;
        char *name = line + 3;
        // A line "no refs/heads/b hook said no" splits into the name refs/heads/b and the reason
        // "hook said no"; only the first space counts.
        char *reason = strchr(name, ' ');
        if (reason)
            *reason++ = 0;
        // A report in list order finds each name right at the hint; one out of order falls back to
        // a search from the head.
        remote_ref *ref = hint ? find_from(hint, name) : nullptr;
        if (!ref)
            ref = find_from(list, name);
        if (!ref) {
            band_sanitize_text(name, strlen(name));
            report_warning("the other side reported on '%s', which was not pushed", name);
            continue;
        }
        // Only a waiting entry can take a verdict, so the first line for a name wins and an entry
        // that was never sent keeps its earlier status.
        if (ref->push_status != push_status_expecting_report) {
            report_warning("the other side reported on '%s' twice", name);
            hint = ref;
            continue;
        }
        if (line[0] == 'o' && line[1] == 'k') {
            ref->push_status = push_status_ok;
        } else {
            ref->push_status = push_status_remote_rejected;
            result = -1;
        }
        if (reason) {
            band_sanitize_text(reason, strlen(reason));
            free(ref->status_text);
            ref->status_text = mem_dup_text(reason);
        }
        hint = ref->next;
    }
    return result;
}

int push_send_refs(unsigned flags, int fds[2], child_spec *connection, remote_ref *list,
                   const conn_extra_ids *extra_haves)
{
    (void)connection;
    bool ask_report = conn_server_supports(recv_cap_status_report);
    bool may_delete = conn_server_supports(recv_cap_delete);
    bool side_band = conn_server_supports(upload_cap_band_wide);
    if (conn_server_supports(upload_cap_offset_delta))
        flags |= push_flag_offset_delta;
    bool dry_run = (flags & push_flag_dry_run) != 0;
    bool stateless = (flags & push_flag_stateless) != 0;

    if (!list) {
        con_print_stream(stderr, "No references in common and none given; nothing to push.\n");
        return 0;
    }

    text_buf request;
    int new_refs = 0, sent = 0;
    for (remote_ref *ref = list; ref; ref = ref->next) {
        if (!ref->peer && !(flags & push_flag_mirror))
            continue;
        if (ref->push_status == push_status_not_forward ||
            ref->push_status == push_status_up_to_date)
            continue;
        if (ref->flags & remote_ref_deletion) {
            if (!may_delete) {
                ref->push_status = push_status_no_delete;
                continue;
            }
        } else {
            new_refs++;
        }
        // Marked as done without being queued: sent stays 0, so no pack is made and no report is
        // awaited.
        if (dry_run) {
            ref->push_status = push_status_ok;
            continue;
        }
        std::string old_hex = hex_from_content_id_of(ref->old_id);
        std::string new_hex = hex_from_content_id_of(ref->new_id);
        // The capabilities ride on the first command alone, behind a zero byte that ends the
        // reference name.
        if (!sent && (ask_report || side_band))
            pkt_append_fmt(&request, "%s %s %s%c%s%s%s%s", old_hex.c_str(), new_hex.c_str(),
                           ref->name, 0, ask_report ? " " : "",
                           ask_report ? recv_cap_status_report : "", side_band ? " " : "",
                           side_band ? upload_cap_band_wide : "");
        else
            pkt_append_fmt(&request, "%s %s %s", old_hex.c_str(), new_hex.c_str(), ref->name);
        // Without a report nothing will confirm the update later, so having queued it counts as
        // success.
        ref->push_status = ask_report ? push_status_expecting_report : push_status_ok;
        sent++;
    }

    if (!stateless) {
        // Even with nothing to send the flush ends the other side's
        // command phase.
        pkt_write_full(fds[1], request.data, request.length);
        pkt_write_flush(fds[1]);
    } else if (!dry_run && sent) {
        pkt_append_flush(&request);
        band_send(fds[1], -1, request.data, request.length, band_max_packet);
    }
    tbuf_free_data(&request);

    // The other side may answer while the pack still flows. Stateless, no
    // answer comes before the whole request, so the reader starts after it
    // and a failed pack leaves nothing waiting on standard input.
    bg_job demux{};
    // Lives in this stack frame, so each return after the job has started must come after
    // job_finish.
    demux_data pair{fds[0]};
    int report_in = fds[0];
    bool demuxing = side_band && sent;
    auto start_demux = [&]() {
        demux.function = band_demux;
        demux.data = &pair;
        demux.out = -1;
        if (job_start(&demux))
            fatal_exit("could not start reading the other side's report");
        report_in = demux.out;
    };
    if (demuxing && !stateless)
        start_demux();

    // A push of deletions alone leaves new_refs at 0 and needs no pack.
    if (new_refs && sent) {
        // The child gets its own copy of the connection's write end.
        int made = stateless ? make_pack(flags, -1, fds[1], list, extra_haves)
                             : make_pack(flags, dup(fds[1]), -1, list, extra_haves);
        if (made) {
            report_error("the pack for the other side could not be made");
            fail_all(list);
            // The write end is closed before the wait, since the other side may keep its answer
            // open until its input ends, and job_finish would then hang. The -1 tells the caller
            // that the descriptor is gone.
            if (demuxing && !stateless) {
                compat_close_descriptor(fds[1]);
                fds[1] = -1;
                job_finish(&demux);
                compat_close_descriptor(demux.out);
            }
            return -1;
        }
    }

    // The request ends here; the other side answers only after it.
    if (stateless && sent)
        pkt_write_flush(fds[1]);
    if (demuxing && stateless)
        start_demux();
    int result = 0;
    if (ask_report && sent)
        result = push_read_report(report_in, list);
    if (stateless)
        pkt_write_flush(fds[1]);
    if (demuxing) {
        if (job_finish(&demux)) {
            report_error("the other side's report could not be read");
            result = -1;
        }
        compat_close_descriptor(demux.out);
    }
    // A refusal in the report returns before push_flag_no_check is looked at; the flag covers
    // refusals settled before sending and entries never reported on.
    if (result < 0)
        return result;
    if (flags & push_flag_no_check)
        return 0;
    // Catches what push_read_report lets pass, such as an entry still expecting its line although
    // the report as a whole gave 0.
    for (remote_ref *ref = list; ref; ref = ref->next)
        if (ref->push_status != push_status_none && ref->push_status != push_status_ok &&
            ref->push_status != push_status_up_to_date)
            return -1;
    return 0;
}
