/*
 * Chooses a back-end for a channel from the remote's settings and the URL, and runs the channel's
 * operations through the function pointers that back-end installed. The native back-end keeps its
 * state in channel->native: connected says whether a connection is open, and refs_read whether its
 * advertisement was read with nothing asked for yet. A fetch or push uses its connection up, so a
 * later operation opens a new one. A bundle back-end serves a regular local file and must list
 * before it fetches, since the listing opens the file. xfer_close ends the channel by way of the
 * back-end's disconnect.
 */
#include "exchange/transport/transport.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/env/exec_path.h"
#include "base/files/io.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "exchange/bundle/bundle.h"
#include "exchange/fetch/fetch_pack.h"
#include "exchange/pkt_line.h"
#include "exchange/push/send_pack.h"
#include "exchange/remote/remote.h"
#include "exchange/transport/copy_transport.h"
#include "exchange/transport/external_transport.h"
#include "platform/platform.h"

namespace {

const char option_upload_program[] = "uploadpack";
const char option_receive_program[] = "receivepack";
const char option_thin[] = "thin";
const char option_follow_tags[] = "followtags";
const char option_keep[] = "keep";
const char option_depth[] = "depth";
const char default_upload_program[] = "vok-upload-pack";
const char default_receive_program[] = "vok-receive-pack";
const char *const native_prefixes[] = {"file://", "ssh://", "vok://", "vok+ssh://", "ssh+vok://",
                                       nullptr};

// State of a bundle channel: a listing fills both fields, and fd is negative before that and again
// once the fetch has passed it on.
struct bundle_backend {
    int fd;
    bundle_header header;
};

// A bundle cannot be pushed to, so a push gets a null list. Each listing drops the earlier
// descriptor and header and parses the file again. Entries are put in front of the list, so A, B,
// C in the header come back as C, B, A.
remote_ref *bundle_get_refs(xfer_channel *channel, int for_push)
{
    if (for_push)
        return nullptr;
    bundle_backend *data = static_cast<bundle_backend *>(channel->backend);
    if (data->fd > 0)
        close(data->fd);
    bundle_header_release(&data->header);
    data->fd = bundle_parse_header(channel->url, &data->header);
    if (data->fd < 0) {
        char *shown = xfer_url_without_user(channel->url);
        fatal_exit("could not read bundle '%s'", shown);
    }
    remote_ref *list = nullptr;
    for (size_t i = 0; i < data->header.references.count; i++) {
        const bundle_entry &entry = data->header.references.entries[i];
        remote_ref *ref = remote_ref_make(entry.name);
        ref->old_id = entry.id;
        ref->next = list;
        list = ref;
    }
    return list;
}

int bundle_fetch(xfer_channel *channel, int count, remote_ref **refs)
{
    (void)count;
    (void)refs;
    bundle_backend *data = static_cast<bundle_backend *>(channel->backend);
    // The references asked for do not narrow the work: only the header and the descriptor are
    // passed, so the bundle's pack is taken as a whole.
    int result = bundle_feed_pack(&data->header, data->fd);
    // The negative value also keeps bundle_disconnect from closing a descriptor that is no longer
    // the channel's.
    data->fd = -1; // handed to the indexer
    return result ? -1 : 0;
}

int bundle_disconnect(xfer_channel *channel)
{
    bundle_backend *data = static_cast<bundle_backend *>(channel->backend);
    if (data->fd > 0)
        close(data->fd);
    bundle_header_release(&data->header);
    delete data;
    return 0;
}

void native_ensure_connected(xfer_channel *channel, int for_push)
{
    xfer_native_options *native = channel->native;
    // An open connection is reused whatever for_push says, so the call that opens it decides which
    // service runs on the other side.
    if (native->connected)
        return;
    int fds[2];
    if (native->connector) {
        // Both ways of opening fill fds alike: fds[0] is read from and fds[1] is written to. A
        // connector gets the channel and picks its own service, so upload_program and
        // receive_program matter only to conn_open.
        native->connection = native->connector->open(channel, for_push, fds);
    } else {
        if (for_push)
            xfer_refuse_anonymous_push(channel->url);
        native->connection = conn_open(
            fds, channel->url, for_push ? native->receive_program : native->upload_program, 0);
    }
    native->fd_in = fds[0];
    native->fd_out = fds[1];
    native->connected = 1;
}

// Waits for the connection's end: 0 when it ended well.
int native_finish(xfer_channel *channel)
{
    xfer_native_options *native = channel->native;
    child_spec *connection = native->connection;
    // The fields are reset before the wait, so a later operation reconnects and a later disconnect
    // does not finish the same connection twice. Callers close their descriptors first, since a
    // program still waiting for input could keep the wait from returning.
    native->connection = nullptr;
    native->connected = 0;
    native->refs_read = 0;
    return native->connector ? native->connector->finish(channel, connection)
                             : conn_finish(connection);
}

void native_close_connection(xfer_channel *channel)
{
    compat_close_descriptor(channel->native->fd_in);
    compat_close_descriptor(channel->native->fd_out);
    native_finish(channel);
}

// Leaves the connection open for the fetch or push that follows. When a push finds the other side
// gone, the result is null and channel->unreachable is set; that flag, not the null, tells this
// from an empty list.
remote_ref *native_get_refs(xfer_channel *channel, int for_push)
{
    xfer_native_options *native = channel->native;
    native_ensure_connected(channel, for_push);
    remote_ref *list = nullptr;
    if (!for_push) {
        conn_read_advertisement(native->fd_in, &list, 0, nullptr, 0, &native->extra_ids);
    } else if (!conn_read_advertisement_or_end(native->fd_in, &list, conn_filter_valid_name,
                                               &native->extra_ids)) {
        // A push to several places goes on to the next one.
        report_error("the other side ended the connection before it answered");
        native_close_connection(channel);
        channel->unreachable = 1;
        return nullptr;
    }
    native->refs_read = 1;
    return list;
}

// Succeeds only when fetch_pack_run returned a list and the connection also ended well; either
// failure gives -1. The connection is closed in both cases.
int native_fetch(xfer_channel *channel, int count, remote_ref **refs)
{
    xfer_native_options *native = channel->native;
    std::vector<char *> names;
    for (int i = 0; i < count; i++)
        names.push_back(mem_dup_text(refs[i]->name));
    fetch_pack_options options{};
    options.upload_program = native->upload_program;
    options.depth = native->depth;
    options.bits = fetch_pack_lock;
    if (native->bits & xfer_option_keep)
        options.bits |= fetch_pack_keep;
    if (native->bits & xfer_option_thin)
        options.bits |= fetch_pack_outside_bases;
    if (native->bits & xfer_option_follow_tags)
        options.bits |= fetch_pack_follow_tags;
    if (channel->verbosity > 0)
        options.bits |= fetch_pack_verbose;
    if (channel->verbosity < 0)
        options.bits |= fetch_pack_quiet;
    if (!channel->progress)
        options.bits |= fetch_pack_no_progress;

    // Holds an advertisement read by this call, which is freed here; channel->advertised belongs
    // to the channel and is freed by xfer_close.
    remote_ref *read_here = nullptr;
    const remote_ref *advertised = channel->advertised;
    // True when no unused advertisement is waiting, as on a second fetch over one channel: the
    // first one closed its connection. The new connection's advertisement must be read before
    // anything is asked, and the channel's earlier list serves only if the new one is empty.
    if (!native->refs_read) {
        native_ensure_connected(channel, 0);
        conn_read_advertisement(native->fd_in, &read_here, 0, nullptr, 0, &native->extra_ids);
        native->refs_read = 1;
        if (read_here)
            advertised = read_here;
    }
    int fds[2] = {native->fd_in, native->fd_out};
    // From here on a hang-up cannot tell the other side that nothing is
    // wanted.
    native->refs_read = 0;
    remote_ref *fetched = fetch_pack_run(&options, fds, native->connection, advertised,
                                         channel->url, count, names.data(),
                                         &channel->pack_lock_path);
    compat_close_descriptor(native->fd_in);
    compat_close_descriptor(native->fd_out);
    int finished = native_finish(channel);
    // Freed only after the run, because advertised may point to this list.
    remote_ref_free_list(read_here);
    for (char *name : names)
        free(name);
    int result = fetched && !finished ? 0 : -1;
    remote_ref_free_list(fetched);
    return result;
}

int native_push_refs(xfer_channel *channel, remote_ref *list, unsigned flags)
{
    xfer_native_options *native = channel->native;
    if (!native->refs_read) {
        // The advertisement comes first on the stream and has to be read before the push. Its list
        // is dropped, as the entries to push come from the caller, but native->extra_ids stays for
        // push_send_refs.
        remote_ref *advertised = native_get_refs(channel, 1);
        remote_ref_free_list(advertised);
    }
    unsigned bits = 0;
    if (channel->verbosity > 0)
        bits |= push_flag_verbose;
    if (channel->verbosity < 0)
        bits |= push_flag_quiet;
    if (flags & xfer_push_mirror)
        bits |= push_flag_mirror;
    if (flags & xfer_push_force)
        bits |= push_flag_force;
    if (flags & xfer_push_dry_run)
        bits |= push_flag_dry_run;
    if (native->bits & xfer_option_thin)
        bits |= push_flag_outside_base;
    int fds[2] = {native->fd_in, native->fd_out};
    native->refs_read = 0;
    int result = push_send_refs(bits, fds, native->connection, list, &native->extra_ids);
    compat_close_descriptor(native->fd_in);
    // A negative value means push_send_refs has already given up the write end, so the local copy
    // is tested and not native->fd_out, which would still hold the old number.
    if (fds[1] >= 0)
        compat_close_descriptor(fds[1]);
    int finished = native_finish(channel);
    // Nonzero when the push or the end of the connection failed; the two values are merged bit by
    // bit, so callers can rely only on zero or nonzero.
    return result | finished;
}

bool valid_scheme(const char *name)
{
    if (!*name)
        return false;
    for (size_t i = 0; name[i]; i++)
        if (!xfer_scheme_char(i == 0, static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

void attach_external(xfer_channel *channel, const std::string &name)
{
    // The name becomes part of a program path, and one from the remote's settings has not been
    // scanned yet. Scheme characters exclude a slash, so "a/b" is refused here and cannot lead to
    // another directory.
    if (!valid_scheme(name.c_str()))
        fatal_exit("invalid transport name '%s'", name.c_str());
    external_transport_attach(channel, name.c_str());
}

bool looks_like_url(const char *url)
{
    size_t i = 0;
    while (url[i] && xfer_scheme_char(i == 0, static_cast<unsigned char>(url[i])))
        i++;
    return i > 0 && !strncmp(url + i, "://", 3);
}

} // namespace

void xfer_refuse_anonymous_push(const char *url)
{
    conn_target target{};
    conn_parse_target(url, &target);
    // Copied out because the target is released before the test, which may not return.
    int kind = target.kind;
    conn_target_release(&target);
    if (kind == conn_kind_tcp) {
        char *shown = xfer_url_without_user(url);
        fatal_exit("pushing over the TCP service is refused: it cannot tell who is pushing "
                   "(%s); push over a remote shell or a local path",
                   shown);
    }
}

// Letters are allowed anywhere; digits, "+", "-" and "." only after the first place. isascii is
// asked first, so the locale cannot let other bytes through. Pass the byte as unsigned char, since
// isalpha and isdigit are undefined for other negative values than EOF.
int xfer_scheme_char(int first, int c)
{
    if (isascii(c) && isalpha(c))
        return 1;
    if (first)
        return 0;
    return (isascii(c) && isdigit(c)) || c == '+' || c == '-' || c == '.';
}

// A colon marks a remote address only when no slash comes before it: "host:repo" is remote,
// "./host:repo" is local. A single letter before the colon is taken as a drive, so "c:repo" is
// local and a host with a one-letter name cannot be written that way.
int xfer_is_local_path(const char *url)
{
    const char *colon = strchr(url, ':');
    const char *slash = strchr(url, '/');
    if (!colon)
        return 1;
    if (slash && slash < colon)
        return 1;
    return isascii(static_cast<unsigned char>(url[0])) && isalpha(static_cast<unsigned char>(url[0])) &&
           url[1] == ':';
}

char *xfer_url_without_user(const char *url)
{
    const char *at = strchr(url, '@');
    if (xfer_is_local_path(url) || !at)
        return mem_dup_text(url);
    const char *separator = strstr(url, "://");
    if (separator && separator < at) {
        for (const char *p = url; p < separator; p++)
            if (!xfer_scheme_char(p == url, static_cast<unsigned char>(*p)))
                return mem_dup_text(url);
        const char *slash = strchr(separator + 3, '/');
        if (slash && slash < at)
            return mem_dup_text(url);
        std::string made(url, static_cast<size_t>(separator + 3 - url));
        made += at + 1;
        return mem_dup_text(made.c_str());
    }
    if (separator)
        return mem_dup_text(url);
    if (strchr(at + 1, ':'))
        return mem_dup_text(at + 1);
    return mem_dup_text(url);
}

xfer_channel *xfer_channel_make(remote_site *remote, const char *url)
{
    if (!remote)
        fatal_exit("no remote to talk to");
    // Zeroed memory leaves operations a back-end does not install null, which xfer_set_option and
    // xfer_close test for.
    xfer_channel *channel = static_cast<xfer_channel *>(mem_alloc_zeroed(1, sizeof(xfer_channel)));
    channel->progress = compat_isatty(2);
    channel->remote = remote;
    if (!url && remote->url_count)
        url = remote->urls[0];
    channel->url = url;
    std::string external = remote->transport_program ? remote->transport_program : "";
    if (url) {
        size_t i = 0;
        while (url[i] && xfer_scheme_char(i == 0, static_cast<unsigned char>(url[i])))
            i++;
        // A "NAME::" prefix wins over the remote's configured program: "foo::bar" gives i = 3 and
        // the name "foo".
        if (i > 0 && !strncmp(url + i, "::", 2))
            external.assign(url, i);
    }
    if (!external.empty()) {
        attach_external(channel, external);
    } else if (url && !strncmp(url, copy_url_prefix, strlen(copy_url_prefix))) {
        copy_attach(channel);
    } else if (url && xfer_is_local_path(url) && [&] {
                   // A directory or a path that cannot be examined is no bundle and goes on to the
                   // later branches.
                   file_status st;
                   return !win_stat_follow(url, &st) &&
                          (st.mode & file_type_mask) == file_type_regular;
               }()) {
        bundle_backend *data = new bundle_backend{};
        data->fd = -1;
        channel->backend = data;
        channel->get_refs = bundle_get_refs;
        channel->fetch = bundle_fetch;
        channel->disconnect = bundle_disconnect;
    } else if (url && looks_like_url(url) && [&] {
                   for (const char *const *p = native_prefixes; *p; p++)
                       if (!strncmp(url, *p, strlen(*p)))
                           return false;
                   return true;
               }()) {
        // looks_like_url has matched "://", so strchr finds a colon, and the text before it is the
        // scheme.
        attach_external(channel, std::string(url, static_cast<size_t>(strchr(url, ':') - url)));
    } else {
        xfer_attach_native(channel, nullptr);
        // Here the backend pointer is the native record itself; xfer_native_disconnect relies on
        // this to know when to clear it.
        channel->backend = channel->native;
    }
    // Also reached for an external program that offers "connect", as it attaches the native
    // operations too.
    if (channel->native) {
        channel->native->bits |= xfer_option_thin;
        channel->native->upload_program =
            remote->upload_program ? remote->upload_program : default_upload_program;
        channel->native->receive_program =
            remote->receive_program ? remote->receive_program : default_receive_program;
    }
    return channel;
}

// Gives 0 when the option was taken, 1 when nobody knows it and -1 when the back-end reports an
// error. A null value turns a switch off. Program names are stored by pointer, so their text must
// last as long as the channel uses them.
int xfer_set_option(xfer_channel *channel, const char *name, const char *value)
{
    bool handled = false;
    if (xfer_native_options *native = channel->native) {
        handled = true;
        if (!strcmp(name, option_upload_program))
            native->upload_program = value;
        else if (!strcmp(name, option_receive_program))
            native->receive_program = value;
        else if (!strcmp(name, option_thin))
            native->bits = static_cast<unsigned char>(value ? native->bits | xfer_option_thin
                                                            : native->bits & ~xfer_option_thin);
        else if (!strcmp(name, option_follow_tags))
            native->bits = static_cast<unsigned char>(
                value ? native->bits | xfer_option_follow_tags
                      : native->bits & ~xfer_option_follow_tags);
        else if (!strcmp(name, option_keep))
            native->bits = static_cast<unsigned char>(value ? native->bits | xfer_option_keep
                                                            : native->bits & ~xfer_option_keep);
        else if (!strcmp(name, option_depth))
            native->depth = value ? atoi(value) : 0;
        else
            handled = false;
    }
    if (channel->set_option) {
        int result = channel->set_option(channel, name, value);
        // An option the native part took counts as taken, whatever the back-end answered.
        if (handled)
            return 0;
        return result == 0 ? 0 : result == -1 ? -1 : 1;
    }
    return handled ? 0 : 1;
}

void xfer_set_verbosity(xfer_channel *channel, int verbosity, int force_progress)
{
    // Values above 1 are capped at 3 and negative ones become -1, so 5 gives 3 and -2 gives -1; 0
    // and 1 leave the earlier setting alone.
    if (verbosity > 1)
        channel->verbosity = verbosity > 3 ? 3 : verbosity;
    else if (verbosity < 0)
        channel->verbosity = -1;
    // Forced progress holds even in quiet mode; otherwise it needs a verbosity of at least 0 and a
    // terminal on standard error.
    channel->progress = force_progress || (verbosity >= 0 && compat_isatty(2));
}

remote_ref *xfer_advertised_refs(xfer_channel *channel)
{
    // The flag, not the pointer, records that the listing was done, so an empty answer is not
    // asked for again. The channel keeps ownership of the list.
    if (!(channel->flags & 1)) {
        channel->advertised = channel->get_refs(channel, 0);
        channel->flags |= 1;
    }
    return channel->advertised;
}

int xfer_fetch(xfer_channel *channel, remote_ref *list)
{
    int count = 0;
    for (remote_ref *ref = list; ref; ref = ref->next)
        count++;
    // The extra slot keeps the allocation from being empty when the list is.
    remote_ref **array = static_cast<remote_ref **>(
        mem_alloc_zeroed(static_cast<size_t>(count) + 1, sizeof(remote_ref *)));
    int wanted = 0;
    for (remote_ref *ref = list; ref; ref = ref->next)
        if (!ref->peer || content_id_is_null(ref->old_id) ||
            content_id_compare(ref->peer->old_id, ref->old_id))
            array[wanted++] = ref;
    // With each entry already matching its peer, the whole list is passed on, so the back-end does
    // not get an empty request for a list that has entries.
    if (!wanted) {
        for (remote_ref *ref = list; ref; ref = ref->next)
            array[wanted++] = ref;
    }
    int result = channel->fetch(channel, wanted, array);
    free(array);
    return result;
}

void xfer_release_pack_lock(xfer_channel *channel)
{
    if (channel->pack_lock_path) {
        io_unlink_reporting(channel->pack_lock_path);
        free(channel->pack_lock_path);
        // Makes a second call do nothing.
        channel->pack_lock_path = nullptr;
    }
}

void xfer_hang_up_unasked(xfer_channel *channel)
{
    xfer_native_options *native = channel->native;
    // A fetch or push clears refs_read before it starts talking, so the flush goes out only while
    // the other side still waits for a first request. The channel stays usable and reconnects when
    // needed.
    if (!native || !native->connected || !native->refs_read)
        return;
    pkt_write_flush(native->fd_out);
    native_close_connection(channel);
}

// A null connector means that conn_open makes the connection. The backend pointer is left to the
// caller, which may store a record of its own there; the connector is kept by pointer and must
// outlive the channel.
void xfer_attach_native(xfer_channel *channel, const xfer_connector *connector)
{
    channel->native =
        static_cast<xfer_native_options *>(mem_alloc_zeroed(1, sizeof(xfer_native_options)));
    channel->native->connector = connector;
    channel->get_refs = native_get_refs;
    channel->fetch = native_fetch;
    channel->push_refs = native_push_refs;
    channel->disconnect = xfer_native_disconnect;
}

int xfer_native_disconnect(xfer_channel *channel)
{
    xfer_native_options *native = channel->native;
    if (native->connected) {
        // The other side ends cleanly when it hears that nothing is wanted.
        if (native->refs_read)
            pkt_write_flush(native->fd_out);
        native_close_connection(channel);
    }
    // A back-end that works through a connector has its own record here, which must stay for that
    // back-end to release.
    if (channel->backend == native)
        channel->backend = nullptr;
    free(native->extra_ids.ids);
    free(native);
    channel->native = nullptr;
    return 0;
}

int xfer_close(xfer_channel *channel)
{
    // Runs first, because the back-end still needs the channel to reach its state; its result is
    // what the caller gets.
    int result = channel->disconnect ? channel->disconnect(channel) : 0;
    remote_ref_free_list(channel->advertised);
    free(channel);
    return result;
}

int xfer_refs_any_failed(const remote_ref *list)
{
    // An empty list counts as no failure.
    for (; list; list = list->next)
        if (list->push_status != 0 && list->push_status != 4)
            return 1;
    return 0;
}
