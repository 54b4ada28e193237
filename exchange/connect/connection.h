// Connections to the serving side of another repository, and the reference
// advertisement that the serving side sends first.
//
// conn_open reaches the other side's program in one of three ways chosen
// from the URL: a local child process (a path, or "file://"), a remote
// shell ("host:path", "ssh://", "vok+ssh://", "ssh+vok://") or TCP
// ("vok://host[:port]/path", directly or through a configured proxy
// command). The caller gets a descriptor to read and one to write, and a
// handle that conn_finish waits for. A remote-shell host or user that
// begins with '-' is refused: the remote-shell program would take it as one
// of its options. The advertisement reader turns the first packet lines of
// the serving side into a remote_ref list, keeps the capability words, and
// shows the serving side's error line as its message. Requires the packet
// lines (exchange/pkt_line.h), child processes, the configuration, the
// reference name rules and the platform's sockets.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "exchange/remote/ref_mapping.h"

struct child_spec;
struct net_address;

// The connection kinds.
constexpr int conn_kind_local = 1;
constexpr int conn_kind_shell = 2;
constexpr int conn_kind_tcp = 3;

// Flag bits of conn_open.
constexpr unsigned conn_flag_verbose = 1;

// Filter bits of the advertisement reader.
constexpr unsigned conn_filter_valid_name = 1; // the rest after "refs/" is a valid name
constexpr unsigned conn_filter_heads = 2;      // branches
constexpr unsigned conn_filter_tags = 4;       // tags

// Texts of the exchange both sides share.
extern const char conn_default_port[];     // the TCP service's port
extern const char conn_host_marker[];      // "host=" in the TCP request
extern const char conn_error_prefix[];     // the serving side's error line
extern const char conn_extra_id_name[];    // the name of an extra id line
extern const char conn_shell_variable[];   // names the remote-shell program
extern const char conn_proxy_variable[];   // names the TCP proxy command
extern const char conn_proxy_key[];        // configuration key of the proxy command

// Extra ids that an advertisement listed under conn_extra_id_name.
struct conn_extra_ids {
    size_t count;
    size_t capacity;
    content_id *ids;
};

// The handle of a TCP connection made directly: nothing to wait for.
extern child_spec conn_tcp_marker;

// Opens a connection running program on the other side; the read end goes
// to fds[0], the write end to fds[1]. Every failure is fatal.
child_spec *conn_open(int fds[2], const char *url, const char *program, unsigned flags);
// 0 for null or the direct TCP handle; otherwise waits for the child (the
// local or remote-shell program, or the proxy command), frees the handle
// and returns the child's result.
int conn_finish(child_spec *connection);

// Reads the advertisement up to its flush packet, appending at *tail the
// references that pass filter (and, with wanted names, match one); extra id
// lines go to extras when given. The new tail.
remote_ref **conn_read_advertisement(int fd, remote_ref **tail, int wanted_count,
                                     char **wanted_names, unsigned filter, conn_extra_ids *extras);
// As conn_read_advertisement without wanted names, except that a side that
// ends before it sends anything (it could not be reached) gives null.
remote_ref **conn_read_advertisement_or_end(int fd, remote_ref **tail, unsigned filter,
                                            conn_extra_ids *extras);
int conn_name_passes_filter(const char *name, size_t length, unsigned filter);
int conn_ref_passes_filter(const remote_ref *ref, unsigned filter);
// Position (from 1) of the first wanted name that name ends with at a '/'
// boundary (or whole), which is then blanked; 0 when none.
int conn_match_wanted_name(const char *name, int wanted_count, char **wanted_names);

// The wanted names indexed for the same question asked of many names: the
// same answer and the same blanking, found through the name's ends at its
// '/' boundaries rather than by comparing it with every wanted name.
struct conn_wanted_index {
    // The positions (from 0) of each non-empty name not yet matched, in order.
    std::unordered_map<std::string, std::vector<int>> positions;
    char **names;
};
void conn_wanted_index_build(conn_wanted_index *index, int wanted_count, char **wanted_names);
int conn_wanted_index_match(conn_wanted_index *index, const char *name);
// 1 when word stands whole (between blanks, the ends or a line feed) in
// the blank-separated list, else 0.
int conn_word_in_list(const char *list, const char *word);
// 1 when the last advertisement's capability text contains word.
int conn_server_supports(const char *word);
// The capability text last read, or null.
const char *conn_server_capabilities();
// The numeric text of an address, in a static buffer.
const char *conn_peer_address_text(const net_address *address);
// Forgets the capability text (for a second connection in one process).
void conn_forget_capabilities();

// Splits *host at its port: brackets around the host are removed (*host
// moves past '['); the port text after the first ':' behind the host, or
// null. Writes NULs into the text.
char *conn_split_host_port(char **host);
// The configuration callback that looks for the proxy command of the host
// (passed as data).
int conn_proxy_config(const char *key, const char *value, void *data);
// The proxy command found for host (environment first, then the
// configuration), or an empty text; owned by this module.
const char *conn_proxy_command(const char *host);
// Forgets the proxy command found (tests and a second lookup).
void conn_proxy_reset();

// The parts of a URL as conn_open reads them, for callers and tests.
struct conn_target {
    int kind;
    char *host; // the host text (remote shell and TCP; brackets kept for TCP)
    char *port; // the remote-shell port, or null
    char *path;
};
// Parses url into target (texts owned by the record); fatal on an unknown
// scheme, an empty path, or a remote-shell host or user starting with '-'.
void conn_parse_target(const char *url, conn_target *target);
void conn_target_release(conn_target *target);
// The argument vector of the remote-shell program for host, port (or null)
// and the command text; a new vector of new texts ended by null.
char **conn_shell_argv(const char *host, const char *port, const char *command);
void conn_free_argv(char **argv);
