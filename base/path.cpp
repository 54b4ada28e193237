/*
 * Makes paths absolute and strips trailing components from them. Both slash forms count as
 * separators. A relative path is joined to the current directory, and a result that is too long
 * ends the program instead of being cut.
 */
#include "base/path.h"

#include <cstring>

#include "base/memory.h"
#include "base/report.h"

const char path_logical_cwd_variable[] = "PWD";

static bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// The current directory, preferring the logical one when it names the same
// directory as the real one.
static const char *current_directory(char *buffer, size_t size)
{
    if (!win_current_dir(buffer, size))
        fatal_errno_exit("unable to get the current working directory");
    const char *logical = win_env_get(path_logical_cwd_variable);
    if (logical && path_is_absolute(logical)) {
        file_status real_st, logical_st;
        // PWD may be stale, so it is used only when device and inode match the real directory.
        // This keeps the spelling the user reached it by, such as through a link.
        if (!win_stat_follow(buffer, &real_st) && !win_stat_follow(logical, &logical_st) &&
            real_st.device == logical_st.device && real_st.inode == logical_st.inode)
            return logical;
    }
    return buffer;
}

const char *path_make_absolute(const char *path)
{
    // One buffer serves all calls: the next call overwrites the result, so callers copy what they
    // want to keep.
    static char result[path_max_length + 2];
    if (path_is_absolute(path)) {
        if (strlen(path) > path_max_length)
            fatal_exit("too long path: %.*s", 60, path);
        strcpy(result, path);
        return result;
    }
    char cwd[4096];
    const char *base = current_directory(cwd, sizeof(cwd));
    size_t base_length = strlen(base);
    // A base such as "/" already ends in a separator and gets no second one.
    bool needs_separator = base_length && !is_separator(base[base_length - 1]);
    size_t total = base_length + (needs_separator ? 1 : 0) + strlen(path);
    if (total > path_max_length)
        fatal_exit("too long path: %.*s", 60, path);
    strcpy(result, base);
    if (needs_separator)
        strcat(result, "/");
    strcat(result, path);
    return result;
}

// Compares backwards from both ends and returns a new copy of what precedes the suffix, without
// trailing separators, or null when it does not match. "/usr/lib/core" without "lib/core" gives
// "/usr"; "/xbin" without "bin" gives null, because the match would begin inside a component.
char *path_strip_suffix(const char *path, const char *suffix)
{
    size_t path_at = strlen(path);
    size_t suffix_at = strlen(suffix);
    bool ended_on_separator = false;
    while (suffix_at > 0) {
        if (!path_at)
            return nullptr;
        char s = suffix[suffix_at - 1];
        char p = path[path_at - 1];
        if (is_separator(s)) {
            if (!is_separator(p))
                return nullptr;
            // A run of separators matches a run of separators.
            while (suffix_at > 0 && is_separator(suffix[suffix_at - 1]))
                suffix_at--;
            while (path_at > 0 && is_separator(path[path_at - 1]))
                path_at--;
            ended_on_separator = true;
            continue;
        }
        if (s != p)
            return nullptr;
        suffix_at--;
        path_at--;
        ended_on_separator = false;
    }
    // The suffix must begin at a component boundary.
    if (!ended_on_separator && path_at > 0 && !is_separator(path[path_at - 1]))
        return nullptr;
    while (path_at > 0 && is_separator(path[path_at - 1]))
        path_at--;
    return mem_dup_bytes(path, path_at);
}
