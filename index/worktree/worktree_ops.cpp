// Small working-tree operations: existence, emptiness, the current
// directory's place, and removals.

#include "index/worktree/worktree_ops.h"

#include <cerrno>
#include <cstring>

#include "base/files/path.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "objects/hash/content_id.h"
#include "platform/platform.h"
#include "refs/store/ref_store.h"

namespace {

// The directory that tree unpacking may leave empty.
char scheduled_dir[path_max_length + 2];
size_t scheduled_length;

bool is_dot_or_dot_dot(const char *name)
{
    return !strcmp(name, ".") || !strcmp(name, "..");
}

} // namespace

int wt_path_exists(const char *path)
{
    file_status st{};
    return win_stat_nofollow(path, &st) == 0;
}

int wt_dir_is_empty(const char *path)
{
    dir_stream *dir = win_dir_open(path);
    if (!dir)
        return 0;
    int empty = 1;
    while (dir_entry *entry = win_dir_next_entry(dir)) {
        if (!is_dot_or_dot_dot(entry->name)) {
            empty = 0;
            break;
        }
    }
    win_dir_close(dir);
    return empty;
}

const char *wt_cwd_below(char *buffer, size_t size, const char *directory)
{
    if (!win_current_dir(buffer, size))
        fatal_errno_exit("unable to read the current directory");
    if (!win_root_prefix_length(directory))
        directory = path_real_absolute(directory);
    size_t length = strlen(directory);
    while (length > 1 && directory[length - 1] == '/')
        length--;
    if (strncmp(buffer, directory, length))
        return nullptr;
    if (buffer[length] == '\0')
        return buffer + length;
    if (buffer[length] == '/')
        return buffer + length + 1;
    if (directory[length - 1] == '/') // the root itself
        return buffer + length;
    return nullptr;
}

int wt_cwd_is_inside(const char *directory)
{
    char buffer[path_max_length + 1];
    return wt_cwd_below(buffer, sizeof(buffer), directory) != nullptr;
}

int wt_unlink_and_prune(const char *path)
{
    if (win_remove_file(path) && errno != ENOENT)
        return -1;
    size_t length = strlen(path);
    if (length > path_max_length)
        return 0;
    char copy[path_max_length + 1];
    memcpy(copy, path, length + 1);
    while (char *slash = strrchr(copy, '/')) {
        *slash = '\0';
        if (!*copy || win_remove_dir(copy))
            break;
    }
    return 0;
}

int wt_remove_tree(text_buf *path, int flags)
{
    content_id head{};
    if ((flags & wt_remove_keep_repos) && !ref_resolve_nested(path->data, "HEAD", &head))
        return 0;
    dir_stream *dir = win_dir_open(path->data);
    if (!dir)
        return -1;
    size_t original = path->length;
    if (!original || path->data[original - 1] != '/')
        tbuf_append_byte(path, '/');
    size_t length = path->length;
    int failed = 0;
    while (dir_entry *entry = win_dir_next_entry(dir)) {
        if (is_dot_or_dot_dot(entry->name))
            continue;
        tbuf_set_length(path, length);
        tbuf_append_text(path, entry->name);
        file_status st{};
        if (win_stat_nofollow(path->data, &st)) {
            failed = 1;
            break;
        }
        if ((st.mode & file_type_mask) == file_type_directory) {
            if (wt_remove_tree(path, flags)) {
                failed = 1;
                break;
            }
        } else if ((flags & wt_remove_only_empty) || win_remove_file(path->data)) {
            failed = 1;
            break;
        }
    }
    win_dir_close(dir);
    tbuf_set_length(path, original);
    if (failed)
        return -1;
    return win_remove_dir(path->data);
}

void wt_prune_scheduled_dirs_to(size_t length)
{
    while (scheduled_length > length) {
        scheduled_dir[scheduled_length] = '\0';
        if (win_remove_dir(scheduled_dir))
            break;
        while (scheduled_length > length && scheduled_dir[scheduled_length - 1] != '/')
            scheduled_length--;
        if (scheduled_length > length)
            scheduled_length--;
    }
    scheduled_length = length;
    scheduled_dir[length] = '\0';
}

void wt_schedule_dir_removal(const char *path, size_t length)
{
    size_t same = 0;
    size_t shared = 0;
    while (same < length && same < scheduled_length && path[same] == scheduled_dir[same]) {
        if (path[same] == '/')
            shared = same;
        same++;
    }
    if (same == scheduled_length && same < length && path[same] == '/')
        shared = same;
    wt_prune_scheduled_dirs_to(shared);

    size_t dir_length = length;
    while (dir_length && path[dir_length - 1] != '/')
        dir_length--;
    dir_length = dir_length ? dir_length - 1 : 0;
    if (dir_length > path_max_length)
        dir_length = 0;
    memcpy(scheduled_dir, path, dir_length);
    scheduled_dir[dir_length] = '\0';
    scheduled_length = dir_length;
}

void wt_prune_scheduled_dirs()
{
    wt_prune_scheduled_dirs_to(0);
}
