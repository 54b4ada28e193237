// Small working-tree operations: existence, emptiness, the current
// directory's place, opening files, and removals that stay in the tree.

#include "index/worktree/worktree_ops.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/files/path.h"
#include "base/files/real_path.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "index/worktree/leading_path.h"
#include "objects/hash/content_id.h"
#include "platform/platform.h"
#include "refs/store/ref_store.h"

namespace {

// The directory that tree unpacking may leave empty.
std::string scheduled_dir;

bool is_dot_or_dot_dot(const char *name)
{
    return !strcmp(name, ".") || !strcmp(name, "..");
}

// The kind of path's leading directories (with check_last, of the whole
// path) examined afresh, without any cache.
int fresh_leading_check(const char *path, size_t length, bool check_last)
{
    leading_path_cache cache;
    unsigned track = lead_track_dirs | lead_track_missing | lead_track_links;
    if (check_last)
        track |= lead_check_last;
    int kind = wt_leading_path_check(&cache, path, length, track, 0);
    wt_leading_path_reset(&cache);
    return kind;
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
    if (!compat_path_prefix_equal(buffer, directory, length))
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

int wt_open_tree_file(const char *path)
{
    if (wt_path_crosses_symlink(path, strlen(path))) {
        errno = ENOENT;
        return -1;
    }
    file_status st{};
    if (win_stat_nofollow(path, &st))
        return -1;
    // Opening a pipe would wait for a writer; a link may lead anywhere.
    if ((st.mode & file_type_mask) != file_type_regular) {
        errno = EINVAL;
        return -1;
    }
    int fd = win_open_path(path, O_RDONLY | compat_open_binary | compat_open_nofollow, 0);
    if (fd < 0)
        return -1;
    file_status opened{};
    if (win_stat_descriptor(fd, &opened) || (opened.mode & file_type_mask) != file_type_regular) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

int wt_unlink_and_prune(const char *path)
{
    size_t length = strlen(path);
    int kind = fresh_leading_check(path, length, false);
    if (kind != lead_directory) {
        // Behind a link, a file or a missing directory the path is not in
        // the working tree; what is there is not ours to remove.
        if ((kind & lead_stat_error) && !(kind & lead_missing))
            return -1;
        return 0;
    }
    if (win_remove_file(path) && errno != ENOENT)
        return -1;
    wt_leading_path_forget(path, length);
    std::string copy(path, length);
    for (size_t slash = copy.rfind('/'); slash != std::string::npos && slash;
         slash = copy.rfind('/')) {
        copy.resize(slash);
        if (win_remove_dir(copy.c_str()))
            break;
        wt_leading_path_forget(copy.c_str(), copy.size());
    }
    return 0;
}

namespace {

// The removal below the checked top.
int remove_tree_at(text_buf *path, int flags)
{
    file_status top{};
    if (win_stat_nofollow(path->data, &top))
        return -1;
    if ((top.mode & file_type_mask) != file_type_directory) {
        // A link is removed as what it is, never listed; a file cannot be
        // removed as a directory that must be empty.
        if (flags & wt_remove_only_empty) {
            errno = ENOTEMPTY;
            return -1;
        }
        if (win_remove_file(path->data))
            return -1;
        wt_leading_path_forget(path->data, path->length);
        return 0;
    }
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
        if (remove_tree_at(path, flags)) {
            failed = 1;
            break;
        }
    }
    win_dir_close(dir);
    tbuf_set_length(path, original);
    if (failed)
        return -1;
    if (win_remove_dir(path->data))
        return -1;
    wt_leading_path_forget(path->data, path->length);
    return 0;
}

} // namespace

int wt_remove_tree(text_buf *path, int flags)
{
    // A trailing '/' would make lstat follow a link at the top.
    size_t original = path->length;
    size_t length = original;
    while (length > 1 && path->data[length - 1] == '/')
        length--;
    int kind = fresh_leading_check(path->data, length, false);
    if (kind != lead_directory) {
        errno = (kind & lead_missing) ? ENOENT : ENOTDIR;
        return -1;
    }
    std::string trailing(path->data + length, original - length);
    tbuf_set_length(path, length);
    int result = remove_tree_at(path, flags);
    int saved = errno;
    tbuf_append(path, trailing.data(), trailing.size());
    errno = saved;
    return result;
}

void wt_prune_scheduled_dirs_to(size_t length)
{
    if (scheduled_dir.size() <= length) {
        scheduled_dir.resize(length < scheduled_dir.size() ? length : scheduled_dir.size());
        return;
    }
    // Only real directories are pruned: one replaced by a link since it was
    // remembered would lead the removals out of the working tree.
    bool usable = fresh_leading_check(scheduled_dir.c_str(), scheduled_dir.size(), true) ==
                  lead_directory;
    size_t current = scheduled_dir.size();
    while (usable && current > length) {
        std::string dir(scheduled_dir, 0, current);
        if (win_remove_dir(dir.c_str()))
            break;
        wt_leading_path_forget(dir.c_str(), dir.size());
        while (current > length && scheduled_dir[current - 1] != '/')
            current--;
        if (current > length)
            current--;
    }
    scheduled_dir.resize(length);
}

void wt_schedule_dir_removal(const char *path, size_t length)
{
    size_t scheduled_length = scheduled_dir.size();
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
    scheduled_dir.assign(path, dir_length);
}

void wt_prune_scheduled_dirs()
{
    wt_prune_scheduled_dirs_to(0);
}
