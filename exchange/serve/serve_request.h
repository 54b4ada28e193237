// What the TCP service accepts: the request line a client sends first and
// the repository path it names.
//
// serve_parse_request reads the payload of that packet line: the program
// name, a blank, the path, a NUL, then optionally "host=" and the host text
// and a NUL. serve_resolve_path confines the path to the service's base
// directory: it must be absolute ('/'), or start with '~' when home paths
// are enabled; it may hold no ".." component, no '\' and no ':'; the
// repository is looked for as PATH/.vok, PATH.vok and PATH below the base
// (or in the home directory); after every symbolic link is resolved it must
// still lie inside the base; and it must have opted in, by the marker file
// serve_marker_name in its repository directory or by the service's
// serve-everything setting. Requires base/locations/repo_locations.h, base/files/path.h
// and the platform's real-path call.
#pragma once

#include <string>

// The marker file of a repository that may be served.
extern const char serve_marker_name[];

struct serve_request {
    std::string program;
    std::string path;
    std::string host; // empty when the client sent none
};

// 0, or -1 with *reason set.
int serve_parse_request(const char *payload, size_t length, serve_request *request,
                        std::string *reason);

struct serve_rules {
    std::string base; // real absolute path, without a trailing '/'
    bool allow_home;
    bool serve_all;
};

// Sets rules->base to the real path of base: 0, or -1 when it names no
// directory.
int serve_rules_set_base(serve_rules *rules, const char *base);

// The repository directory (real path) of the requested path: 0, or -1
// with *reason set to what may be told to the client.
int serve_resolve_path(const serve_rules *rules, const std::string &requested,
                       std::string *repo_dir, std::string *reason);
