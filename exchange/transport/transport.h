// Transport channels: one record through which a command talks to another
// repository.
//
// xfer_channel_make picks the back-end from the URL: a local path naming a
// regular file is a bundle; a URL beginning with "rsync:" goes through the
// copy program (exchange/transport/copy_transport.h); "SCHEME::rest", a
// remote's configured transport program or a URL of a scheme vok does not
// speak itself names an external transport program, looked up only in the
// exec directory as "vok-remote-SCHEME" (a scheme is a letter followed by
// letters, digits, '+', '-' and '.', so a URL can never name a program
// path); everything else is the native protocol (exchange/connect/ and the
// pack-fetching client, exchange/fetch/fetch_pack.h). External transport
// programs are not built yet: choosing one is reported as such, and fails.
// xfer_url_without_user gives the form of a URL that may be shown or
// recorded: user names and passwords are left out. Requires
// exchange/remote/, exchange/bundle/bundle.h and the exec path.
#pragma once

#include "exchange/connect/connection.h"
#include "exchange/remote/ref_mapping.h"

struct remote_site;
struct xfer_channel;

using xfer_set_option_fn = int (*)(xfer_channel *channel, const char *name, const char *value);
using xfer_get_refs_fn = remote_ref *(*)(xfer_channel *channel, int for_push);
using xfer_fetch_fn = int (*)(xfer_channel *channel, int count, remote_ref **refs);
using xfer_disconnect_fn = int (*)(xfer_channel *channel);
using xfer_push_refs_fn = int (*)(xfer_channel *channel, remote_ref *list, unsigned flags);

// Where a native channel's connections come from when not from
// exchange/connect/: open starts one to the other side's upload side (or,
// for_push, its receive side), giving the end to read in fds[0] and the end
// to write in fds[1], and returns what finish later waits for; finish gives
// 0 for a connection that ended well.
struct xfer_connector {
    child_spec *(*open)(xfer_channel *channel, int for_push, int fds[2]);
    int (*finish)(xfer_channel *channel, child_spec *connection);
};

struct xfer_native_options {
    unsigned char bits; // xfer_option_ bits
    int depth;
    const char *upload_program;
    const char *receive_program;
    // The native back-end's connection: the child (null for none or a
    // direct socket), the two ends, and whether the advertisement was read
    // with nothing asked of the other side yet.
    child_spec *connection;
    int fd_in;
    int fd_out;
    int connected;
    int refs_read;
    conn_extra_ids extra_ids;
    const xfer_connector *connector; // null: exchange/connect/
};

constexpr unsigned xfer_option_thin = 1;
constexpr unsigned xfer_option_keep = 2;
constexpr unsigned xfer_option_follow_tags = 4;

struct xfer_channel {
    remote_site *remote;
    const char *url;
    void *backend;
    remote_ref *advertised;
    unsigned flags;
    xfer_set_option_fn set_option;
    xfer_get_refs_fn get_refs;
    xfer_fetch_fn fetch;
    xfer_disconnect_fn disconnect;
    xfer_push_refs_fn push_refs;
    char *pack_lock_path;
    int verbosity; // -1 quiet, 0 normal, up to 3 verbose
    int progress;
    int unreachable; // for a push: the other side ended before it answered
    xfer_native_options *native;
};

xfer_channel *xfer_channel_make(remote_site *remote, const char *url);
// Gives the channel the native back-end's operations and a new options
// record whose connections come from connector (null: exchange/connect/).
void xfer_attach_native(xfer_channel *channel, const xfer_connector *connector);
// The native back-end's disconnect: ends a connection left open (what the
// connection's end gives is not its result: the work is done) and frees the
// options record; 0.
int xfer_native_disconnect(xfer_channel *channel);
int xfer_set_option(xfer_channel *channel, const char *name, const char *value);
void xfer_set_verbosity(xfer_channel *channel, int verbosity, int force_progress);
remote_ref *xfer_advertised_refs(xfer_channel *channel);
int xfer_fetch(xfer_channel *channel, remote_ref *list);
void xfer_release_pack_lock(xfer_channel *channel);
// For a command that fails after reading the advertisement: when nothing
// was asked of the other side yet, tells it that nothing is wanted and ends
// the connection, so that the other side ends without a complaint of its
// own; otherwise nothing.
void xfer_hang_up_unasked(xfer_channel *channel);
int xfer_close(xfer_channel *channel);
int xfer_refs_any_failed(const remote_ref *list);

// Fatal for a URL of the TCP service, whose peers are anonymous.
void xfer_refuse_anonymous_push(const char *url);

// Push flags (bits of xfer_push and the push-refs operation).
constexpr unsigned xfer_push_all = 0x01;
constexpr unsigned xfer_push_force = 0x02;
constexpr unsigned xfer_push_dry_run = 0x04;
constexpr unsigned xfer_push_mirror = 0x08;
constexpr unsigned xfer_push_porcelain = 0x10;
constexpr unsigned xfer_push_set_upstream = 0x20;

int xfer_is_local_path(const char *url);
// A copy of url without user information.
char *xfer_url_without_user(const char *url);
// 1 when c may stand in a URL scheme (first: at its start).
int xfer_scheme_char(int first, int c);
