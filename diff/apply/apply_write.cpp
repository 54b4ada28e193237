// Writing results through temporary files and moved-aside old files.
#include "diff/apply/apply_write.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "base/config/settings.h"
#include "base/files/io.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "base/text/text_buf.h"
#include "index/convert/convert.h"
#include "index/entry/entry_status.h"
#include "index/file/staging_index.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

// Carries checked in-memory results out to the working tree, the index and reject files. New
// contents go to temporary files first, then old files of deletions and renames are moved aside,
// then the temporaries are renamed into place, and the moved-aside files are deleted last. Until
// that last step a failure goes through roll_back, which uses the two lists of placements and
// asides to restore old files before the process exits. The index is updated after the working
// tree, because entries take their stat data from the placed files, and reject files come at the
// end.
constexpr unsigned mode_type_mask = 0170000;
constexpr unsigned mode_link = 0120000;
constexpr unsigned mode_nested = 0160000;
// A nested repository's result is this text followed by 40 hexadecimal digits; stage_result reads
// the id from behind it.
const char nested_prefix[] = "Subproject commit ";

// One result to be put in place. The patch is borrowed from the patch list, which must outlive
// this record.
struct placement {
    file_patch *patch;
    std::string temp;   // the temporary file, or empty (nested links, index only)
};

// One old file taken out of the way, with what roll_back needs to return it.
struct aside {
    std::string original;
    std::string moved;  // empty: removed outright (a nested link's directory)
};

// Shared by all temporary names of the process, so two calls of temp_name differ even for the same
// directory and kind.
unsigned counter = 0;

// A path without a slash yields ".", which the loops climbing upwards use as their stopping point.
std::string dir_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Does not follow links, so a symbolic link to a directory is not taken for a directory.
bool is_dir(const std::string &path)
{
    file_status st;
    return !win_stat_nofollow(path.c_str(), &st) && (st.mode & file_type_mask) == file_type_directory;
}

// The nearest directory of the path that exists.
std::string existing_dir(const std::string &path)
{
    // Climbs until a real directory is found. Temporary files can thus be written near their
    // destination before any directory has been created, so a failed write leaves no new
    // directories behind.
    std::string dir = dir_of(path);
    while (dir != "." && !is_dir(dir))
        dir = dir_of(dir);
    return dir;
}

// Builds names such as .vok-new-1234-0 from the kind, process id and counter. A leftover from
// another run can still have the same name, so write_temp creates exclusively and retries.
std::string temp_name(const std::string &dir, const char *kind)
{
    char number[64];
    snprintf(number, sizeof number, ".vok-%s-%d-%u", kind, compat_process_id(), counter++);
    return dir == "." ? std::string(number) : dir + "/" + number;
}

// Writes the content into a new temporary file in dir: 0, or -1 with errno.
int write_temp(const apply_run *run, const file_patch *patch, const std::string &dir,
               std::string *temp)
{
    // A patch that states no mode yields an ordinary, non-executable file; stage_result uses the
    // same default, which keeps file and index in agreement.
    unsigned mode = patch->new_mode ? patch->new_mode : 0100644;
    for (int tries = 0; tries < 100; tries++) {
        *temp = temp_name(dir, "new");
        // For a link the result text is the target. Where links are not supported, control falls
        // through and the target is written as the content of a regular file.
        if ((mode & mode_type_mask) == mode_link && links_supported) {
            if (!compat_make_symlink(patch->result.c_str(), temp->c_str()))
                return 0;
            if (errno == EEXIST)
                continue;
            return -1;
        }
        // O_EXCL makes an existing name fail with EEXIST instead of being overwritten. The owner's
        // execute bit alone decides between the two permission sets.
        int fd = win_open_path(temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | compat_open_binary,
                               (mode & 0100) ? 0777 : 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        text_buf converted;
        const char *data = patch->result.data();
        size_t size = patch->result.size();
        // Link targets must stay byte for byte as they are, so conversion for the working tree
        // applies to other content only.
        if ((mode & mode_type_mask) != mode_link &&
            conv_for_worktree(patch->new_name.c_str(), data, size, &converted)) {
            data = converted.data;
            size = converted.length;
        }
        long written = io_write_full(fd, data, size);
        // Saved at once, since the cleanup calls below may overwrite errno and the caller reports
        // it.
        int error = errno;
        tbuf_free_data(&converted);
        if (written < 0 || static_cast<size_t>(written) != size) {
            compat_close_descriptor(fd);
            win_remove_file(temp->c_str());
            errno = error;
            return -1;
        }
        // Some write errors surface only on close, so a failed close also discards the temporary
        // file.
        if (compat_close_descriptor(fd)) {
            error = errno;
            win_remove_file(temp->c_str());
            errno = error;
            return -1;
        }
        (void)run;
        return 0;
    }
    errno = EEXIST;
    return -1;
}

// Creates the missing leading directories of the path below the root.
int make_leading_dirs(const apply_run *run, const std::string &path)
{
    // Starts searching at the end of the root, so directories of the root itself are not created.
    // With an empty root, a/b/c.txt makes a and then a/b.
    for (size_t slash = path.find('/', run->root.size() ? run->root.size() : 0);
         slash != std::string::npos; slash = path.find('/', slash + 1)) {
        // A slash at position 0 would give an empty directory name.
        if (!slash)
            continue;
        std::string dir = path.substr(0, slash);
        // EEXIST counts as success because most leading directories are already there; if the name
        // is in fact a file, the later rename into it fails.
        if (!win_make_dir(dir.c_str(), 0777) || errno == EEXIST)
            continue;
        if (errno == ENOENT && dir.size() <= run->root.size())
            continue;
        return -1;
    }
    return 0;
}

// Walks upwards and stops at the first directory that cannot be removed, normally because it still
// has contents. The length test keeps the root directory itself in place.
void prune_dirs(const apply_run *run, const std::string &path)
{
    std::string dir = dir_of(path);
    while (dir != "." && dir.size() > run->root.size()) {
        if (win_remove_dir(dir.c_str()))
            break;
        dir = dir_of(dir);
    }
}

// Puts the moved-aside files back and removes the temporary files.
void roll_back(const apply_run *run, std::vector<aside> &asides, std::vector<placement> &places,
               size_t placed)
{
    // Entries before placed have already been renamed to their destination and own no temporary
    // file any more.
    for (size_t i = placed; i < places.size(); i++)
        if (!places[i].temp.empty())
            win_remove_file(places[i].temp.c_str());
    for (auto it = asides.rbegin(); it != asides.rend(); ++it) {
        if (it->moved.empty())
            continue;
        // prune_dirs may have removed the directory the file came from, so it has to be recreated
        // before the rename.
        make_leading_dirs(run, it->original);
        // A failure here is only a warning: the old content still exists under the moved name, and
        // the remaining files should get their turn.
        if (win_rename_path(it->moved.c_str(), it->original.c_str()))
            report_warning("could not put back '%s' (kept as '%s')", it->original.c_str(),
                           it->moved.c_str());
    }
}

// The index entry of a written result.
void stage_result(const apply_run *run, file_patch *patch)
{
    // Must run after the result is in place, unless only the index is written. Every failure ends
    // the process, so there is no error return to check.
    const std::string &path = patch->new_name;
    unsigned mode = patch->new_mode ? patch->new_mode : 0100644;
    unsigned type = mode & mode_type_mask;
    staged_entry *entry = idx_entry_alloc(path.size());
    memcpy(entry->path, path.c_str(), path.size() + 1);
    entry->flags = idx_make_flags(path.size(), 0);
    // The index entry gets one of four modes: link, nested repository, 0100755 or 0100644. Other
    // permission bits are dropped, so 0100664 becomes 0100644.
    if (type == mode_link)
        entry->mode = mode_link;
    else if (type == mode_nested || type == 0040000)
        entry->mode = mode_nested;
    else
        entry->mode = (mode & 0100) ? 0100755 : 0100644;
    // A nested repository has no blob of its own: its commit id is taken from the text, which must
    // hold at least 18 + 40 = 58 characters.
    if (entry->mode == mode_nested) {
        const std::string &text = patch->result;
        size_t n = strlen(nested_prefix);
        if (text.compare(0, n, nested_prefix) || text.size() < n + 40 ||
            hex_to_content_id(text.substr(n, 40).c_str(), entry->id.hash))
            fatal_exit("corrupt patch for nested repository %s", path.c_str());
    } else {
        if (!run->index_only) {
            file_status st;
            if (win_stat_nofollow(path.c_str(), &st))
                fatal_errno_exit("unable to stat newly created file '%s'", path.c_str());
            idx_entry_take_stat(entry, st);
        }
        // Stores the result as computed, before the conversion that write_temp applied to the copy
        // in the working tree.
        if (odb_write_object(patch->result.data(), patch->result.size(), "blob", &entry->id))
            fatal_exit("unable to create backing store for newly created file %s", path.c_str());
    }
    if (idx_insert_entry(&default_staging_index, entry, idx_insert_may_add | idx_insert_may_replace) < 0)
        fatal_exit("unable to add cache entry for %s", path.c_str());
}

// Returns 0 when no hunk was rejected and nonzero otherwise, even if the reject file was written
// successfully; the caller turns that into its exit status.
int write_rejects(const apply_run *run, file_patch *patch)
{
    int rejected = 0;
    for (const patch_hunk &hunk : patch->hunks)
        rejected += hunk.rejected;
    const char *shown = patch->new_name.empty() ? patch->old_name.c_str() : patch->new_name.c_str();
    if (!rejected) {
        if (run->verbose)
            con_print_stream(stderr, "Applied patch %s cleanly.\n", shown);
        return 0;
    }
    if (patch->new_name.empty())
        fatal_exit("internal error: rejected hunks of a deleted file");
    con_print_stream(stderr, "Applying patch %s with %d reject%s...\n", shown, rejected, rejected == 1 ? "" : "s");
    std::string name = patch->new_name;
    // Limits the finished name to 258 characters: a 300-character name is cut to 254 before the
    // four of ".rej" are added.
    if (name.size() + 5 > 258) {
        name.resize(254);
        report_warning("truncating .rej filename to %s.rej", name.c_str());
    }
    name += ".rej";
    // Created exclusively: a reject file left from before is removed first
    // (a link there is removed, not followed).
    file_status st;
    if (!win_stat_nofollow(name.c_str(), &st) && (st.mode & file_type_mask) != file_type_directory)
        win_remove_file(name.c_str());
    int fd = win_open_path(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | compat_open_binary, 0666);
    if (fd < 0)
        return report_error("cannot open %s: %s", name.c_str(), strerror(errno));
    std::string text = "diff a/" + patch->new_name + " b/" + patch->new_name + "\t(rejected hunks)\n";
    // Counts applied and rejected hunks alike, so a reported number is the hunk's position in the
    // patch.
    int number = 1;
    for (const patch_hunk &hunk : patch->hunks) {
        if (!hunk.rejected) {
            con_print_stream(stderr, "Hunk #%d applied cleanly.\n", number++);
            continue;
        }
        con_print_stream(stderr, "Rejected hunk #%d.\n", number++);
        text.append(hunk.text, hunk.size);
        // A hunk can end without a newline; adding one keeps the next hunk's header at the start
        // of a line.
        if (!hunk.size || hunk.text[hunk.size - 1] != '\n')
            text.push_back('\n');
    }
    long written = io_write_full(fd, text.data(), text.size());
    // The close stands first in the condition so that it happens even when the write fell short.
    if (compat_close_descriptor(fd) || written != static_cast<long>(text.size()))
        fatal_errno_exit("cannot write %s", name.c_str());
    return -1;
}

// A deletion has nothing to write, even if a new name is set.
bool writes_result(const file_patch *patch)
{
    return !patch->new_name.empty() && patch->deletes_file != 1;
}

// True when the old path must disappear: a deletion, a rename or a changed name. Creations have no
// old file and copies keep theirs; a change under the same name is handled by the rename that
// replaces the file.
bool removes_old(const file_patch *patch)
{
    if (patch->old_name.empty() || patch->creates_file > 0 || (patch->flags & fpatch_copy))
        return false;
    return patch->deletes_file == 1 || (patch->flags & fpatch_rename) ||
           patch->old_name != patch->new_name;
}

} // namespace

int apply_write_results(apply_run *run, patch_list &patches, int skipped, bool write_index)
{
    int status = 0;
    std::vector<placement> places;
    std::vector<aside> asides;
    bool worktree = !run->index_only;

    for (auto &patch : patches) {
        // This is a patch refused as a whole, which is left out of every later step. A patch with
        // some rejected hunks is not skipped here: its result is written and write_rejects reports
        // the rest.
        if (patch->rejected) {
            status = 1;
            continue;
        }
        if (writes_result(patch.get()))
            places.push_back({patch.get(), std::string()});
    }

    // Every new content into a temporary file first; nothing is changed
    // yet when one cannot be written.
    if (worktree) {
        for (size_t i = 0; i < places.size(); i++) {
            file_patch *patch = places[i].patch;
            // A nested repository has no file content, and its empty temp later tells the
            // placement loop to make a directory instead.
            if (((patch->new_mode ? patch->new_mode : 0100644) & mode_type_mask) == mode_nested)
                continue;
            if (write_temp(run, patch, existing_dir(patch->new_name), &places[i].temp)) {
                int error = errno;
                roll_back(run, asides, places, 0);
                errno = error;
                fatal_errno_exit("unable to write file '%s' mode %o", patch->new_name.c_str(),
                                 patch->new_mode);
            }
        }

        // Old files of deletions and renames move aside; they are removed
        // once everything is in place.
        for (auto &patch : patches) {
            if (patch->rejected || !removes_old(patch.get()))
                continue;
            const std::string &old = patch->old_name;
            // Examined anew without the set of verified directories, because this phase changes
            // the tree and earlier findings may no longer hold.
            if (apply_leads_through_link(run, old)) {
                roll_back(run, asides, places, 0);
                fatal_exit("affected file '%s' is beyond a symbolic link", old.c_str());
            }
            file_status st;
            // An old file that cannot be examined, for instance one already gone, is passed over
            // without an error.
            if (win_stat_nofollow(old.c_str(), &st))
                continue;
            if ((st.mode & file_type_mask) == file_type_directory) {
                if (win_remove_dir(old.c_str()))
                    report_warning("unable to remove %s", old.c_str());
                else
                    asides.push_back({old, std::string()});
            } else {
                // The root's directory is tried first so that the file's own directory can become
                // empty and be pruned. If that rename fails, for instance across file systems, a
                // name beside the old file is tried.
                std::string moved = temp_name(run->root.empty() ? std::string(".") : dir_of(run->root + "x"), "old");
                if (win_rename_path(old.c_str(), moved.c_str())) {
                    moved = temp_name(dir_of(old), "old");
                    if (win_rename_path(old.c_str(), moved.c_str())) {
                        int error = errno;
                        roll_back(run, asides, places, 0);
                        errno = error;
                        fatal_errno_exit("unable to remove %s", old.c_str());
                    }
                }
                asides.push_back({old, moved});
            }
            // Done before placement, which recreates any directory a new file needs. Pruning first
            // also lets a new file take the name of a directory that has become empty.
            if (patch->deletes_file == 1 || (patch->flags & fpatch_rename))
                prune_dirs(run, old);
        }

        for (size_t i = 0; i < places.size(); i++) {
            file_patch *patch = places[i].patch;
            const std::string &path = patch->new_name;
            bool nested = places[i].temp.empty();
            // The check comes before directories are made, so none is created through a link.
            // ELOOP is set by hand to give the fatal message below a fitting reason.
            int failed = apply_leads_through_link(run, path) ? (errno = ELOOP, -1) : 0;
            if (!failed && make_leading_dirs(run, path))
                failed = -1;
            if (!failed) {
                // An existing path is accepted for a nested repository, since it may already be
                // checked out there.
                if (nested)
                    failed = win_make_dir(path.c_str(), 0777) && errno != EEXIST ? -1 : 0;
                else
                    failed = win_rename_path(places[i].temp.c_str(), path.c_str());
            }
            if (failed) {
                int error = errno;
                // Results already renamed into place stay; the old files
                // they replaced were either moved aside (and come back) or
                // were modified in place.
                roll_back(run, asides, places, i);
                errno = error;
                fatal_errno_exit("unable to write file '%s' mode %o", path.c_str(), patch->new_mode);
            }
            places[i].temp.clear();
        }
        // From here on the old contents cannot be restored, so this waits until every result is in
        // place.
        for (const aside &a : asides)
            if (!a.moved.empty())
                win_remove_file(a.moved.c_str());
    }

    if (write_index) {
        // All removals come before all additions. If one patch renames a to b and another creates
        // a new a, the reverse order would drop the new entry for a.
        for (auto &patch : patches) {
            if (patch->rejected || !removes_old(patch.get()))
                continue;
            idx_remove_path(&default_staging_index, patch->old_name.c_str());
        }
        for (const placement &p : places)
            stage_result(run, p.patch);
    }

    // Runs even when nothing was rejected, because write_rejects also prints the message for
    // patches that applied cleanly.
    for (auto &patch : patches) {
        if (patch->rejected)
            continue;
        if (write_rejects(run, patch.get()))
            status = 1;
    }
    // An input without patches is an error unless the caller skipped some, in which case having
    // nothing to do is a valid outcome.
    if (patches.empty() && !skipped) {
        report_error("No changes");
        status = 1;
    }
    return status;
}
