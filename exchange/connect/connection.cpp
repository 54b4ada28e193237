/*
 * Opens a conversation with another repository and reads the list of refs it advertises. conn_open
 * splits the address into a conn_target, then reaches the peer over a socket, a proxy command, a
 * remote shell or a local child, and gives back two descriptors plus a handle that conn_finish
 * must take at the end. The advertisement readers then fill a list of refs from the read
 * descriptor, screened by a filter and by wanted names. The proxy command and the server's
 * capabilities stay in file-wide variables between calls, until conn_proxy_reset and
 * conn_forget_capabilities clear them.
 */
#include "exchange/connect/connection.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "base/config/config.h"
#include "base/process/run_command.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "base/text/quote.h"
#include "exchange/pkt_line.h"
#include "exchange/transport/transport.h"
#include "exchange/wire/side_band.h"
#include "objects/store/local_env.h"
#include "platform/platform.h"
#include "refs/names/ref_names.h"

const char conn_default_port[] = "9420";
const char conn_host_marker[] = "host=";
const char conn_error_prefix[] = "ERR ";
const char conn_extra_id_name[] = ".have";
const char conn_shell_variable[] = "VOK_SSH";
const char conn_proxy_variable[] = "VOK_PROXY";
const char conn_proxy_key[] = "core.vokproxy";

// Stands for a connection without a child process. Only its address matters: conn_open returns it
// for a direct socket and conn_finish recognises it, so it is neither waited for nor freed.
child_spec conn_tcp_marker;

namespace {

// The address as messages show it: without user information.
std::string shown_url(const char *url)
{
    char *copy = xfer_url_without_user(url);
    std::string shown = copy;
    free(copy);
    return shown;
}


const char scheme_separator[] = "://";
const char shell_scheme[] = "ssh";
const char tcp_scheme[] = "vok";
const char shell_tcp_scheme[] = "vok+ssh";
const char tcp_shell_scheme[] = "ssh+vok";
const char file_scheme[] = "file";
const char default_shell_program[] = "ssh";
const char plink_name[] = "plink";
const char tortoise_plink_name[] = "tortoiseplink";
const char plink_batch_option[] = "-batch";
const char shell_port_option[] = "-p";
const char plink_port_option[] = "-P";
const char end_of_options[] = "--";
const char proxy_host_separator[] = " for ";
const char no_proxy_word[] = "none";
const char empty_port_text[] = "0";
const char unknown_address[] = "(unknown)";
const char top_namespace[] = "refs/";
const char heads_namespace[] = "heads/";
const char tags_namespace[] = "tags/";

constexpr size_t command_limit = 1024;
constexpr int child_exit_signal = 17;
constexpr size_t line_buffer_size = 1000;

char *server_capabilities = nullptr;
char *proxy_command = nullptr; // null: not looked for; "" none

bool looks_like_scheme_url(const char *url)
{
    size_t i = 0;
    while (url[i] && xfer_scheme_char(i == 0, static_cast<unsigned char>(url[i])))
        i++;
    return i > 0 && !strncmp(url + i, scheme_separator, strlen(scheme_separator));
}

// Gives -1 for the terminating NUL as for other characters that are no hex digits, so url_decode
// stops at the end of the text before it reads p[2].
int hex_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = tolower(c);
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "%XX" escapes become their byte; a '%' not followed by two hex digits
// stays as it is. A decoded NUL ends nothing: it is refused.
char *url_decode(const char *url)
{
    std::string out;
    for (const char *p = url; *p; p++) {
        if (*p == '%' && hex_value(p[1]) >= 0 && hex_value(p[2]) >= 0) {
            int byte = hex_value(p[1]) * 16 + hex_value(p[2]);
            if (!byte)
                fatal_exit("URL holds an escaped NUL: %s", shown_url(url).c_str());
            out += static_cast<char>(byte);
            p += 2;
        } else {
            out += *p;
        }
    }
    return mem_dup_text(out.c_str());
}

// A port: all decimal digits, below 65536.
bool is_port_text(const char *text)
{
    // At most five digits keep the number at 99999 or less, so atol cannot overflow; 65535 passes
    // and 65536 does not.
    if (!*text || strlen(text) > 5)
        return false;
    for (const char *p = text; *p; p++)
        if (!isdigit(static_cast<unsigned char>(*p)))
            return false;
    return atol(text) < 65536;
}

// The remote shell would read a host or user starting with '-' as one of
// its options.
void refuse_option_like_host(const char *host)
{
    // The name after the last '@' is tested as well as the whole text, so both "-x@host" and
    // "user@-x" are refused.
    const char *at = strrchr(host, '@');
    const char *name = at ? at + 1 : host;
    if (!*name)
        fatal_exit("no host in the remote-shell address '%s'", host);
    if (host[0] == '-' || name[0] == '-')
        fatal_exit("refusing remote-shell host '%s': it begins with '-'", host);
}

bool contains_ignoring_case(const char *text, const char *word)
{
    size_t length = strlen(word);
    for (const char *p = text; *p; p++)
        if (!strncasecmp(p, word, length))
            return true;
    return false;
}

// Compares only the last part of the program's path, cut at either kind of slash and ignoring
// case: "/usr/bin/ssh" is plain, "ssh-wrapper" is not. conn_shell_argv adds "--" for plain
// programs only.
bool is_plain_shell_program(const char *program)
{
    const char *base = program;
    for (const char *p = program; *p; p++)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return !strcasecmp(base, "ssh") || !strcasecmp(base, "ssh.exe");
}

// argv and its strings must come from the heap, because conn_finish frees them with the child. in
// and out start at -1 and, after proc_start, hold the ends that conn_open hands out as fds.
child_spec *start_child(const char **argv, unsigned flags, const char *const *environment)
{
    child_spec *child = static_cast<child_spec *>(mem_alloc_zeroed(1, sizeof(child_spec)));
    child->argv = argv;
    child->in = -1;
    child->out = -1;
    child->flags = flags;
    child->environment_changes = environment;
    if (proc_start(child))
        fatal_exit("unable to start '%s'", argv[0]);
    return child;
}

child_spec *open_proxied(int fds[2], const char *command, const char *host, const char *port)
{
    const char **argv = static_cast<const char **>(mem_alloc_zeroed(4, sizeof(char *)));
    argv[0] = mem_dup_text(command);
    argv[1] = mem_dup_text(host);
    argv[2] = mem_dup_text(port);
    child_spec *child = static_cast<child_spec *>(mem_alloc_zeroed(1, sizeof(child_spec)));
    child->argv = argv;
    child->in = -1;
    child->out = -1;
    if (proc_start(child))
        fatal_exit("cannot start proxy %s", command);
    fds[0] = child->out;
    fds[1] = child->in;
    return child;
}

void open_direct(int fds[2], const char *host, const char *port, unsigned flags)
{
    if (flags & conn_flag_verbose)
        con_print_stream(stderr, "Looking up %s ... ", host);
    net_address *list = nullptr;
    int code = win_net_addr_info(host, port, net_family_any, net_stream, 0, &list);
    if (code)
        fatal_exit("unable to look up %s (port %s) (%s)", host, port, win_net_error_text(code));
    if (flags & conn_flag_verbose)
        con_print_stream(stderr, "done.\nConnecting to %s (port %s) ... ", host, port);
    if (!list)
        fatal_exit("unable to look up %s (port %s): no address", host, port);
    int fd = -1;
    int saved = 0;
    for (net_address *address = list; address; address = address->next) {
        fd = win_net_open_socket(address->family, address->socket_type, address->protocol);
        if (fd < 0) {
            saved = errno;
            continue;
        }
        if (win_net_connect(fd, address) < 0) {
            // Kept at once, since the message and the close that follow may change errno; the last
            // failure is the one reported if no address works.
            saved = errno;
            con_print_stream(stderr, "%s[%s]: %s\n", host, conn_peer_address_text(address),
                             strerror(saved));
            compat_close_descriptor(fd);
            // Without this, running out of addresses here would leave a closed descriptor that
            // looks like a connection.
            fd = -1;
            continue;
        }
        if (flags & conn_flag_verbose)
            con_print_stream(stderr, "%s ", conn_peer_address_text(address));
        break;
    }
    win_net_free_addr_list(list);
    if (fd < 0)
        fatal_exit("unable to connect to %s: %s", host, strerror(saved));
    if (flags & conn_flag_verbose)
        con_print_stream(stderr, "done.\n");
    fds[0] = fd;
    // The connection is one socket, but callers get a read and a write descriptor as they do for a
    // child, so that each can be closed on its own.
    fds[1] = dup(fd);
    if (fds[1] < 0)
        fatal_errno_exit("cannot duplicate the connection");
}

} // namespace

// The text lives in one static buffer, so it lasts only until the next call.
const char *conn_peer_address_text(const net_address *address)
{
    static char text[1025];
    if (win_net_name_info(address, text, sizeof(text), nullptr, 0, net_numeric_host))
        strcpy(text, unknown_address);
    return text;
}

void conn_target_release(conn_target *target)
{
    free(target->host);
    free(target->port);
    free(target->path);
    *target = conn_target{};
}

void conn_parse_target(const char *url, conn_target *target)
{
    *target = conn_target{};
    bool with_scheme = looks_like_scheme_url(url);
    // Only a scheme URL is decoded; in "host:a%20b" the path keeps its '%'.
    char *copy = with_scheme ? url_decode(url) : mem_dup_text(url);
    char *host = copy;
    int kind = conn_kind_local;
    const char *end_of_scheme = with_scheme ? strstr(copy, scheme_separator) : nullptr;
    if (end_of_scheme) {
        std::string scheme(copy, static_cast<size_t>(end_of_scheme - copy));
        if (scheme == shell_scheme || scheme == shell_tcp_scheme || scheme == tcp_shell_scheme)
            kind = conn_kind_shell;
        else if (scheme == tcp_scheme)
            kind = conn_kind_tcp;
        else if (scheme == file_scheme)
            kind = conn_kind_local;
        else
            fatal_exit("unable to connect: unknown protocol '%s'", scheme.c_str());
        host = copy + (end_of_scheme - copy) + strlen(scheme_separator);
    }

    char *search = host;
    if (host[0] == '[') {
        char *close = strchr(host, ']');
        if (close) {
            if (kind != conn_kind_tcp) {
                // The brackets go; the rest moves up behind the host.
                size_t inner = static_cast<size_t>(close - host - 1);
                memmove(host, host + 1, inner);
                memmove(host + inner, close + 1, strlen(close + 1) + 1);
                // The search for the path starts behind the bracketed host, which may hold ':'
                // itself: "[::1]:repo" becomes "::1:repo" and is cut at the third ':', not the
                // first.
                search = host + inner;
            } else {
                search = close;
            }
        }
    }

    char *path = nullptr;
    if (!end_of_scheme) {
        // A path with a '/' before its first ':' is local, and so is a
        // drive letter.
        if (xfer_is_local_path(copy)) {
            path = copy;
        } else {
            char *colon = strchr(search, ':');
            *colon = '\0';
            path = colon + 1;
            kind = conn_kind_shell;
        }
    } else {
        path = strchr(search, '/');
    }
    if (!path || !*path)
        fatal_exit("no path specified in '%s'", shown_url(url).c_str());

    std::string path_text = path;
    std::string host_text;
    if (kind == conn_kind_local) {
        if (end_of_scheme)
            host_text.clear();
    } else {
        // Without a scheme a ':' lies between host and path, so one character less is taken: in
        // "host:repo" the path starts at 5 and the host has 4.
        host_text.assign(host, static_cast<size_t>(path - host) - (end_of_scheme ? 0 : 1));
        if (end_of_scheme && path_text.size() > 1 && path_text[1] == '~')
            path_text.erase(0, 1);
    }
    free(copy);

    target->kind = kind;
    target->path = mem_dup_text(path_text.c_str());
    if (kind == conn_kind_local)
        return;
    if (kind == conn_kind_shell && end_of_scheme) {
        size_t colon = host_text.rfind(':');
        size_t bracket = host_text.rfind(']');
        bool port_place = colon != std::string::npos && (bracket == std::string::npos || bracket < colon);
        if (port_place && host_text[colon + 1] == '-')
            fatal_exit("refusing remote-shell port '%s': it begins with '-'", host_text.c_str() + colon + 1);
        if (port_place && is_port_text(host_text.c_str() + colon + 1)) {
            target->port = mem_dup_text(host_text.c_str() + colon + 1);
            host_text.erase(colon);
        }
    }
    // User information: a TCP peer is anonymous, so it goes whole; a
    // remote shell keeps the user but never a password, which its command
    // line would show to everyone on the machine.
    size_t at = host_text.rfind('@');
    if (at != std::string::npos) {
        if (kind == conn_kind_tcp) {
            host_text.erase(0, at + 1);
        } else {
            size_t colon = host_text.find(':');
            // "user:word@host" becomes "user@host". Without a ':' find gives npos, which is not
            // below at, so nothing is cut.
            if (colon < at) {
                report_warning("the password in the address is not used");
                host_text.erase(colon, at - colon);
            }
        }
    }
    if (host_text.empty())
        fatal_exit("no host specified in '%s'", shown_url(url).c_str());
    if (kind == conn_kind_shell)
        refuse_option_like_host(host_text.c_str());
    target->host = mem_dup_text(host_text.c_str());
}

// Builds program, options, host and command as heap words ended by a null, for conn_free_argv to
// release. With port 22 that is "ssh -p 22 -- host command", or "plink -batch -P 22 host command";
// a tortoiseplink program gets -P but not -batch.
char **conn_shell_argv(const char *host, const char *port, const char *command)
{
    const char *program = win_env_get(conn_shell_variable);
    if (!program || !*program)
        program = default_shell_program;
    refuse_option_like_host(host);
    std::vector<const char *> words{program};
    bool plink = contains_ignoring_case(program, plink_name);
    if (plink && !contains_ignoring_case(program, tortoise_plink_name))
        words.push_back(plink_batch_option);
    if (port) {
        if (!is_port_text(port))
            fatal_exit("refusing remote-shell port '%s'", port);
        words.push_back(plink ? plink_port_option : shell_port_option);
        words.push_back(port);
    }
    if (is_plain_shell_program(program))
        words.push_back(end_of_options);
    words.push_back(host);
    words.push_back(command);
    char **argv = static_cast<char **>(mem_alloc_zeroed(words.size() + 1, sizeof(char *)));
    for (size_t i = 0; i < words.size(); i++)
        argv[i] = mem_dup_text(words[i]);
    return argv;
}

void conn_free_argv(char **argv)
{
    if (!argv)
        return;
    for (char **p = argv; *p; p++)
        free(*p);
    free(argv);
}

// fds[0] reads from the peer and fds[1] writes to it. The result must go to conn_finish, which
// waits for the child if there is one. Failures to parse, start or connect end the process.
child_spec *conn_open(int fds[2], const char *url, const char *program, unsigned flags)
{
    // Children must be waited for: the child-exit signal gets its default.
    win_set_signal_handler(child_exit_signal, SIG_DFL);
    conn_target target;
    conn_parse_target(url, &target);

    if (target.kind == conn_kind_tcp) {
        std::string host_text = target.host;
        char *split = mem_dup_text(target.host);
        char *host = split;
        char *port = conn_split_host_port(&host);
        const char *command = conn_proxy_command(host);
        child_spec *result = &conn_tcp_marker;
        if (*command) {
            result = open_proxied(fds, command, host, port ? port : conn_default_port);
        } else {
            // "example.org:" leaves an empty port, which goes to the lookup as "0", while no port
            // at all means the default one.
            if (port && !*port)
                port = const_cast<char *>(empty_port_text); // read only below
            open_direct(fds, host, port ? port : conn_default_port, flags);
        }
        // The request is one packet: the program, a blank, the path, a NUL, "host=" with the host
        // and any port as parsed, and a closing NUL. The NULs go in through %c because one inside
        // the format text would end it.
        pkt_write_fmt(fds[1], "%s %s%c%s%s%c", program, target.path, '\0', conn_host_marker,
                      host_text.c_str(), '\0');
        free(split);
        conn_target_release(&target);
        return result;
    }

    text_buf command;
    tbuf_scope command_scope(command);
    tbuf_append_text(&command, program);
    tbuf_append_byte(&command, ' ');
    quote_shell_append(&command, target.path);
    if (command.length >= command_limit)
        fatal_exit("command line too long");

    child_spec *child;
    if (target.kind == conn_kind_shell) {
        char **argv = conn_shell_argv(target.host, target.port, command.data);
        child = start_child(const_cast<const char **>(argv), 0, nullptr);
    } else if (proc_text_needs_shell(program)) {
        // A configured program with words of its own is a command text.
        const char **argv = static_cast<const char **>(mem_alloc_zeroed(2, sizeof(char *)));
        argv[0] = mem_dup_text(command.data);
        child = start_child(argv, child_use_shell, local_env_names);
    } else {
        // A plain program name is run directly: the path reaches it as one
        // word, whatever it holds.
        const char **argv = static_cast<const char **>(mem_alloc_zeroed(4, sizeof(char *)));
        argv[0] = mem_dup_text(program);
        argv[1] = mem_dup_text(end_of_options);
        argv[2] = mem_dup_text(target.path);
        child = start_child(argv, 0, local_env_names);
    }
    fds[0] = child->out;
    fds[1] = child->in;
    conn_target_release(&target);
    return child;
}

// Frees the child and its argv, so the handle is gone afterwards. Null and the direct-socket
// marker give 0, otherwise the result is that of proc_wait. The child goes last because it holds
// the argv pointer.
int conn_finish(child_spec *connection)
{
    if (!connection || connection == &conn_tcp_marker)
        return 0;
    int result = proc_wait(connection);
    conn_free_argv(const_cast<char **>(connection->argv));
    free(connection);
    return result;
}

// Cuts the text in place: *host and the returned port point into the caller's buffer. "[::1]:9420"
// gives "::1" and "9420"; "example.org" gives a null port and "example.org:" an empty one.
char *conn_split_host_port(char **host)
{
    char *text = *host;
    char *end = text;
    if (text[0] == '[') {
        char *close = strchr(text, ']');
        if (close) {
            *close = '\0';
            *host = text + 1;
            end = close + 1;
        }
    }
    char *colon = strchr(end, ':');
    if (!colon)
        return nullptr;
    *colon = '\0';
    return colon + 1;
}

// data is the host name that the values are matched against. The first value that applies sets
// proxy_command and later ones are passed over; other keys go on to the default handler.
int conn_proxy_config(const char *key, const char *value, void *data)
{
    const char *host = static_cast<const char *>(data);
    if (strcmp(key, conn_proxy_key))
        return cfg_default_handler(key, value, data);
    if (proxy_command)
        return 0;
    if (!value)
        return cfg_error_missing_value(key);
    std::string command = value;
    const char *for_host = strstr(value, proxy_host_separator);
    if (for_host) {
        const char *domain = for_host + strlen(proxy_host_separator);
        size_t host_length = strlen(host);
        size_t domain_length = strlen(domain);
        if (domain_length > host_length)
            return 0;
        const char *tail = host + host_length - domain_length;
        // The domain must be the whole host or follow a '.': for "example.org" the host
        // "git.example.org" has its tail at 15 - 11 = 4 with '.' before it, while "myexample.org"
        // has 'y' there and does not match.
        if (strcasecmp(tail, domain) || (tail != host && tail[-1] != '.'))
            return 0;
        command.assign(value, static_cast<size_t>(for_host - value));
    }
    // "none" becomes an empty command, which is not null: it ends the search, so a later general
    // proxy does not apply.
    if (command == no_proxy_word)
        command.clear();
    proxy_command = mem_dup_text(command.c_str());
    return 0;
}

// The environment variable wins, because conn_proxy_config sets nothing once proxy_command is set.
// The answer is kept and returned whatever host a later call names, until conn_proxy_reset. It is
// not null; "" means no proxy.
const char *conn_proxy_command(const char *host)
{
    if (proxy_command)
        return proxy_command;
    const char *from_env = win_env_get(conn_proxy_variable);
    if (from_env && *from_env)
        proxy_command = mem_dup_text(from_env);
    cfg_read_all(conn_proxy_config, const_cast<char *>(host));
    if (!proxy_command)
        proxy_command = mem_dup_text("");
    return proxy_command;
}

void conn_proxy_reset()
{
    free(proxy_command);
    proxy_command = nullptr;
}

// A zero filter lets every name pass. Otherwise the name must lie under "refs/"; heads and tags
// are alternatives, so with both set either kind passes, and with neither set the valid-name test
// alone decides.
int conn_name_passes_filter(const char *name, size_t length, unsigned filter)
{
    if (!filter)
        return 1;
    size_t top = strlen(top_namespace);
    if (length <= 4 || strncmp(name, top_namespace, top))
        return 0;
    std::string rest(name + top, length - top);
    if ((filter & conn_filter_valid_name) && ref_check_name(rest.c_str()) != 0)
        return 0;
    if ((filter & conn_filter_heads) && !rest.compare(0, strlen(heads_namespace), heads_namespace))
        return 1;
    if ((filter & conn_filter_tags) && !rest.compare(0, strlen(tags_namespace), tags_namespace))
        return 1;
    return !(filter & (conn_filter_heads | conn_filter_tags));
}

int conn_ref_passes_filter(const remote_ref *ref, unsigned filter)
{
    return conn_name_passes_filter(ref->name, strlen(ref->name), filter);
}

// A wanted name matches the whole name or its end after a '/': "main" matches "refs/heads/main"
// but not "refs/heads/domain". The one found is blanked, so it is used once and names left
// unblanked were not seen. Returns its position plus one, so that 0 can mean no match.
int conn_match_wanted_name(const char *name, int wanted_count, char **wanted_names)
{
    size_t length = strlen(name);
    for (int i = 0; i < wanted_count; i++) {
        char *wanted = wanted_names[i];
        size_t wanted_length = strlen(wanted);
        if (!wanted_length || wanted_length > length)
            continue;
        if (strcmp(name + length - wanted_length, wanted))
            continue;
        if (wanted_length < length && name[length - wanted_length - 1] != '/')
            continue;
        wanted[0] = '\0';
        return i + 1;
    }
    return 0;
}

// Positions are added in rising order, so the front of each list is the earliest wanted name with
// that text. The array is borrowed and gets blanked by matches, so it must outlive the index.
void conn_wanted_index_build(conn_wanted_index *index, int wanted_count, char **wanted_names)
{
    index->positions.clear();
    index->names = wanted_names;
    for (int i = 0; i < wanted_count; i++)
        if (wanted_names[i][0])
            index->positions[wanted_names[i]].push_back(i);
}

// Matches as conn_match_wanted_name does, but looks up the ends of name instead of going through
// the wanted names: "refs/heads/main" is tried as itself, "heads/main" and "main".
int conn_wanted_index_match(conn_wanted_index *index, const char *name)
{
    // The ends of name that a wanted name may be: the whole name and every
    // part after a '/'. The first wanted name in order among them wins.
    auto best = index->positions.end();
    for (const char *end = name; end;) {
        auto found = index->positions.find(end);
        if (found != index->positions.end() &&
            (best == index->positions.end() || found->second.front() < best->second.front()))
            best = found;
        end = strchr(end, '/');
        if (end)
            end++;
    }
    if (best == index->positions.end())
        return 0;
    int position = best->second.front();
    best->second.erase(best->second.begin());
    // An emptied list must leave the map, because the search above takes front() of what it finds.
    if (best->second.empty())
        index->positions.erase(best);
    index->names[position][0] = '\0';
    return position + 1;
}

// Finds word only where it stands alone: in "side-band-64k side-band" the first hit for
// "side-band" is followed by '-', so the search goes on to the second. word must not be empty, as
// its length is the step.
int conn_word_in_list(const char *list, const char *word)
{
    size_t length = strlen(word);
    for (const char *p = list; (p = strstr(p, word)); p += length) {
        bool starts = p == list || p[-1] == ' ';
        bool ends = p[length] == '\0' || p[length] == ' ' || p[length] == '\n';
        if (starts && ends)
            return 1;
    }
    return 0;
}

// A plain text search, unlike conn_word_in_list: a word inside a longer one counts too. Gives 0
// while no capabilities are held.
int conn_server_supports(const char *word)
{
    return server_capabilities && strstr(server_capabilities, word) != nullptr;
}

// The pointer is lent: it ends with conn_forget_capabilities or the next advertisement that brings
// capabilities.
const char *conn_server_capabilities()
{
    return server_capabilities;
}

void conn_forget_capabilities()
{
    free(server_capabilities);
    server_capabilities = nullptr;
}

namespace {

// The advertisement from its first packet (already in line, length bytes)
// up to the flush packet.
remote_ref **take_advertisement(int fd, char *line, size_t size, size_t length, remote_ref **tail,
                                int wanted_count, char **wanted_names, unsigned filter,
                                conn_extra_ids *extras)
{
    for (;; length = pkt_read_one(fd, line, size)) {
        if (!length)
            return tail;
        if (line[length - 1] == '\n')
            line[--length] = '\0';
        // The serving side's error line is its message, whatever its length.
        size_t prefix = strlen(conn_error_prefix);
        if (length >= prefix && !strncmp(line, conn_error_prefix, prefix)) {
            band_sanitize_text(line + prefix, length - prefix);
            fatal_exit("remote error: %s", line + prefix);
        }
        content_id id;
        // The shortest line that passes has 42 characters: 40 hex digits, a blank and one
        // character of name, which starts at 41.
        if (length <= 4 || length < 42 || hex_to_content_id(line, id.hash) || line[40] != ' ')
            fatal_exit("protocol error: expected reference line, got '%s'", line);
        const char *name = line + 41;
        size_t name_length = strlen(name);
        // Bytes beyond the name's NUL are capabilities: with "refs/heads/main" (15) that means a
        // length above 56. They are taken before the filters, so they count even if their ref is
        // dropped.
        if (length > 41 + name_length) {
            free(server_capabilities);
            server_capabilities = mem_dup_text(name + name_length + 1);
        }
        if (extras && !strcmp(name, conn_extra_id_name)) {
            mem_grow_array(extras->ids, extras->count + 1, extras->capacity);
            extras->ids[extras->count++] = id;
            continue;
        }
        if (!conn_name_passes_filter(name, name_length, filter))
            continue;
        // Last of the tests because a match blanks the wanted name; a ref that the filter refuses
        // must not use one up.
        if (wanted_count && !conn_match_wanted_name(name, wanted_count, wanted_names))
            continue;
        remote_ref *ref = remote_ref_make(name);
        ref->old_id = id;
        *tail = ref;
        // Refs keep the order in which they were sent, and the returned tail lets a caller append
        // more to the same list.
        tail = &ref->next;
    }
}

} // namespace

remote_ref **conn_read_advertisement(int fd, remote_ref **tail, int wanted_count,
                                     char **wanted_names, unsigned filter, conn_extra_ids *extras)
{
    char line[line_buffer_size];
    size_t length = pkt_read_one(fd, line, sizeof(line));
    return take_advertisement(fd, line, sizeof(line), length, tail, wanted_count, wanted_names,
                              filter, extras);
}

// Null means that pkt_read_first gave a negative result instead of a packet. An empty
// advertisement differs from that: it returns tail unchanged.
remote_ref **conn_read_advertisement_or_end(int fd, remote_ref **tail, unsigned filter,
                                            conn_extra_ids *extras)
{
    char line[line_buffer_size];
    long length = pkt_read_first(fd, line, sizeof(line));
    if (length < 0)
        return nullptr;
    return take_advertisement(fd, line, sizeof(line), static_cast<size_t>(length), tail, 0,
                              nullptr, filter, extras);
}
