/*
 * Carries out one push from start to finish. The arguments are sorted into options, one
 * destination and the refs after it; a connection is then opened, or standard input and output are
 * used as they stand, and the other side's list of references is read. That list is the state
 * shared by all later steps: matching fills in what to push, the status step judges each entry,
 * sending uses it, and the display and tracking updates read the outcome from it. The order is
 * therefore fixed, and the list is freed only at the end.
 */
#include "exchange/commands/send_pack.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/options/options.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "base/text/text_buf.h"
#include "exchange/pkt_line.h"
#include "exchange/push/push_match.h"
#include "exchange/push/push_status.h"
#include "exchange/push/send_pack.h"
#include "exchange/remote/remote.h"
#include "exchange/transport/transport.h"
#include "platform/platform.h"

namespace {

const char usage_text[] =
    "vok send-pack [--all | --mirror] [--dry-run] [--force] [--receive-pack=<program>] "
    "[--verbose] [--thin] [--remote=<name>] [--stateless-rpc] [--helper-status] "
    "[<host>:]<directory> [<ref>...]";
const char default_program[] = "vok-receive-pack";

// The prefix includes its '=', so "--remote" without a value does not match. On a match the value
// points into the argument itself and may be empty, as with "--remote="; otherwise it is left
// untouched, so calls can be chained with ||.
bool take_value(const char *arg, const char *prefix, const char **value)
{
    size_t length = strlen(prefix);
    if (strncmp(arg, prefix, length))
        return false;
    *value = arg + length;
    return true;
}

// Writes one packet for each reference that has a reportable status, such as "ok refs/heads/a" or
// "error refs/heads/b non-fast-forward".
void print_status_lines(const remote_ref *list)
{
    for (const remote_ref *ref = list; ref; ref = ref->next) {
        const char *word = nullptr;
        // A text already stored with the reference wins; the wordings below only fill in when
        // there is none.
        const char *reason = ref->status_text;
        switch (ref->push_status) {
        case push_status_ok:
            word = "ok";
            break;
        case push_status_up_to_date:
            word = "ok";
            if (!reason)
                reason = "up to date";
            break;
        case push_status_not_forward:
            word = "error";
            if (!reason)
                reason = "non-fast-forward";
            break;
        case push_status_no_delete:
            word = "error";
            if (!reason)
                reason = "the other side does not allow deletions";
            break;
        // No wording is supplied here: without a text from the reference, the line ends after the
        // name.
        case push_status_remote_rejected:
            word = "error";
            break;
        // This continues the loop, not the switch, so a reference in any other state gets no line
        // at all.
        default:
            continue;
        }
        text_buf line;
        tbuf_scope line_scope(line);
        tbuf_append_text(&line, word);
        tbuf_append_byte(&line, ' ');
        tbuf_append_text(&line, ref->name);
        if (reason)
            quote_c_pair(&line, " ", reason, 1);
        tbuf_append_byte(&line, '\n');
        pkt_write_full(1, line.data, line.length);
    }
}

} // namespace

int send_pack_command(int argc, const char **argv, const char *prefix)
{
    (void)prefix;
    if (argc < 2)
        usage_exit(usage_text);
    const char *program = default_program;
    const char *remote_name = nullptr;
    const char *destination = nullptr;
    std::vector<const char *> texts;
    unsigned flags = 0;
    unsigned match = 0;
    bool status_lines = false;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        // Once the destination is known, every later argument is a ref, even one starting with
        // '-': in "--force host:dir main --thin", the last word is a ref and not an option.
        // Options must come first.
        if (destination) {
            texts.push_back(arg);
            continue;
        }
        if (*arg != '-') {
            destination = arg;
            continue;
        }
        if (take_value(arg, "--receive-pack=", &program) || take_value(arg, "--exec=", &program) ||
            take_value(arg, "--remote=", &remote_name))
            continue;
        if (!strcmp(arg, "--all"))
            match |= push_match_all;
        else if (!strcmp(arg, "--dry-run"))
            flags |= push_flag_dry_run;
        else if (!strcmp(arg, "--mirror"))
            flags |= push_flag_mirror;
        else if (!strcmp(arg, "--force"))
            flags |= push_flag_force;
        else if (!strcmp(arg, "--verbose"))
            flags |= push_flag_verbose;
        else if (!strcmp(arg, "--thin"))
            flags |= push_flag_outside_base;
        else if (!strcmp(arg, "--stateless-rpc"))
            flags |= push_flag_stateless;
        else if (!strcmp(arg, "--helper-status"))
            status_lines = true;
        else
            usage_exit(usage_text);
    }
    // --all and --mirror each choose the references themselves, so neither goes with named refs or
    // with the other.
    if (!destination || (!texts.empty() && (match & push_match_all || flags & push_flag_mirror)) ||
        ((match & push_match_all) && (flags & push_flag_mirror)))
        usage_exit(usage_text);
    // Mirroring is held in both words: the matching reads one, the status step and the sending
    // read the other. It is added only after the check above.
    if (flags & push_flag_mirror)
        match |= push_match_mirror;

    cfg_read_all(cfg_default_handler, nullptr);
    remote_site *remote = nullptr;
    if (remote_name) {
        // The remote is needed only for its tracking references, so the destination must be one of
        // its URLs; otherwise the push would be recorded under the wrong remote.
        remote = remote_site_get(remote_name);
        if (!remote || !remote_lists_url(remote, destination))
            fatal_exit("destination '%s' is not a URL of remote '%s'", destination, remote_name);
    }
    // Stateless: the program that started us carries the conversation over
    // our standard input and output; the destination only names it.
    bool stateless = (flags & push_flag_stateless) != 0;
    // Index 0 is read from and index 1 written to. Standard input and output remain in place
    // unless a connection is opened below.
    int fds[2] = {0, 1};
    child_spec *connection = nullptr;
    if (!stateless) {
        xfer_refuse_anonymous_push(destination);
        connection = conn_open(fds, destination, program,
                               (flags & push_flag_verbose) ? conn_flag_verbose : 0);
    }
    conn_extra_ids extras{};
    remote_ref *advertised = nullptr;
    conn_read_advertisement(fds[0], &advertised, 0, nullptr, conn_filter_valid_name, &extras);

    xfer_check_push_destinations(static_cast<int>(texts.size()), texts.data());
    remote_ref *local = remote_refs_from_local();
    int result;
    // A nonzero return means the refs could not be matched; nothing has been sent by then, and no
    // statuses are shown.
    if (push_match_refs(local, &advertised, static_cast<int>(texts.size()), texts.data(), match)) {
        result = -1;
        // The other side ends cleanly when it hears that nothing comes.
        pkt_write_flush(fds[1]);
        if (!stateless) {
            compat_close_descriptor(fds[0]);
            compat_close_descriptor(fds[1]);
            conn_finish(connection);
        }
    } else {
        push_compute_statuses(advertised, (flags & push_flag_mirror) != 0,
                              (flags & push_flag_force) != 0);
        result = push_send_refs(flags, fds, connection, advertised, &extras);
        // Our own standard output stays open for the status lines.
        if (!stateless) {
            compat_close_descriptor(fds[0]);
            // The descriptor may be negative after sending, in which case there is nothing left to
            // close.
            if (fds[1] >= 0)
                compat_close_descriptor(fds[1]);
            // Combined with |= so that a connection ending badly fails the command even when the
            // sending succeeded.
            result |= conn_finish(connection);
        }
        if (status_lines) {
            print_status_lines(advertised);
        } else {
            int not_forward = 0;
            push_print_statuses(destination, advertised, (flags & push_flag_verbose) != 0, 0,
                                &not_forward);
        }
        // A dry run changes nothing on the other side, so the tracking references must not move;
        // without --remote there are none to update.
        if (!(flags & push_flag_dry_run) && remote)
            for (const remote_ref *ref = advertised; ref; ref = ref->next)
                push_update_tracking_ref(remote, ref, (flags & push_flag_verbose) != 0);
        if (!result && !xfer_refs_any_failed(advertised))
            con_print_stream(stderr, "Everything up-to-date\n");
    }
    remote_ref_free_list(local);
    remote_ref_free_list(advertised);
    free(extras.ids);
    // A failure of the matching or of the push is exit status 1.
    return result ? 1 : 0;
}
