/*
 * Splits a client's request line into program, path and host, then turns the path into a real
 * repository directory that the rules allow. Text checks come first, then the search on disk, and
 * the confinement test runs last, on the path with symbolic links resolved. The base must be set
 * through serve_rules_set_base beforehand, since that test compares plain strings and relies on
 * both sides having the same resolved form.
 */
#include "exchange/serve/serve_request.h"

#include <cstdlib>
#include <cstring>

#include "base/files/path.h"
#include "base/locations/repo_locations.h"
#include "platform/platform.h"

const char serve_marker_name[] = "vok-serve-ok";

namespace {

const char host_marker[] = "host=";

// Trailing slashes are removed so that results can be compared and extended with "/name"; the root
// keeps its single slash. On failure *real is left untouched.
bool real_path_of(const std::string &path, std::string *real)
{
    char buffer[path_max_length + 2];
    if (!compat_real_path(path.c_str(), buffer, sizeof buffer))
        return false;
    *real = buffer;
    while (real->size() > 1 && real->back() == '/')
        real->pop_back();
    return true;
}

// Both paths must already be real paths. The slash check after the prefix keeps a sibling out:
// with base "/srv/git", "/srv/git/a" is inside but "/srv/gitold" is not.
bool inside(const std::string &path, const std::string &base)
{
    // The root already ends in a slash, so the general test below would look for a second one and
    // refuse "/a".
    if (base == "/")
        return !path.empty() && path[0] == '/';
    return path == base || (path.size() > base.size() && !path.compare(0, base.size(), base) &&
                            path[base.size()] == '/');
}

bool names_directory(const std::string &path)
{
    file_status st;
    return !win_stat_follow(path.c_str(), &st) && (st.mode & file_type_mask) == file_type_directory;
}

} // namespace

int serve_parse_request(const char *payload, size_t length, serve_request *request,
                        std::string *reason)
{
    const char *end = payload + length;
    const char *nul = static_cast<const char *>(memchr(payload, '\0', length));
    // Without a NUL the whole line is program and path (a trailing LF
    // dropped).
    const char *line_end = nul ? nul : end;
    if (!nul && line_end > payload && line_end[-1] == '\n')
        line_end--;
    // The search stops at the line end, so a blank in the host part can't be taken for the
    // separator. Only the first blank splits; later ones belong to the path.
    const char *blank = static_cast<const char *>(memchr(payload, ' ', static_cast<size_t>(line_end - payload)));
    if (!blank || blank == payload) {
        *reason = "malformed request";
        return -1;
    }
    request->program.assign(payload, static_cast<size_t>(blank - payload));
    request->path.assign(blank + 1, static_cast<size_t>(line_end - blank - 1));
    request->host.clear();
    if (request->path.empty()) {
        *reason = "no path requested";
        return -1;
    }
    // Runs before the host is read, so the host text is not covered by this check.
    for (char c : request->path + request->program)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            *reason = "control characters in the request";
            return -1;
        }
    if (nul) {
        const char *at = nul + 1;
        const size_t marker_length = strlen(host_marker);
        // The length is compared first to keep memcmp within the payload. Other text after the NUL
        // is ignored and leaves the host empty.
        if (static_cast<size_t>(end - at) > marker_length && !memcmp(at, host_marker, marker_length)) {
            const char *host_end = static_cast<const char *>(memchr(at, '\0', static_cast<size_t>(end - at)));
            if (!host_end)
                host_end = end;
            request->host.assign(at + marker_length, static_cast<size_t>(host_end - at - marker_length));
        }
    }
    return 0;
}

int serve_rules_set_base(serve_rules *rules, const char *base)
{
    if (!names_directory(base))
        return -1;
    return real_path_of(base, &rules->base) ? 0 : -1;
}

// Expects a non-empty path, which serve_parse_request ensures. *repo_dir is written only on
// success, while *reason is overwritten in either case.
int serve_resolve_path(const serve_rules *rules, const std::string &requested,
                       std::string *repo_dir, std::string *reason)
{
    *reason = "repository not found or not served";
    std::string start;
    std::string rest;
    if (requested[0] == '~') {
        if (!rules->allow_home) {
            *reason = "home paths are not served";
            return -1;
        }
        char *home = path_expand_home(requested.c_str());
        if (!home) {
            *reason = "home paths of other users are not served";
            return -1;
        }
        start = home;
        free(home);
        // For a home path the component check below looks at the expanded text; for an absolute
        // one it looks at the request without the base.
        rest = start;
    } else if (requested[0] == '/') {
        rest = requested;
        start = rules->base + requested;
    } else {
        *reason = "the path must be absolute";
        return -1;
    }
    // Tests the request as sent, not the expanded home path, which may itself hold a drive colon.
    if (requested.find_first_of("\\:") != std::string::npos) {
        *reason = "the path holds a character that is not served";
        return -1;
    }
    // No ".." component anywhere.
    for (size_t at = 0; at <= rest.size();) {
        size_t slash = rest.find('/', at);
        if (slash == std::string::npos)
            slash = rest.size();
        // Compares whole components, so "/a/../b" is refused while "/a..b" passes.
        if (!rest.compare(at, slash - at, ".."))
            if (slash - at == 2) {
                *reason = "'..' is not allowed in the path";
                return -1;
            }
        at = slash + 1;
    }
    // Without this, "/proj/" would be tried as "/proj/.vok" correctly but then as "/proj/.vok"
    // again instead of "/proj.vok".
    while (start.size() > 1 && start.back() == '/')
        start.pop_back();

    std::string found;
    // The first match wins, so for "/proj" a repository in "/proj/.vok" hides one in "/proj.vok".
    for (const char *suffix : {"/.vok", ".vok", ""}) {
        std::string candidate = start + suffix;
        if (names_directory(candidate) && repo_is_repo_dir(candidate.c_str())) {
            found = candidate;
            break;
        }
    }
    if (found.empty())
        return -1;
    std::string real;
    // A link below the base may lead elsewhere, so the resolved path decides. Home directories
    // must pass this too.
    if (!real_path_of(found, &real) || !inside(real, rules->base))
        return -1;
    // The marker is looked for in the resolved directory. Its absence gives the same reason as a
    // missing repository, so the client can't tell the two apart.
    if (!rules->serve_all) {
        std::string marker = real + "/" + serve_marker_name;
        file_status st;
        if (win_stat_follow(marker.c_str(), &st))
            return -1;
    }
    *repo_dir = real;
    return 0;
}
