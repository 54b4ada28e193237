// The check phase: safety of names, the old content, modes, and the hunks
// applied in memory.
#include "diff/apply/apply_check.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/config/settings.h"
#include "base/files/io.h"
#include <fcntl.h>
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "diff/apply/binary_hunk.h"
#include "diff/apply/hunk_apply.h"
#include "index/checkout/checkout.h"
#include "index/convert/convert.h"
#include "index/file/path_rule.h"
#include "index/file/staging_index.h"
#include "index/entry/entry_stage.h"
#include "index/entry/entry_status.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

// Keeps the type bits and drops the permissions: 0100644 and 0100755 both give 0100000, so a
// change of the executable bit is no change of type.
constexpr unsigned mode_type_mask = 0170000;
constexpr unsigned mode_link = 0120000;
constexpr unsigned mode_nested = 0160000;
// A nested repository has no file content of its own. It is given as one line, this prefix
// followed by the commit's hexadecimal id, so that ordinary hunks can be applied to it.
const char nested_prefix[] = "Subproject commit ";

unsigned mode_type(unsigned mode)
{
    return mode & mode_type_mask;
}

// The pointer leads into the patch's own strings, so it must not be kept across a change of the
// names. Once check_one clears the old name, the new one is reported.
const char *label(const file_patch *patch)
{
    return patch->old_name.empty() ? patch->new_name.c_str() : patch->old_name.c_str();
}

// The mode of a working-tree file, as it would be staged.
unsigned mode_of_file(const staged_entry *entry, const file_status &st)
{
    if (entry)
        return idx_mode_for_file(entry, st);
    if ((st.mode & file_type_mask) == file_type_symlink)
        return mode_link;
    if ((st.mode & file_type_mask) == file_type_directory)
        return mode_nested;
    // Without a staged entry the owner's execute bit decides, and only when the setting trusts it;
    // otherwise the file counts as 0100644.
    return (exec_bit_trusted && (st.mode & 0100)) ? 0100755 : 0100644;
}

// Looks a path up without adding it, as indexing the map would. Null means that no patch of this
// input has left a record for the path.
path_slot *slot_of(apply_run *run, const std::string &name)
{
    auto found = run->paths.find(name);
    return found == run->paths.end() ? nullptr : &found->second;
}

// An earlier patch of this input leaves a file or link where a leading
// directory of the name should be.
bool leads_through_new_file(apply_run *run, const std::string &name)
{
    // The search starts behind the root prefix, whose own directories are not tested. With an
    // empty root, "a/b/c" is tested for "a" and then "a/b".
    for (size_t slash = name.find('/', run->root.size()); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
        path_slot *slot = slot_of(run, name.substr(0, slash));
        if (slot && slot->patch && !slot->patch->new_name.empty())
            return true;
    }
    return false;
}

// The old content of a patch: a text of its own, a read-only mapping of
// the file, or a view of an earlier patch's result.
struct old_text {
    std::string owned;
    // Points into the owned text, the mapping or another patch's result, and stays null when there
    // is no old file. Copying is disabled because a copy would unmap the same memory twice.
    const char *data = nullptr;
    size_t size = 0;
    void *map = nullptr;
    size_t map_length = 0;

    old_text() = default;
    old_text(const old_text &) = delete;
    ~old_text()
    {
        if (map)
            mem_unmap_file(map, map_length);
    }
    // Call this after the last change to the owned text, since a later change could move its
    // buffer and leave the pointer stale.
    void take_owned()
    {
        data = owned.data();
        size = owned.size();
    }
};

// Files at least this large are mapped instead of read.
constexpr int64_t map_threshold = 256 * 1024;

// Fetches the old content from the working tree, or from the object store when only the index is
// patched. It fills either the owned text or the mapping; the caller points the view at the owned
// text when there is no mapping. A negative result means the failure has already been reported.
int read_old_content(apply_run *run, file_patch *patch, const file_status *st,
                     staged_entry *entry, old_text *text)
{
    std::string *out = &text->owned;
    const std::string &name = patch->old_name;
    if (!run->index_only) {
        if (mode_type(patch->old_mode) == mode_nested) {
            // With no staged entry there is no commit id to compare with, so the hunks are dropped
            // and the old content stays empty.
            if (!entry) {
                patch->hunks.clear();
                return 0;
            }
            *out = std::string(nested_prefix) + hex_from_content_id(entry->id) + "\n";
            return 0;
        }
        if (!st)
            return report_error("%s: cannot read", name.c_str());
        if ((st->mode & file_type_mask) == file_type_symlink) {
            text_buf target;
            // The content of a link is its target path, which is what a patch to a link changes.
            if (tbuf_read_link(&target, name.c_str(), static_cast<size_t>(st->size))) {
                report_error("unable to read symlink %s", name.c_str());
                return report_error("read of %s failed", name.c_str());
            }
            out->assign(target.data, target.length);
            tbuf_free_data(&target);
            return 0;
        }
        if ((st->mode & file_type_mask) != file_type_regular)
            return report_error("read of %s failed", name.c_str());
        bool convert = conv_may_change_for_repository(name.c_str());
        int fd = win_open_path(name.c_str(), O_RDONLY | compat_open_binary, 0);
        // A file that needs conversion is not mapped, because its bytes have to be rewritten
        // first. The limit is 262144 bytes; a file one byte smaller is read normally. When mapping
        // fails, the descriptor is still open and the plain read below takes over.
        if (fd >= 0 && !convert && st->size >= map_threshold) {
            // Large files are mapped: no copy, no fresh memory.
            void *map = mem_map_file(fd, 0, static_cast<size_t>(st->size));
            if (map) {
                // The mapping stays valid after the descriptor is closed; the destructor of the
                // text releases it.
                compat_close_descriptor(fd);
                text->map = map;
                text->map_length = static_cast<size_t>(st->size);
                text->data = static_cast<const char *>(map);
                text->size = text->map_length;
                return 0;
            }
        }
        std::string data(static_cast<size_t>(st->size), '\0');
        long got = fd < 0 ? -1 : io_read_full(fd, &data[0], data.size());
        char extra;
        // One more byte is asked for to notice a file that has grown since its status was taken.
        // If the status said 100 bytes and 101 are there, the read succeeds and the content is
        // refused, just as a shorter file is.
        if (got == static_cast<long>(data.size()) && io_read_full(fd, &extra, 1) != 0)
            got = -1;
        if (fd >= 0)
            compat_close_descriptor(fd);
        if (got != static_cast<long>(data.size())) {
            report_error("%s: short read", name.c_str());
            return report_error("read of %s failed", name.c_str());
        }
        text_buf converted;
        // A zero result from the conversion means that the bytes read are used as they are.
        if (convert && conv_for_repository(name.c_str(), data.data(), data.size(), &converted, 0)) {
            out->assign(converted.data, converted.length);
            tbuf_free_data(&converted);
        } else {
            *out = std::move(data);
        }
        text->take_owned();
        return 0;
    }
    if (!entry)
        return report_error("read of %s failed", name.c_str());
    if (mode_type(entry->mode) == mode_nested) {
        *out = std::string(nested_prefix) + hex_from_content_id(entry->id) + "\n";
        return 0;
    }
    int type;
    unsigned long size;
    void *data = odb_read_object(entry->id, &type, &size, nullptr);
    if (!data)
        return report_error("read of %s failed", name.c_str());
    // The length is given explicitly, so zero bytes inside the content survive. The object's
    // buffer belongs to this function and is freed after the copy.
    out->assign(static_cast<char *>(data), size);
    free(data);
    return 0;
}

// Applies the hunks in memory once the old content is known.
int apply_data(apply_run *run, file_patch *patch, const file_status *st, staged_entry *entry)
{
    old_text old;
    bool from_table = false;
    // Patches to the same path build on each other, but renames and copies start from the stored
    // file. If one patch changes a and the next copies a to b, b begins with the content a had
    // before the first patch.
    if (!patch->old_name.empty() && !(patch->flags & (fpatch_rename | fpatch_copy))) {
        path_slot *slot = slot_of(run, patch->old_name);
        if (slot && slot->patch) {
            // This is a view and not a copy, so the earlier patch must stay alive and keep its
            // result while the hunks are applied.
            old.data = slot->patch->result.data();
            old.size = slot->patch->result.size();
            from_table = true;
        } else if (slot && slot->mark == path_mark_deleted) {
            return report_error("path %s has been renamed/deleted", patch->old_name.c_str());
        }
    }
    if (!from_table && !patch->old_name.empty()) {
        if (read_old_content(run, patch, st, entry, &old) < 0)
            return -1;
        if (!old.map)
            old.take_owned();
    }
    int status;
    if (patch->flags & fpatch_binary) {
        if (!patch->binary_data)
            return report_error("cannot apply binary patch to '%s' without its data", label(patch));
        // A patch that creates a file has a null pointer here, which is replaced by an empty text
        // of length 0.
        status = bhunk_apply(run, patch, std::string(old.data ? old.data : "", old.size));
    } else {
        status = hunks_apply(run, patch, old.data ? old.data : "", old.size);
    }
    if (status < 0)
        return -1;
    // The table is updated only after the hunks have been applied, so a failed patch does not
    // offer its result to later ones.
    if (!patch->new_name.empty()) {
        path_slot &slot = run->paths[patch->new_name];
        slot.patch = patch;
        slot.mark = path_mark_none;
    }
    // A deletion or a rename takes the old path away, and a later patch to it is then refused. A
    // copy leaves its source usable.
    if (!patch->old_name.empty() && (patch->new_name.empty() || (patch->flags & fpatch_rename))) {
        path_slot &slot = run->paths[patch->old_name];
        slot.patch = nullptr;
        slot.mark = path_mark_deleted;
    }
    return 0;
}

// Settles what is still open in a patch (whether it creates a file, and its modes), compares it
// with the index and the working tree, and ends with apply_data, which makes the new content in
// memory. It relies on the marks set by apply_check_all and on the records of the patches checked
// before it.
int check_one(apply_run *run, file_patch *patch)
{
    staging_index *index = &default_staging_index;
    if (run->verbose) {
        if (!patch->old_name.empty() && !patch->new_name.empty() && patch->old_name != patch->new_name)
            con_print_stream(stderr, "Checking patch %s => %s...\n", patch->old_name.c_str(),
                    patch->new_name.c_str());
        else
            con_print_stream(stderr, "Checking patch %s...\n", label(patch));
    }
    // Set first and cleared only at the very end, so that each early return leaves the patch
    // marked as rejected.
    patch->rejected = 1;

    for (const std::string *name : {&patch->old_name, &patch->new_name}) {
        if (name->empty())
            continue;
        if (!apply_name_is_safe(run, *name))
            return report_error("invalid path '%s'", name->c_str());
        // The tests for links and for files in the way concern the working tree, so they are
        // skipped when only the index is patched.
        if (!run->index_only && apply_leads_through_link(run, *name, &run->verified_dirs))
            return report_error("affected file '%s' is beyond a symbolic link", name->c_str());
        if (!run->index_only && leads_through_new_file(run, *name))
            return report_error("affected file '%s' lies below a file this patch writes",
                                name->c_str());
    }

    file_status st;
    bool have_st = false;
    staged_entry *entry = nullptr;
    if (!patch->old_name.empty()) {
        if (patch->creates_file > 0)
            fatal_exit("internal error: a new file with an old name");
        const std::string &name = patch->old_name;
        path_slot *slot = (patch->flags & (fpatch_rename | fpatch_copy)) ? nullptr : slot_of(run, name);
        if (slot && slot->patch) {
            // The file on disk still has the mode from before the earlier patch, so the mode is
            // taken from that patch instead.
            if (!patch->old_mode)
                patch->old_mode = slot->patch->new_mode;
        } else if (slot && slot->mark == path_mark_deleted) {
            return report_error("path %s has been renamed/deleted", name.c_str());
        } else {
            bool missing = false;
            if (!run->index_only) {
                if (win_stat_nofollow(name.c_str(), &st)) {
                    // A missing file and a missing leading directory both count as absence, which
                    // may still be acceptable below. Other failures end the check.
                    if (errno != ENOENT && errno != ENOTDIR)
                        return report_error("%s: %s", name.c_str(), strerror(errno));
                    missing = true;
                } else {
                    have_st = true;
                }
            }
            if (run->index) {
                entry = idx_find_entry(index, name.c_str(), name.size(), 0);
                if (!entry) {
                    // A negative value means that the input did not say whether the file is new.
                    // Since it does not exist, the patch is taken as a creation; the old name is
                    // cleared so that no old content is looked for, and the jump leads to the
                    // checks of the target.
                    if (patch->creates_file < 0) {
                        patch->creates_file = 1;
                        patch->deletes_file = 0;
                        patch->old_name.clear();
                        goto settled;
                    }
                    return report_error("%s: does not exist in index", name.c_str());
                }
                // A file that is staged but absent from the working tree is written out from its
                // entry, so the comparison below has something to look at. The status is read
                // again because the first attempt failed.
                if (missing && !run->index_only) {
                    checkout_state state;
                    state.flags = checkout_refresh;
                    if (wt_write_staged_entry(entry, &state, nullptr) ||
                        win_stat_nofollow(name.c_str(), &st))
                        return report_error("%s: cannot check out", name.c_str());
                    have_st = true;
                    missing = false;
                }
                if (!run->index_only) {
                    bool matches;
                    // For a nested repository it is enough that a directory is there; its state is
                    // not compared.
                    if (mode_type(entry->mode) == mode_nested)
                        matches = (st.mode & file_type_mask) == file_type_directory;
                    else
                        matches = !idx_entry_check_stat(index, entry, st, 1 | 4);
                    // When both index and working tree are patched they must agree beforehand,
                    // because a single result is made for both.
                    if (!matches)
                        return report_error("%s: does not match index", name.c_str());
                }
            } else if (missing) {
                if (patch->creates_file < 0) {
                    patch->creates_file = 1;
                    patch->deletes_file = 0;
                    patch->old_name.clear();
                    goto settled;
                }
                return report_error("%s: %s", name.c_str(), strerror(ENOENT));
            }
            unsigned found = have_st ? mode_of_file(entry, st) : (entry ? entry->mode : 0100644);
            if (patch->creates_file < 0)
                patch->creates_file = 0;
            if (!patch->old_mode) {
                // A mode missing from the patch is filled in from what was found. Otherwise a
                // different type is an error, while 0100644 against 0100755 only gives a warning.
                patch->old_mode = found;
            } else if (mode_type(patch->old_mode) != mode_type(found)) {
                return report_error("wrong type for %s", name.c_str());
            } else if (patch->old_mode != found) {
                report_warning("%s has type %o, expected %o", name.c_str(), found, patch->old_mode);
            }
            // A deletion keeps its new mode at zero; an undecided one is treated like a change.
            if (!patch->new_mode && patch->deletes_file <= 0)
                patch->new_mode = patch->old_mode;
        }
    }
settled:
    if (patch->creates_file < 0)
        patch->creates_file = 0;
    if (!patch->new_name.empty() &&
        (patch->creates_file > 0 || (patch->flags & (fpatch_rename | fpatch_copy)))) {
        const std::string &name = patch->new_name;
        path_slot *slot = slot_of(run, name);
        // A name may still be occupied if a patch of this input frees it. When one patch renames a
        // to b and another b to a, b is still on disk during the first check, but its mark allows
        // the move.
        bool may_exist = slot && (slot->mark == path_mark_deleted || slot->mark == path_mark_to_delete);
        if (run->index && !may_exist && idx_find_entry(index, name.c_str(), name.size(), 0))
            return report_error("%s: already exists in index", name.c_str());
        if (!run->index_only) {
            file_status nst;
            if (!win_stat_nofollow(name.c_str(), &nst)) {
                // An existing directory of that name is not refused at this point.
                if (!may_exist && (nst.mode & file_type_mask) != file_type_directory)
                    return report_error("%s: already exists in working directory", name.c_str());
            } else if (errno != ENOENT && errno != ENOTDIR) {
                return report_error("%s: %s", name.c_str(), strerror(errno));
            }
        }
        // A new file without a stated mode becomes a plain 0100644 file, while a rename or copy
        // takes over the mode of its source.
        if (!patch->new_mode)
            patch->new_mode = patch->creates_file > 0 ? 0100644 : patch->old_mode;
    }
    if (!patch->old_name.empty() && !patch->new_name.empty()) {
        if (!patch->new_mode)
            patch->new_mode = patch->old_mode;
        // A single patch cannot turn a file into a link or a nested repository; only the
        // permission bits may differ.
        if (mode_type(patch->old_mode) != mode_type(patch->new_mode)) {
            if (patch->old_name != patch->new_name)
                return report_error("new mode (%o) of %s does not match old mode (%o) of %s",
                                    patch->new_mode, patch->new_name.c_str(), patch->old_mode,
                                    patch->old_name.c_str());
            return report_error("new mode (%o) of %s does not match old mode (%o)", patch->new_mode,
                                patch->new_name.c_str(), patch->old_mode);
        }
    }
    if (apply_data(run, patch, have_st ? &st : nullptr, entry) < 0)
        return report_error("%s: patch does not apply", label(patch));
    patch->rejected = 0;
    return 0;
}

} // namespace

// Returns nonzero for an acceptable name. When a root is set, a name outside it is refused
// outright. With the prefix "sub/" and the root "lib/", the name "sub/lib/a.c" has 8 characters
// skipped and only "a.c" is put to the path rules.
int apply_name_is_safe(const apply_run *run, const std::string &name)
{
    // The prefix of the command's directory and the root prefix are the
    // user's own; what the patch names follows them.
    size_t skip = 0;
    std::string both = run->prefix + run->root;
    // The longer combination is tried first, then the root alone. With an empty root nothing is
    // skipped, and the prefix is tested along with the rest.
    if (!run->root.empty()) {
        if (!name.compare(0, both.size(), both))
            skip = both.size();
        else if (!name.compare(0, run->root.size(), run->root))
            skip = run->root.size();
        else
            return 0;
    }
    return idx_path_is_safe(name.c_str() + skip, name.size() - skip, idx_path_rules_in_force());
}

int apply_leads_through_link(const apply_run *run, const std::string &name,
                             std::unordered_set<std::string> *verified)
{
    size_t from = 0;
    std::string both = run->prefix + run->root;
    if (!run->root.empty() && !name.compare(0, both.size(), both))
        from = both.size();
    else if (!run->root.empty() && !name.compare(0, run->root.size(), run->root))
        from = run->root.size();
    // Goes from the outermost directory inwards. With the root "lib/", the name "lib/x/a.c" is
    // tested for "lib/x" but not for "lib".
    for (size_t slash = name.find('/', from); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
        // A leading slash would give an empty directory name.
        if (slash == 0)
            continue;
        std::string dir = name.substr(0, slash);
        if (verified && verified->count(dir))
            continue;
        file_status st;
        if (win_stat_nofollow(dir.c_str(), &st)) {
            // Below a missing directory there can be no link, so the walk ends. A status that
            // fails for another reason counts as a link, which makes the caller refuse the name.
            if (errno == ENOENT)
                return 0;
            return 1;
        }
        if ((st.mode & file_type_mask) == file_type_symlink)
            return 1;
        if ((st.mode & file_type_mask) != file_type_directory)
            return 0;
        // Only real directories are remembered, so later names below them save the status call.
        // The set must be dropped if those directories may have been replaced.
        if (verified)
            verified->insert(dir);
    }
    return 0;
}

int apply_check_all(apply_run *run, patch_list &patches)
{
    // The marks are needed before the first check, because a patch may want a name that is freed
    // only by a patch further down the input.
    for (auto &patch : patches)
        if (!patch->old_name.empty() && (patch->new_name.empty() || (patch->flags & fpatch_rename))) {
            path_slot &slot = run->paths[patch->old_name];
            slot.patch = nullptr;
            // This mark only lets the name be taken again. Unlike the deleted mark, it does not
            // stop the patch itself from reading its old file.
            slot.mark = path_mark_to_delete;
        }
    int status = 0;
    // The loop goes on after a failure, so one run reports the problems of all patches; a single
    // failure is enough for the result -1.
    for (auto &patch : patches)
        if (check_one(run, patch.get()) < 0) {
            run->check_failed = true;
            status = -1;
        }
    return status;
}
