// Entering a repository that a client names, on the serving side of an
// exchange.
#include <cstdlib>
#include <cstring>

#include "base/files/path.h"
#include "base/locations/repo_locations.h"
#include "base/repo/setup.h"
#include "base/report/report.h"
#include "platform/platform.h"

namespace {

// Tried in order after the path as the client gave it.
const char *const repo_path_suffixes[] = {".vok/.vok", "/.vok", ".vok", "", nullptr};
// The names a repository directory must hold.
const char object_dir_name[] = "objects";
const char refs_dir_name[] = "refs";
const char head_file_name[] = "HEAD";

// Longest path given and longest path (after '~' expansion) tried.
constexpr size_t given_path_limit = path_max_length;
// The longest suffix, ".vok/.vok", has 9 characters, so an expanded path at this limit still gives
// a candidate of at most path_max_length.
constexpr size_t expanded_path_limit = path_max_length - 9;

int exists(const char *path)
{
    file_status st;
    return !win_stat_follow(path, &st);
}

} // namespace

// Returns null when the path cannot be entered. Unless strict, the result points to a static
// buffer that the next non-strict call overwrites.
const char *repo_enter_path(const char *path, int strict)
{
    static char used[given_path_limit + 16];
    const char *enter = path;
    char candidate[expanded_path_limit + 16];
    if (strict) {
        used[0] = '\0';
    } else {
        size_t length = strlen(path);
        // Suffixes are appended directly, so "/srv/p/" must become "/srv/p" for "/srv/p.vok" to be
        // tried. A lone "/" is kept.
        while (length > 1 && path[length - 1] == '/')
            length--;
        if (length > given_path_limit)
            return nullptr;
        memcpy(used, path, length);
        used[length] = '\0';
        char *expanded = path_expand_home(used);
        if (!expanded)
            return nullptr;
        size_t expanded_length = strlen(expanded);
        if (expanded_length > expanded_path_limit) {
            free(expanded);
            return nullptr;
        }
        const char *const *suffix = repo_path_suffixes;
        // The first candidate that exists is final: if it later proves to be no repository, the
        // remaining suffixes are not tried.
        for (; *suffix; suffix++) {
            memcpy(candidate, expanded, expanded_length);
            strcpy(candidate + expanded_length, *suffix);
            if (exists(candidate))
                break;
        }
        free(expanded);
        if (!*suffix)
            return nullptr;
        // The returned name gets the matching suffix but keeps a leading '~' as the client wrote
        // it.
        strcat(used, *suffix);
        enter = candidate;
    }

    if (compat_change_dir(enter))
        return nullptr;
    // These names are relative, so the directory change must come first; a null returned here
    // leaves the process in the new directory.
    if (!exists(object_dir_name) || !exists(refs_dir_name) || repo_check_head_file(head_file_name))
        return nullptr;
    if (repo_switch_dir("."))
        fatal_exit("cannot use '%s' as the repository directory", enter);
    repo_check_format_strict();
    return strict ? path : used;
}
