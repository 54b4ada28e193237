/*
 * Formats paths, plain or below a repository directory, into rotating static buffers, buffers of
 * the caller or a duplicated text. What does not fit becomes path_bad_text instead of a cut path,
 * so callers get a string either way. The variants share format_into, whose result equals the size
 * on failure, so adding it to a prefix length always fails the fit check.
 */
#include "base/locations/path_buffers.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/files/path.h"
#include "base/locations/repo_locations.h"
#include "base/report/memory.h"
#include "base/text/text.h"

const char path_bad_text[] = "/path-too-long/";

namespace {

constexpr size_t buffer_size = path_max_length + 1;
// A repository directory this long leaves too little room for the names
// inside it.
constexpr size_t directory_limit = path_max_length - 98;

// A result lasts until the fourth later call that takes a buffer, so the three latest results can
// still be arguments of a new call.
char rotating[4][buffer_size];
unsigned rotation;

char *next_buffer()
{
    rotation++;
    return rotating[rotation % 4];
}

// Length of the formatted text, or size when it failed or did not fit.
size_t format_into(char *buffer, size_t size, const char *format, va_list args)
    VOK_PRINTF(3, 0);
size_t format_into(char *buffer, size_t size, const char *format, va_list args)
{
    int length = vsnprintf(buffer, size, format, args);
    // vsnprintf returns the length the whole text needs, so a length equal to size already means
    // the terminator pushed out a character.
    if (length < 0 || static_cast<size_t>(length) >= size)
        return size;
    return static_cast<size_t>(length);
}

const char *bad_into(char *buffer, size_t size)
{
    text_copy_bounded(buffer, path_bad_text, size);
    return buffer;
}

// Drops a leading "./" by moving the text, so that it still starts at buffer.
void skip_dot_slash_in_place(char *buffer)
{
    const char *rest = path_skip_dot_slash(buffer);
    // The two ranges overlap, which rules out memcpy; the 1 moves the terminator along.
    if (rest != buffer)
        memmove(buffer, rest, strlen(rest) + 1);
}

} // namespace

const char *path_fmt(const char *format, ...)
{
    char *buffer = next_buffer();
    va_list args;
    va_start(args, format);
    size_t length = format_into(buffer, buffer_size, format, args);
    va_end(args);
    if (length >= buffer_size)
        return path_bad_text;
    // The result may point two or more bytes into the buffer, past a leading "./".
    return path_skip_dot_slash(buffer);
}

const char *path_fmt_into(char *buffer, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    size_t length = format_into(buffer, size, format, args);
    va_end(args);
    if (length >= size)
        return bad_into(buffer, size);
    // Callers must use the returned pointer: the start of their buffer may still hold the "./".
    return path_skip_dot_slash(buffer);
}

const char *path_in_repo(const char *format, ...)
{
    char *buffer = next_buffer();
    const char *dir = repo_dir_path();
    size_t dir_length = strlen(dir);
    if (dir_length >= directory_limit)
        return path_bad_text;
    memcpy(buffer, dir, dir_length);
    if (dir_length && dir[dir_length - 1] != '/')
        buffer[dir_length++] = '/';
    va_list args;
    va_start(args, format);
    size_t length = format_into(buffer + dir_length, buffer_size - dir_length, format, args);
    va_end(args);
    // On failure length is buffer_size - dir_length, so the sum is path_max_length + 1 and is
    // caught here.
    if (dir_length + length > path_max_length)
        return path_bad_text;
    return path_skip_dot_slash(buffer);
}

char *path_in_repo_vfmt(char *buffer, size_t size, const char *format, va_list args)
{
    const char *dir = repo_dir_path();
    size_t dir_length = strlen(dir);
    bool separator = dir_length && !compat_is_dir_separator(static_cast<unsigned char>(dir[dir_length - 1]));
    size_t prefix_length = dir_length + (separator ? 1 : 0);
    // Checked before the memcpy, as the caller's buffer may be smaller than the directory name.
    if (prefix_length >= size) {
        bad_into(buffer, size);
        return buffer;
    }
    memcpy(buffer, dir, dir_length);
    if (separator)
        buffer[dir_length] = '/';
    size_t length = format_into(buffer + prefix_length, size - prefix_length, format, args);
    if (prefix_length + length >= size) {
        bad_into(buffer, size);
        return buffer;
    }
    // The text is moved, not skipped, because path_in_repo_into and path_in_repo_dup go on to use
    // the start of the buffer.
    skip_dot_slash_in_place(buffer);
    return buffer;
}

char *path_in_repo_into(char *buffer, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    path_in_repo_vfmt(buffer, size, format, args);
    va_end(args);
    return buffer;
}

char *path_in_repo_dup(const char *format, ...)
{
    // A local buffer spares the rotating ones, so this call does not shorten the life of earlier
    // results.
    char buffer[buffer_size];
    va_list args;
    va_start(args, format);
    path_in_repo_vfmt(buffer, sizeof(buffer), format, args);
    va_end(args);
    return mem_dup_text(buffer);
}

const char *path_in_subrepo(const char *work_tree, const char *format, ...)
{
    char *buffer = next_buffer();
    size_t tree_length = strlen(work_tree);
    // The strcpy below is unbounded; this limit leaves 99 bytes after an added slash for the
    // directory name and its terminator.
    if (tree_length >= directory_limit)
        return path_bad_text;
    memcpy(buffer, work_tree, tree_length);
    if (tree_length && work_tree[tree_length - 1] != '/')
        buffer[tree_length++] = '/';
    strcpy(buffer + tree_length, repo_dir_default_name);
    size_t length = strlen(buffer);
    // A link file names the real repository directory, which replaces the whole path built so far;
    // the text read from it is freed here.
    if (char *linked = repo_read_link_file(buffer)) {
        length = text_copy_bounded(buffer, linked, buffer_size);
        free(linked);
        if (length >= buffer_size)
            return path_bad_text;
    }
    // Leaves room for the slash and a terminator, so format_into below gets at least one byte.
    if (length + 1 >= buffer_size)
        return path_bad_text;
    buffer[length++] = '/';
    va_list args;
    va_start(args, format);
    size_t rest = format_into(buffer + length, buffer_size - length, format, args);
    va_end(args);
    if (length + rest >= buffer_size)
        return path_bad_text;
    return buffer;
}
