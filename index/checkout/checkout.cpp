// Checking one entry out into the working tree.
#include "index/checkout/checkout.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/config/settings.h"
#include "base/files/io.h"
#include "base/files/real_path.h"
#include "base/files/temp_file.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "index/convert/convert.h"
#include "index/entry/entry_status.h"
#include "index/file/staging_index.h"
#include "index/worktree/leading_path.h"
#include "objects/hash/content_id.h"
#include "objects/store/blob_stream.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"

namespace {

// The temporary name templates, for file contents and for link texts.
const char temp_file_template[] = ".merge_file_XXXXXX";
// This has to stay as long as the file template, 18 characters and the final NUL, because
// write_new_file copies either one with the size of the file template.
const char temp_link_template[] = ".merge_link_XXXXXX";

// What checkouts know about leading directories.
leading_path_cache directories;

// Drops what the caches know of path once it was removed or replaced.
void forget_path(const char *path)
{
    // Both caches are told, this file's own and the shared one. An old entry in either could let a
    // later checkout take a removed directory or a replaced link for what it was before.
    size_t length = strlen(path);
    wt_leading_path_forget_in(&directories, path, length);
    wt_leading_path_forget(path, length);
}

bool is_real_directory(const char *path)
{
    // The stat does not follow links, so a link to a directory gives false, and so does a path
    // that cannot be read.
    file_status st;
    return !win_stat_nofollow(path, &st) && (st.mode & file_type_mask) == file_type_directory;
}

// Makes every leading directory of path beyond those known to exist.
// Components within the base may be reached through links; beyond it
// whatever is in the way is removed with force (a link itself, never what
// it points at), and otherwise fails the entry. 0 / -1.
int make_leading_directories(const std::string &path, size_t base_length, bool force)
{
    std::string dir;
    for (size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        // The slash at the start of an absolute path has no name before it and nothing to create.
        if (!slash)
            continue;
        dir.assign(path, 0, slash);
        // Creating first and looking only on failure saves a stat for each new directory. An
        // existing name is the one failure that is examined further; others end the program.
        if (!win_make_dir(dir.c_str(), 0777))
            continue;
        if (errno != EEXIST)
            fatal_errno_exit("cannot create directory '%s'", dir.c_str());
        // With the base "out/" (length 4) and the path "out/a/b.c", the slash at 3 lies within the
        // base, so out may be a link to a directory. The slash at 5 lies beyond it, so out/a must
        // be a directory itself.
        if (slash <= base_length ? path_is_directory(dir.c_str())
                                 : is_real_directory(dir.c_str()))
            continue;
        if (!force)
            return report_error("cannot create directory '%s': something else is in the way",
                                dir.c_str());
        if (io_unlink_reporting(dir.c_str()))
            return -1;
        // The caches may still describe the thing just removed, so they are cleared before a
        // directory takes its name.
        forget_path(dir.c_str());
        if (win_make_dir(dir.c_str(), 0777))
            fatal_errno_exit("cannot create directory '%s'", dir.c_str());
    }
    return 0;
}

bool is_nested(const staged_entry *entry)
{
    return (entry->mode & tree_mode_type_mask) == tree_mode_nested;
}

// What goes into a new file: length bytes of data, in the working-tree
// form for conversion_path unless that is null.
struct file_content {
    const char *data;
    size_t length;
    const char *conversion_path;
};

// Writes the content to fd: 0, or -1 with errno set.
int write_content(int fd, const file_content &content)
{
    // Converted content can differ in length from the data, so the result of the conversion call
    // is used and no length is compared here.
    if (content.conversion_path)
        return conv_write_for_worktree(content.conversion_path, content.data, content.length, fd);
    long written = io_write_full(fd, content.data, content.length);
    // A short write need not set errno, so a full disk is reported as the cause. Otherwise the
    // caller would print an unrelated error.
    if (written >= 0 && static_cast<size_t>(written) != content.length)
        errno = ENOSPC;
    return written >= 0 && static_cast<size_t>(written) == content.length ? 0 : -1;
}

// Writes the content into a new file at path, or into a new temporary
// file from the template: 0, or -1 after an error, with nothing left
// behind.
int write_new_file(const staged_entry *entry, const char *path, const file_content &content,
                   char *temp_name, const char *temp_template)
{
    int fd;
    const char *shown = path;
    if (temp_name) {
        // The caller's buffer must hold at least 19 bytes. The template is copied in first because
        // the call that makes the file replaces its X characters with the real name.
        memcpy(temp_name, temp_template, sizeof temp_file_template);
        fd = win_make_temp_file(temp_name);
        shown = temp_name;
    } else {
        int mode = (entry->mode & tree_mode_owner_execute) ? 0777 : 0666;
        // The file must be new: an existing file or a link at the path makes the open fail instead
        // of being written through. The execute bits come from the entry's mode, and the umask
        // still applies.
        fd = win_open_path(path, O_WRONLY | O_CREAT | O_EXCL | compat_open_binary |
                                     compat_open_nofollow,
                           mode);
    }
    if (fd < 0) {
        // The number is saved before anything else can change errno. The temporary name is then
        // emptied, so the caller does not take the bare template for a file.
        int error = errno;
        if (temp_name)
            temp_name[0] = '\0';
        return report_error("unable to create file '%s': %s", path, strerror(error));
    }
    int write_failed = write_content(fd, content);
    // Closing may change errno, so the cause of a failed write is kept first. The file is closed
    // even after a failed write, and a failed close counts as a failure too, since some write
    // errors appear only then.
    int write_error = write_failed ? errno : 0;
    int close_failed = compat_close_descriptor(fd);
    if (write_failed || close_failed) {
        int error = write_error ? write_error : errno;
        // What is removed is the name really created, which for a temporary file is not the path
        // shown in the message.
        win_remove_file(shown);
        if (temp_name)
            temp_name[0] = '\0';
        return report_error("unable to write file '%s': %s", path, strerror(error));
    }
    return 0;
}

// After the entry was written: its stat data taken when asked for.
int finish_entry(staged_entry *entry, const char *path, const checkout_state *state,
                 const char *temp_name)
{
    // A temporary file is not the entry's place in the working tree, so its stat data must not end
    // up in the entry.
    if ((state->flags & checkout_refresh) && !temp_name) {
        file_status st;
        if (win_stat_nofollow(path, &st))
            return report_error("unable to stat just-written file '%s': %s", path,
                                strerror(errno));
        idx_entry_take_stat(entry, st);
    }
    return 0;
}

// The name a large file is written under beside its final path, until it
// is whole.
const char large_file_template[] = ".checkout_XXXXXX";

// Writes the large blob of a regular-file entry (its reader) in pieces,
// converted as they pass: at path through a temporary file beside it that takes the
// path's name only once all of the content was written and checked, or
// into a new temporary file from the template. 0, or -1 after an error,
// with nothing left behind.
int write_from_reader(const staged_entry *entry, const char *path, char *temp_name,
                      odb_piece_reader *reader)
{
    std::string written;
    int fd;
    if (temp_name) {
        memcpy(temp_name, temp_file_template, sizeof temp_file_template);
        fd = win_make_temp_file(temp_name);
        written = temp_name;
    } else {
        const char *slash = strrchr(path, '/');
        // The temporary file is placed in the directory of the final path, so the rename stays
        // within one directory: "a/b.bin" is written as "a/.checkout_" with a random ending.
        // Without a slash the prefix is empty and the current directory is used.
        written.assign(path, slash ? size_t(slash - path) + 1 : 0);
        written += large_file_template;
        fd = temp_make_file_mode(&written[0], (entry->mode & tree_mode_owner_execute) ? 0777 : 0666);
    }
    if (fd < 0) {
        int error = errno;
        if (temp_name)
            temp_name[0] = '\0';
        return report_error("unable to create file '%s': %s", path, strerror(error));
    }
    int failed = conv_stream_for_worktree(entry->path, odb_lookup_replacement(entry->id), reader,
                                          fd);
    // The descriptor is closed whether or not the streaming worked, and before the file is renamed
    // or removed.
    int close_error = compat_close_descriptor(fd) ? errno : 0;
    file_status st;
    // A rename may replace what is already there, so an existing path is turned into an error
    // first. This matches write_new_file, which also refuses an existing file.
    if (!failed && !close_error && !temp_name && !win_stat_nofollow(path, &st))
        close_error = EEXIST;
    if (!failed && !close_error && !temp_name && win_rename_path(written.c_str(), path))
        close_error = errno;
    if (failed || close_error) {
        // Both forms keep the created name in this string, so one removal serves for both, and a
        // partly written file does not stay behind.
        win_remove_file(written.c_str());
        if (temp_name)
            temp_name[0] = '\0';
        if (failed)
            return report_error("unable to write file '%s'", path);
        return report_error("unable to write file '%s': %s", path, strerror(close_error));
    }
    return 0;
}

int write_large_file(const staged_entry *entry, const char *path, char *temp_name)
{
    odb_piece_reader reader{};
    int object_type = 0;
    if (odb_stream_reader_open(entry->id, &object_type, &reader))
        return report_error("unable to read the blob %s for '%s'", hex_from_content_id(entry->id),
                            path);
    // The type is known only once the reader is open. An object of another type is reported like
    // an unreadable one, and the reader is released on either path.
    int result = object_type == obj_type_blob
                     ? write_from_reader(entry, path, temp_name, &reader)
                     : report_error("unable to read the blob %s for '%s'",
                                    hex_from_content_id(entry->id), path);
    reader.release(reader.data);
    return result;
}

} // namespace

// Writes the entry at a path that must be free, or into a temporary file whose name is returned in
// temp_name. Nested repositories become an empty directory, large regular files are streamed, and
// the rest is read into memory. On success the stat step follows. An error before a file is
// created, such as an unreadable blob, leaves temp_name untouched, so callers go by the result.
int wt_write_entry_file(staged_entry *entry, const char *path, const checkout_state *state,
                        char *temp_name)
{
    uint32_t type = entry->mode & tree_mode_type_mask;
    if (type == tree_mode_nested) {
        if (temp_name)
            return report_error("cannot write the nested repository link '%s' to a temporary "
                                "file",
                                path);
        if (win_make_dir(path, 0777))
            return report_error("cannot create directory '%s': %s", path, strerror(errno));
    } else {
        if (type != tree_mode_regular && type != tree_mode_symlink)
            return report_error("unknown mode %o of '%s'", entry->mode, path);
        int object_type;
        unsigned long size;
        // Only regular files are streamed. A link's target is needed as one string in memory,
        // whatever its size.
        if (type == tree_mode_regular && odb_is_large_blob(entry->id, &size)) {
            if (write_large_file(entry, path, temp_name))
                return -1;
            return finish_entry(entry, path, state, temp_name);
        }
        void *blob = odb_read_object(entry->id, &object_type, &size, nullptr);
        // The owner takes the buffer before the type check, so an object of the wrong type is
        // freed as well when the function returns early.
        mem_owned_text blob_owner(static_cast<char *>(blob));
        if (!blob || object_type != obj_type_blob)
            return report_error("unable to read the blob %s for '%s'",
                                hex_from_content_id(entry->id), path);
        const char *data = static_cast<const char *>(blob);
        size_t length = size;
        int result;
        if (type == tree_mode_symlink) {
            if (links_supported && !temp_name) {
                // The link call takes a C string, so a NUL byte inside the blob would silently cut
                // the target short.
                if (memchr(data, '\0', length))
                    return report_error("the link target of '%s' holds a NUL byte", path);
                if (compat_make_symlink(data, path))
                    return report_error("unable to create the symbolic link '%s': %s", path,
                                        strerror(errno));
                result = 0;
            } else {
                // Where links cannot be made, or a temporary file is wanted, the target becomes
                // the text of a plain file. The null conversion path keeps its bytes unchanged.
                result = write_new_file(entry, path, {data, length, nullptr}, temp_name,
                                        temp_link_template);
            }
        } else {
            result = write_new_file(entry, path, {data, length, entry->path}, temp_name,
                                    temp_file_template);
        }
        if (result)
            return result;
    }
    return finish_entry(entry, path, state, temp_name);
}

// Checks the path, deals with what is already there, makes the leading directories and then writes
// the file. The order matters, because wt_write_entry_file expects a free path. Returning 0 can
// also mean that nothing had to be written.
int wt_write_staged_entry(staged_entry *entry, const checkout_state *state, char *temp_name)
{
    if (!idx_path_is_valid(entry->path))
        return report_error("refusing to write the invalid path '%s'", entry->path);
    // A temporary file does not go to the entry's own place, so the base, the force flag and the
    // check for an existing file play no part.
    if (temp_name)
        return wt_write_entry_file(entry, entry->path, state, temp_name);

    std::string path(state->base, state->base_length);
    path += entry->path;
    bool force = (state->flags & checkout_force) != 0;
    size_t slash = path.rfind('/');
    size_t dir_length = slash == std::string::npos ? 0 : slash;
    // For "out/sub/a.c" the part checked is "out/sub". If it is missing or leads through a link
    // beyond the base, nothing found under it belongs to this entry, so the stat is skipped and
    // the directories are made first. A path without a leading directory needs no check.
    bool dirs_only = !dir_length ||
                     wt_leading_path_check(&directories, path.c_str(), dir_length,
                                           lead_track_dirs | lead_check_last,
                                           state->base_length) == lead_directory;
    if (dirs_only) {
        file_status st;
        if (!win_stat_nofollow(path.c_str(), &st)) {
            // A result of 0 means that the file matches the entry's stat data, so it is left alone
            // even with force.
            if (!idx_entry_check_stat(&default_staging_index, entry, st,
                                      idx_check_ignore_trust | idx_check_sparse_too))
                return 0;
            if (!force) {
                if (!(state->flags & checkout_quiet))
                    con_print_stream(stderr, "'%s' already exists, no checkout\n", path.c_str());
                return -1;
            }
            if ((st.mode & file_type_mask) == file_type_directory) {
                // A directory where a nested repository belongs is kept even with force, as
                // removing it would delete that repository's own files.
                if (is_nested(entry))
                    return 0;
                wt_remove_subtree(path.c_str());
            } else if (io_unlink_reporting(path.c_str())) {
                return -1;
            }
            forget_path(path.c_str());
        } else if (state->flags & checkout_existing_only) {
            // With this flag a missing file is not an error and is not created.
            return 0;
        }
    } else if (state->flags & checkout_existing_only) {
        return 0;
    }
    if (make_leading_directories(path, state->base_length, force))
        return -1;
    return wt_write_entry_file(entry, path.c_str(), state, nullptr);
}

// Removes a directory and all it contains, depth first, since a directory must be empty before it
// can be removed. Any failure ends the program, so a return means that the whole tree is gone.
void wt_remove_subtree(const char *path)
{
    dir_stream *listing = win_dir_open(path);
    if (!listing)
        fatal_errno_exit("cannot open directory '%s'", path);
    std::string child;
    // The end of the listing and a read error both give null, and only errno tells them apart. It
    // is therefore cleared before each read, here and at the end of the loop, since the calls in
    // between may change it.
    errno = 0;
    while (dir_entry *item = win_dir_next_entry(listing)) {
        if (!strcmp(item->name, ".") || !strcmp(item->name, ".."))
            continue;
        child = path;
        child += '/';
        child += item->name;
        file_status st;
        // Links are not followed, so a link to a directory is removed as a link and the tree it
        // points at stays untouched.
        if (win_stat_nofollow(child.c_str(), &st))
            fatal_errno_exit("cannot stat '%s'", child.c_str());
        if ((st.mode & file_type_mask) == file_type_directory)
            wt_remove_subtree(child.c_str());
        else if (win_remove_file(child.c_str()))
            fatal_errno_exit("cannot unlink '%s'", child.c_str());
        errno = 0;
    }
    if (errno)
        fatal_errno_exit("cannot read directory '%s'", path);
    win_dir_close(listing);
    if (win_remove_dir(path))
        fatal_errno_exit("cannot remove directory '%s'", path);
    // Each level of the recursion clears its own path, so the caches lose the subdirectories as
    // well as the top.
    forget_path(path);
}
