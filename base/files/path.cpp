/*
 * Works on path texts character by character and asks the platform layer for root prefixes, file
 * status, directory creation and modes. Three functions may hand back a static buffer of their
 * own, while suffix stripping and home expansion return heap copies that the caller frees. Tests
 * made through is_separator take '\\' as a separator on hosts that do so, and as a plain name byte
 * elsewhere. Creating parent directories passes each new directory to the permission step, which
 * reads shared_repo_mode, so that setting must be in place first.
 */
#include "base/files/path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text.h"

const char path_logical_cwd_variable[] = "PWD";

static bool is_separator(char c)
{
    // The cast keeps bytes above 0x7f, as in UTF-8 names, from reaching the platform test as
    // negative values where char is signed.
    return compat_is_dir_separator(static_cast<unsigned char>(c));
}

// The current directory, preferring the logical one when it names the same
// directory as the real one.
static const char *current_directory(char *buffer, size_t size)
{
    if (!win_current_dir(buffer, size))
        fatal_errno_exit("unable to get the current working directory");
    const char *logical = win_env_get(path_logical_cwd_variable);
    // The environment text is only a hint, since it can be stale. It is taken when both names
    // reach the same device and inode; a failed stat on either falls back to the real directory.
    // The result may therefore be the environment's text and not buffer.
    if (logical && path_is_absolute(logical)) {
        file_status real_st, logical_st;
        if (!win_stat_follow(buffer, &real_st) && !win_stat_follow(logical, &logical_st) &&
            real_st.device == logical_st.device && real_st.inode == logical_st.inode)
            return logical;
    }
    return buffer;
}

const char *path_make_absolute(const char *path)
{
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
    // A base such as "/" already ends in a separator, so "x" gives "/x" and not "//x". The length
    // test keeps base[-1] from being read when base is empty.
    bool needs_separator = base_length && !is_separator(base[base_length - 1]);
    // The whole length is checked before the first copy because the copies below have no bound of
    // their own. For "/tmp" and "x/y" it is 4 + 1 + 3 = 8.
    size_t total = base_length + (needs_separator ? 1 : 0) + strlen(path);
    if (total > path_max_length)
        fatal_exit("too long path: %.*s", 60, path);
    strcpy(result, base);
    if (needs_separator)
        strcat(result, "/");
    strcat(result, path);
    return result;
}

// Walks both texts back from their ends until suffix is used up, then copies what is left of path.
// For "/usr/local//bin" and "bin" the walk stops at index 12, the two '/' before it are dropped,
// and 10 characters remain: "/usr/local".
char *path_strip_suffix(const char *path, const char *suffix)
{
    size_t path_at = strlen(path);
    size_t suffix_at = strlen(suffix);
    // True while the last match was a separator run, in which case the cut already lies on a
    // component boundary.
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

const char *path_skip_dot_slash(const char *path)
{
    if (path[0] == '.' && path[1] == '/') {
        path += 2;
        // The extra '/' characters must go too: ".//a" would otherwise turn into the absolute path
        // "/a".
        while (*path == '/')
            path++;
    }
    return path;
}

bool path_has_drive_prefix(const char *path)
{
    // The length test comes first, so path[1] is read only when the root prefix spans at least two
    // characters; the ':' then tells a drive from another kind of root.
    return win_root_prefix_length(path) >= 2 && path[1] == ':';
}

static const char *skip_separators(const char *at)
{
    while (is_separator(*at))
        at++;
    return at;
}

// Each step writes no more characters than it reads, so out cannot overtake source and both may
// walk the same buffer.
int path_normalise(char *destination, const char *source)
{
    char *out = destination;
    if (path_has_drive_prefix(source)) {
        *out++ = *source++;
        *out++ = *source++;
    }
    // Nothing before `floor` can be removed by "..": it marks the start of
    // the relative part, or the root's '/'.
    char *floor = out;
    if (is_separator(*source)) {
        *out++ = '/';
        source = skip_separators(source);
    }
    // Here `out` is at floor or just after a '/' that ended a component.
    while (*source) {
        // Only a whole "." component is dropped; a name such as ".a" falls through to the copy
        // below.
        if (source[0] == '.' && (!source[1] || is_separator(source[1]))) {
            source = skip_separators(source + 1);
            continue;
        }
        if (source[0] == '.' && source[1] == '.' && (!source[2] || is_separator(source[2]))) {
            source = skip_separators(source + 2);
            if (out <= floor)
                return -1;
            // Two floor tests are needed. For "/.." out is one past floor, and stepping back over
            // the root's '/' lands on floor, which the second test rejects; the first catches a
            // relative path with nothing written yet.
            out--; // the '/' that ended the last component, or the root
            if (out <= floor)
                return -1;
            // Backs up to just after the previous '/', or to floor: "a/b/" becomes "a/", and "a/"
            // becomes empty.
            while (out > floor && out[-1] != '/')
                out--;
            continue;
        }
        while (*source && !is_separator(*source))
            *out++ = *source++;
        // A '/' is written only when source had one here, so a trailing separator survives and
        // none is added to "a/b".
        if (*source) {
            *out++ = '/';
            source = skip_separators(source);
        }
    }
    *out = '\0';
    return 0;
}

char path_separator_of(const char *path)
{
    return is_separator('\\') && strchr(path, '\\') ? '\\' : '/';
}

void path_unify_separators(char *path)
{
    // Chosen before the loop, since the loop overwrites the characters the choice depends on.
    char separator = path_separator_of(path);
    for (char *at = path; *at; at++)
        if (is_separator(*at))
            *at = separator;
}

const char *path_relative_to(const char *path, const char *base)
{
    static char result[path_max_length + 2];
    // Turning away an empty base also guarantees that b[-1], read after the loop, lies inside
    // base.
    if (!base || !*base)
        return path;
    const char *p = path;
    const char *b = base;
    // The drive is compared by the platform's rule, the rest of the path byte by byte.
    if (path_has_drive_prefix(b)) {
        if (!compat_path_prefix_equal(p, b, 2))
            return path;
        p += 2;
        b += 2;
    }
    while (*b) {
        // Separator runs match whatever their lengths, so "/a//b" is a base of "/a/b//c". A base
        // ending in '/' needs a separator in path as well: "/a/b" is not below "/a/b/".
        if (is_separator(*b)) {
            if (!is_separator(*p))
                return path;
            b = skip_separators(b);
            p = skip_separators(p);
            continue;
        }
        if (*b != *p)
            return path;
        b++;
        p++;
    }
    // "/a/b" contains "/a/b" and "/a/b/c" but not "/a/bc".
    if (*p && !is_separator(*p) && !is_separator(b[-1]))
        return path;
    p = skip_separators(p);
    text_copy_bounded(result, *p ? p : ".", sizeof(result));
    return result;
}

int path_longest_ancestor(const char *path, const char *list)
{
    if (!strcmp(path, "/"))
        return -1;
    int longest = -1;
    const char *entry = list;
    while (entry) {
        const char *end = strchr(entry, compat_path_list_separator);
        size_t length = end ? static_cast<size_t>(end - entry) : strlen(entry);
        char candidate[path_max_length + 2];
        // Empty, relative and oversized entries are passed over. The bound leaves one byte of
        // candidate for the terminator.
        if (length && length < sizeof(candidate) && (entry[0] == '/' || path_has_drive_prefix(entry))) {
            memcpy(candidate, entry, length);
            candidate[length] = '\0';
            if (!path_normalise(candidate, candidate)) {
                size_t candidate_length = strlen(candidate);
                // path_normalise keeps a trailing '/', but the match below expects path to have
                // its '/' right after the candidate. The entry "/" shrinks to length 0 and can
                // still match, giving 0.
                if (candidate_length && candidate[candidate_length - 1] == '/')
                    candidate[--candidate_length] = '\0';
                if (compat_path_prefix_equal(path, candidate, candidate_length) &&
                    path[candidate_length] == '/' &&
                    static_cast<int>(candidate_length) > longest)
                    longest = static_cast<int>(candidate_length);
            }
        }
        entry = end ? end + 1 : nullptr;
    }
    return longest;
}

int path_is_plain_absolute(const char *path)
{
    if (!path || (path[0] != '/' && path[0] != '~'))
        return -1;
    const char *at = path;
    for (;;) {
        at = skip_separators(at);
        if (!*at)
            return 0;
        const char *end = at;
        while (*end && !is_separator(*end))
            end++;
        size_t length = static_cast<size_t>(end - at);
        // Compares whole components, so "/a/.b/..c" passes. A leading "~" or "~user" is walked as
        // an ordinary component.
        if ((length == 1 && at[0] == '.') || (length == 2 && at[0] == '.' && at[1] == '.'))
            return -1;
        at = end;
    }
}

// Zero until something sets it, and at zero path_apply_shared_mode alters a file only when given a
// mode.
int shared_repo_mode;

const char *path_prefix_name(const char *prefix, size_t prefix_length, const char *name)
{
    static char result[path_buffer_size];
    size_t name_length = strlen(name);
    // With the length at zero the prefix is not read by the copy. No separator is inserted later,
    // so the used part of a prefix must end in its own: "a/b/" with length 2 and "x" gives "a/x".
    if (path_is_absolute(name) || !prefix)
        prefix_length = 0;
    if (prefix_length + name_length >= sizeof(result))
        fatal_exit("too long path: %.*s%.*s", static_cast<int>(prefix_length), prefix,
                   static_cast<int>(name_length), name);
    if (prefix_length)
        memcpy(result, prefix, prefix_length);
    memcpy(result + prefix_length, name, name_length + 1);
    compat_forward_slashes(result);
    return result;
}

char *path_expand_home(const char *path)
{
    if (path[0] != '~')
        return mem_dup_text(path);
    if (path[1] && path[1] != '/')
        return nullptr; // another user's home
    const char *home = win_home_dir();
    if (!home)
        return nullptr;
    size_t home_length = strlen(home);
    size_t rest_length = strlen(path + 1);
    // mem_alloc_text must leave room for a terminator beyond the length asked for, as the second
    // copy writes rest_length + 1 bytes.
    char *result = mem_alloc_text(home_length + rest_length);
    memcpy(result, home, home_length);
    memcpy(result + home_length, path + 1, rest_length + 1);
    return result;
}

int path_apply_shared_mode(const char *path, int mode)
{
    const int shared = shared_repo_mode;
    const int type_bits = static_cast<int>(file_type_mask);
    if (!shared) {
        if (!mode)
            return 0;
        return compat_change_mode(path, mode & ~type_bits);
    }
    const bool mode_given = mode != 0;
    if (!mode_given) {
        file_status st;
        if (win_stat_nofollow(path, &st))
            return -1;
        mode = static_cast<int>(st.mode);
    }
    const int magnitude = shared < 0 ? -shared : shared;
    // With 0660 on a file of mode 0700, the read bits 0440 shifted right by two add execute bits
    // 0110, so tweak becomes 0770. With 0664 on mode 0400 the write bits go first, leaving 0444.
    int tweak = magnitude;
    if (!(mode & 0200))
        tweak &= ~0222; // a read-only file stays read-only
    if (mode & 0100)
        tweak |= (tweak & 0444) >> 2; // whoever may read an executable may run it
    // An exact setting replaces the nine permission bits and keeps the higher ones; a positive
    // setting only adds bits.
    int new_mode = shared < 0 ? ((mode & ~0777) | tweak) : (mode | tweak);
    if ((mode & type_bits) == static_cast<int>(file_type_directory))
        new_mode |= (magnitude & 0444) >> 2; // whoever may read a directory may enter it
    // The chmod is skipped only for a mode just read from the file. A mode passed in may differ
    // from what the file has, so it is applied regardless.
    if (shared > 0 && !mode_given && (mode & new_mode) == new_mode)
        return 0;
    if (compat_change_mode(path, new_mode & ~type_bits))
        return -2;
    return 0;
}

int path_make_parent_dirs(char *path)
{
    // Starts past the root prefix, so the root itself is not tested or created.
    char *at = path + win_root_prefix_length(path);
    for (;;) {
        char *slash = at;
        while (*slash && !is_separator(*slash))
            slash++;
        if (!*slash)
            return 0;
        char *next = slash;
        while (is_separator(*next))
            next++;
        if (!*next)
            return 0;
        // The text is cut here so that path names just the leading part, and is put back before
        // any return, so the caller gets its path unchanged on failure too.
        char saved = *slash;
        *slash = '\0';
        int result = 0;
        file_status st;
        if (win_stat_follow(path, &st)) {
            // EEXIST is tolerated because another process may make the directory between the stat
            // and this call.
            if (!win_make_dir(path, 0777)) {
                if (path_apply_shared_mode(path, 0))
                    result = -2;
            } else if (errno != EEXIST) {
                result = -1;
            }
        } else if ((st.mode & file_type_mask) != file_type_directory) {
            errno = ENOTDIR;
            result = -3;
        }
        *slash = saved;
        if (result)
            return result;
        at = next;
    }
}

int path_make_parent_dirs_copy(const char *path)
{
    // The walk writes terminators into its argument, which a const path does not allow.
    char *copy = mem_dup_text(path);
    int result = path_make_parent_dirs(copy);
    free(copy);
    return result;
}
