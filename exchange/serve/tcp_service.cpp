#include "exchange/serve/tcp_service.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/env/exec_path.h"
#include "base/files/io.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/process/run_command.h"
#include "base/report/report.h"
#include "exchange/serve/serve_request.h"
#include "exchange/upload/upload_pack.h"
#include "platform/platform.h"

const char serve_program_name[] = "vok-serve";

namespace {

const char *const serve_usage[] = {
    "vok-serve [--base=<dir>] [--listen=<address>] [--port=<port>] [--max-connections=<n>]\n"
    "          [--timeout=<seconds>] [--request-timeout=<seconds>] [--serve-all] [--allow-home]",
    nullptr,
};

const char default_listen[] = "127.0.0.1";
const char default_port[] = "9420";
const char receive_program_name[] = "vok-receive-pack";
constexpr size_t request_room = 1000;

struct service {
    serve_rules rules;
    int timeout;
    int request_timeout;
    std::string upload_program;
    thr_mutex lock; // the log, the slots and starting children
};

struct slot {
    service *owner;
    thread_record thread;
    bool busy;
    bool done;
    int fd;
    std::string peer;
};

void log_line(service *s, const std::string &peer, const std::string &what)
{
    time_of_day now{};
    win_time_of_day(&now);
    time_t seconds = static_cast<time_t>(now.seconds);
    thr_lock_take(&s->lock);
    char stamp[32] = "";
    if (const struct tm *parts = gmtime(&seconds))
        strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", parts);
    con_print_stream(stderr, "[%s] %s %s\n", stamp, peer.c_str(), what.c_str());
    fflush(stderr);
    thr_lock_release(&s->lock);
}

// The error line a client shows as the service's message; errors writing
// it do not matter (the peer may be gone).
void send_error(int fd, const std::string &message)
{
    std::string payload = "ERR " + message + "\n";
    if (payload.size() > request_room - 5)
        payload.resize(request_room - 5);
    char header[8];
    snprintf(header, sizeof header, "%04x", static_cast<unsigned>(payload.size() + 4));
    std::string packet = header + payload;
    const char *at = packet.data();
    size_t left = packet.size();
    while (left) {
        long written = write(fd, at, left);
        if (written <= 0)
            return;
        at += written;
        left -= static_cast<size_t>(written);
    }
}

// When the request line must have come, and how long the client may stay
// silent meanwhile.
struct request_clock {
    std::chrono::steady_clock::time_point deadline;
    int idle_milliseconds;
};

request_clock request_clock_from_now(int deadline_milliseconds, int idle_milliseconds)
{
    return {std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_milliseconds),
            idle_milliseconds};
}

// Reads exactly count bytes before the deadline, each part within the idle
// time: 0, or -1 (end, error or time-out).
int read_exact(int fd, char *buffer, size_t count, const request_clock &clock)
{
    while (count) {
        long long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                             clock.deadline - std::chrono::steady_clock::now())
                             .count();
        if (left <= 0)
            return -1;
        int wait = left < clock.idle_milliseconds ? static_cast<int>(left) : clock.idle_milliseconds;
        if (win_net_wait_readable(fd, wait) != 1)
            return -1;
        long got = read(fd, buffer, count);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return -1;
        buffer += got;
        count -= static_cast<size_t>(got);
    }
    return 0;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The payload of the first packet line: its length, or -1 with *reason.
long read_request(int fd, char *payload, std::string *reason, const request_clock &clock)
{
    char header[4];
    if (read_exact(fd, header, sizeof header, clock)) {
        *reason = "no request (closed or timed out)";
        return -1;
    }
    long length = 0;
    for (char c : header) {
        int digit = hex_value(c);
        if (digit < 0) {
            *reason = "malformed request";
            return -1;
        }
        length = length * 16 + digit;
    }
    if (length <= 4 || static_cast<size_t>(length) > request_room) {
        *reason = "malformed request";
        return -1;
    }
    length -= 4;
    if (read_exact(fd, payload, static_cast<size_t>(length), clock)) {
        *reason = "short request (closed or timed out)";
        return -1;
    }
    return length;
}

// One connection handed to the upload program: the service carries the
// bytes between the socket and the program's pipes on two threads and
// watches them, so that a connection on which nothing moves either way for
// the time-out is cut wherever the exchange stands (the same on every
// platform, whatever a child's socket reads and writes do there).
struct relay {
    int socket;
    int to_child;   // the program's standard input
    int from_child; // the program's standard output
    std::chrono::steady_clock::time_point started;
    std::atomic<long long> last_moved{0}; // milliseconds since started
    std::atomic<bool> input_done{false};
    std::atomic<bool> output_done{false};
    std::atomic<bool> cut{false};
};

long long relay_clock(const relay *r)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - r->started)
        .count();
}

// Client to program, until the client ends its side, the program stops
// reading or the connection is cut.
void *relay_input(void *data)
{
    relay *r = static_cast<relay *>(data);
    char buffer[65536];
    while (!r->output_done && !r->cut) {
        int ready = win_net_wait_readable(r->socket, 200);
        if (ready == 0)
            continue;
        if (ready < 0)
            break;
        long got = read(r->socket, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        r->last_moved = relay_clock(r);
        if (io_write_full(r->to_child, buffer, static_cast<size_t>(got)) < 0)
            break;
    }
    compat_close_descriptor(r->to_child);
    r->input_done = true;
    return nullptr;
}

// Program to client, until the program ends or the client cannot take more.
void *relay_output(void *data)
{
    relay *r = static_cast<relay *>(data);
    char buffer[65536];
    for (;;) {
        long got = read(r->from_child, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        r->last_moved = relay_clock(r);
        if (io_write_full(r->socket, buffer, static_cast<size_t>(got)) < 0)
            break;
        r->last_moved = relay_clock(r);
    }
    // A program still writing gets a broken pipe and ends.
    compat_close_descriptor(r->from_child);
    r->output_done = true;
    return nullptr;
}

// Carries the connection until both directions have ended; true when it
// was cut for being idle.
bool relay_connection(const service *s, int fd, child_spec *child)
{
    relay r;
    r.socket = fd;
    r.to_child = child->in;
    r.from_child = child->out;
    r.started = std::chrono::steady_clock::now();
    thread_record input_thread;
    thread_record output_thread;
    bool input_started = !thr_launch(&input_thread, nullptr, relay_input, &r);
    if (!input_started)
        compat_close_descriptor(r.to_child);
    if (thr_launch(&output_thread, nullptr, relay_output, &r)) {
        // Without the output side the program's answers cannot go out.
        win_net_shutdown(fd);
        r.cut = true;
        relay_output(&r);
    } else {
        const long long limit = static_cast<long long>(s->timeout) * 1000;
        while (!(r.output_done && (r.input_done || !input_started))) {
            if (!r.cut && relay_clock(&r) - r.last_moved >= limit) {
                // The socket's waiting reads and writes end, the program
                // reads the end of its input or fails to write, and exits.
                r.cut = true;
                win_net_shutdown(fd);
            }
            win_poll_pipes(nullptr, 0, 100);
        }
        thr_wait_end(&output_thread, nullptr);
    }
    if (input_started)
        thr_wait_end(&input_thread, nullptr);
    return r.cut;
}

void serve_connection(slot *connection)
{
    service *s = connection->owner;
    int fd = connection->fd;
    win_net_set_timeouts(fd, s->timeout * 1000);
    char payload[request_room];
    std::string reason;
    // The request line comes within its own deadline, however the client
    // spreads its bytes.
    long length = read_request(fd, payload, &reason,
                               request_clock_from_now(s->request_timeout * 1000, s->timeout * 1000));
    serve_request request;
    if (length < 0 || serve_parse_request(payload, static_cast<size_t>(length), &request, &reason)) {
        log_line(s, connection->peer, "refused: " + reason);
        send_error(fd, reason);
        return;
    }
    std::string what = request.program + " '" + request.path + "'";
    if (request.program == receive_program_name) {
        log_line(s, connection->peer, what + " refused: pushing is not offered");
        send_error(fd, "pushing is not offered by this service");
        return;
    }
    if (request.program != upload_program_name) {
        log_line(s, connection->peer, what + " refused: unknown service");
        send_error(fd, "service not offered: " + request.program);
        return;
    }
    std::string repo_dir;
    if (serve_resolve_path(&s->rules, request.path, &repo_dir, &reason)) {
        log_line(s, connection->peer, what + " refused: " + reason);
        send_error(fd, reason + ": " + request.path);
        return;
    }
    const char *argv[] = {s->upload_program.c_str(), "--strict", repo_dir.c_str(), nullptr};
    child_spec child;
    proc_spec_from_argv(&child, argv, run_silent_missing);
    // The program talks to the relay through pipes; they are made while no
    // other connection starts a program, so that none inherits them.
    child.in = -1;
    child.out = -1;
    thr_lock_take(&s->lock);
    int started = proc_start(&child);
    thr_lock_release(&s->lock);
    if (started) {
        log_line(s, connection->peer, what + " failed: the upload program did not start");
        send_error(fd, "internal error");
        return;
    }
    log_line(s, connection->peer, what + " served from " + repo_dir);
    bool cut = relay_connection(s, fd, &child);
    proc_wait(&child);
    if (cut)
        log_line(s, connection->peer, what + " cut: idle for " + std::to_string(s->timeout) + " s");
}

void *connection_thread(void *data)
{
    slot *connection = static_cast<slot *>(data);
    serve_connection(connection);
    compat_close_descriptor(connection->fd);
    service *s = connection->owner;
    thr_lock_take(&s->lock);
    connection->done = true;
    thr_lock_release(&s->lock);
    return nullptr;
}

// Joins the threads that have ended; the number of slots still busy.
size_t reap(service *s, std::vector<slot> &slots)
{
    size_t busy = 0;
    for (slot &connection : slots) {
        thr_lock_take(&s->lock);
        bool finished = connection.busy && connection.done;
        thr_lock_release(&s->lock);
        if (finished) {
            thr_wait_end(&connection.thread, nullptr);
            connection.busy = false;
            connection.done = false;
        }
        if (connection.busy)
            busy++;
    }
    return busy;
}

std::string address_text(const net_address *address)
{
    char host[1025] = "";
    char port[32] = "";
    if (win_net_name_info(address, host, sizeof host, port, sizeof port,
                          net_numeric_host | net_numeric_service))
        return "(unknown)";
    if (address->family == net_family_ipv6)
        return std::string("[") + host + "]:" + port;
    return std::string(host) + ":" + port;
}

} // namespace

int tcp_service_command(int argc, const char **argv, const char *prefix)
{
    const char *base = ".";
    const char *listen_address = default_listen;
    const char *port = default_port;
    int max_connections = 32;
    int timeout = 60;
    int request_timeout = 10;
    int serve_all = 0;
    int allow_home = 0;
    const opt_desc options[] = {
        opt_entry_text(0, "base", &base, "dir", "serve repositories below this directory only"),
        opt_entry_text(0, "listen", &listen_address, "address",
                       "the address to listen on (default: the loopback address)"),
        opt_entry_text(0, "port", &port, "port", "the port to listen on (0: any free port)"),
        opt_entry_integer(0, "max-connections", &max_connections, "n",
                          "connections served at once"),
        opt_entry_integer(0, "timeout", &timeout, "seconds",
                          "end connections idle for this long"),
        opt_entry_integer(0, "request-timeout", &request_timeout, "seconds",
                          "end connections whose request has not come in this long"),
        opt_entry_bool(0, "serve-all", &serve_all,
                       "serve repositories without the marker file too"),
        opt_entry_bool(0, "allow-home", &allow_home, "serve paths starting with '~'"),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, prefix, options, serve_usage, 0);
    if (argc || max_connections < 1 || timeout < 1 || request_timeout < 1)
        opt_usage_exit(serve_usage, options);

    static service s;
    if (serve_rules_set_base(&s.rules, base))
        fatal_exit("the base directory '%s' is not a directory", base);
    s.rules.allow_home = allow_home;
    s.rules.serve_all = serve_all;
    s.timeout = timeout;
    s.request_timeout = request_timeout;
    s.upload_program = std::string(exec_dir_path()) + "/" + upload_program_name + compat_exe_suffix;
    thr_lock_setup(&s.lock);

    net_address *addresses = nullptr;
    int code = win_net_addr_info(listen_address, port, net_family_any, net_stream, 0, &addresses);
    if (code)
        fatal_exit("cannot look up %s:%s: %s", listen_address, port, win_net_error_text(code));
    int listener = -1;
    int last_error = 0;
    for (net_address *at = addresses; at && listener < 0; at = at->next) {
        int fd = win_net_open_socket(at->family, at->socket_type, at->protocol);
        if (fd < 0) {
            last_error = errno;
            continue;
        }
        if (win_net_bind(fd, at) || win_net_listen(fd, 16)) {
            last_error = errno;
            compat_close_descriptor(fd);
            continue;
        }
        listener = fd;
    }
    win_net_free_addr_list(addresses);
    if (listener < 0) {
        errno = last_error;
        fatal_errno_exit("cannot listen on %s:%s", listen_address, port);
    }
    net_address bound;
    if (win_net_local_address(listener, &bound))
        fatal_errno_exit("cannot tell the address listened on");
    out_printf("listening on %s, serving %s\n", address_text(&bound).c_str(), s.rules.base.c_str());
    out_flush();

    std::vector<slot> slots(static_cast<size_t>(max_connections));
    for (;;) {
        net_address peer;
        int fd = win_net_accept(listener, &peer);
        if (fd < 0) {
            if (errno != EINTR)
                report_error("accept failed: %s", strerror(errno));
            continue;
        }
        std::string peer_text = address_text(&peer);
        size_t busy = reap(&s, slots);
        slot *free_slot = nullptr;
        if (busy < slots.size())
            for (slot &connection : slots)
                if (!connection.busy) {
                    free_slot = &connection;
                    break;
                }
        if (!free_slot) {
            // What the client sent already is read first: closing with
            // unread input would reset the connection and lose the answer.
            char ignored[request_room];
            std::string unused;
            read_request(fd, ignored, &unused, request_clock_from_now(200, 200));
            log_line(&s, peer_text, "refused: too many connections");
            send_error(fd, "too many connections, try again later");
            compat_close_descriptor(fd);
            continue;
        }
        free_slot->owner = &s;
        free_slot->busy = true;
        free_slot->done = false;
        free_slot->fd = fd;
        free_slot->peer = peer_text;
        if (thr_launch(&free_slot->thread, nullptr, connection_thread, free_slot)) {
            free_slot->busy = false;
            log_line(&s, peer_text, "refused: cannot start a thread");
            send_error(fd, "internal error");
            compat_close_descriptor(fd);
        }
    }
}
