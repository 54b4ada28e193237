// Staging working-tree files.
#include "index/entry/entry_stage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/config/settings.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "index/entry/entry_status.h"
#include "index/file/staging_index.h"
#include "objects/hash/content_id.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"

namespace {

// The entry of any stage a staged file goes over, or null. Where case
// counts and no name hash was built yet, the first stagings of the process
// search the sorted entries, highest stage first as the hash would answer:
// a commit of a few changed files would otherwise hash every path of a
// large index for them. The searches cost about what hashing one entry in
// a hundred would; past that many, the name hash pays.
staged_entry *entry_staged_over(staging_index *index, const char *path, size_t length)
{
    // Counts over the whole process, not per index, and is unguarded, which relies on the
    // main-thread rule.
    static uint32_t searched;
    // An index of 100000 entries allows 781 searches; one of 5000 would allow 39 and gets the
    // minimum of 64.
    uint32_t searched_at_most = index->count / 128 > 64 ? index->count / 128 : 64;
    // Case folding needs the hash from the start, since the sorted search is not told to ignore
    // case.
    if (path_case_folding || (index->state & idx_state_name_hash) ||
        searched >= searched_at_most)
        return idx_name_hash_find(index, path, length, path_case_folding);
    searched++;
    for (int stage = 3; stage >= 0; stage--)
        if (staged_entry *found = idx_find_entry_once(index, path, length, stage))
            return found;
    return nullptr;
}

// Only the owner's execute bit decides between the two file modes: permissions 0744 give the
// executable mode, 0655 the plain one.
uint32_t mode_of_file(const file_status &st)
{
    switch (st.mode & file_type_mask) {
    case file_type_symlink:
        return tree_mode_symlink;
    case file_type_directory:
        return tree_mode_nested;
    default:
        return (st.mode & tree_mode_owner_execute) ? tree_mode_executable : tree_mode_file;
    }
}

// Compares exact bytes even when path_case_folding is on, which is how staging notices that a
// match found by folding is spelled differently.
bool same_path(const staged_entry *entry, const char *path, size_t length)
{
    return idx_entry_path_length(entry) == length && !memcmp(entry->path, path, length);
}

void print_staged(const char *path)
{
    text_buf quoted;
    tbuf_scope quoted_scope(quoted);
    quote_c_name(path, &quoted, nullptr, 0);
    out_printf("add '%s'\n", quoted.data);
}

} // namespace

uint32_t idx_mode_for_file(const staged_entry *existing, const file_status &st)
{
    if (exec_bit_trusted && links_supported)
        return mode_of_file(st);
    bool regular = (st.mode & file_type_mask) == file_type_regular;
    uint32_t existing_type = existing ? existing->mode & tree_mode_type_mask : 0;
    // Without link support a link's work-tree file is a regular file, so taking the mode from disk
    // would turn the link entry into a plain file.
    if (!links_supported && regular && existing_type == tree_mode_symlink)
        return existing->mode;
    // Links and directories are told by file type alone, so an untrusted executable bit does not
    // matter for them.
    if (exec_bit_trusted || !regular)
        return mode_of_file(st);
    // An entry already executable stays so whatever the disk says. A path that is new, or was a
    // link or nested repository, falls through to the plain file mode.
    if (existing_type == tree_mode_regular)
        return existing->mode;
    return tree_mode_file;
}

staged_entry *idx_entry_to_replace(staging_index *index, const char *path, size_t length)
{
    // From idx_flag_name_mask up, the length no longer fits in the flags, so the lookup gets a
    // copy that ends exactly at length. For shorter paths copy stays null, which free accepts.
    char *copy = length >= idx_flag_name_mask ? mem_dup_bytes(path, length) : nullptr;
    int position = idx_find_pos(index, copy ? copy : path, idx_make_flags(length, 0));
    free(copy);
    if (position >= 0)
        return index->entries[position];
    // A negative result encodes where a stage-0 entry would go: -4 means position 3. Higher stages
    // of the path sort right after that point, so the entry found there, if its path matches, is
    // the lowest stage present.
    position = -position - 1;
    if (position >= static_cast<int>(index->count) ||
        !same_path(index->entries[position], path, length))
        return nullptr;
    staged_entry *first = index->entries[position];
    if (idx_entry_stage(first) == 1 && position + 1 < static_cast<int>(index->count)) {
        staged_entry *next = index->entries[position + 1];
        if (idx_entry_stage(next) == 2 && same_path(next, path, length))
            return next;
    }
    return first;
}

// Builds a complete new entry first, then compares it with what the index holds, and inserts it
// only at the end. Error returns before the insertion therefore leave the index entries in place,
// and entry_owner frees the unused entry.
int idx_stage_worktree_file(staging_index *index, const char *path, const file_status &st,
                            int options)
{
    std::string name = path;
    switch (st.mode & file_type_mask) {
    case file_type_regular:
    case file_type_symlink:
        break;
    case file_type_directory:
        // A nested repository may be named with trailing slashes, which entry paths do not carry:
        // "sub//" becomes "sub". The size test keeps "/" from becoming empty.
        while (name.size() > 1 && name.back() == '/')
            name.pop_back();
        break;
    default:
        return report_error("%s: can only stage regular files, symbolic links or nested "
                            "repositories",
                            path);
    }
    if (!idx_path_is_valid(name.c_str()))
        return report_error("invalid path '%s'", path);
    size_t length = name.size();
    bool placeholder = (options & idx_stage_placeholder) != 0;
    auto *entry = idx_entry_alloc(length);
    mem_owned_text entry_owner(reinterpret_cast<char *>(entry));
    memcpy(entry->path, name.c_str(), length + 1);
    // This assignment must come before idx_entry_take_stat, which adds marks to the flags; in the
    // other order they would be wiped out.
    entry->flags = idx_make_flags(length, 0);
    if (placeholder)
        entry->flags |= idx_flag_placeholder;
    else
        idx_entry_take_stat(entry, st);
    entry->mode = idx_mode_for_file(idx_entry_to_replace(index, entry->path, length), st);

    // Unlike the lookup for the mode, this one may return any stage, or with case folding an entry
    // spelled differently.
    staged_entry *existing = entry_staged_over(index, entry->path, length);
    bool existing_merged = existing && !idx_entry_stage(existing);
    // An unmerged entry never takes this shortcut, since staging has to resolve it. Trust and
    // sparse marks are ignored, and a racily clean entry counts as changed, because hashing the
    // file below settles its content anyway.
    if (existing_merged &&
        !idx_entry_check_stat(index, existing, st,
                              idx_check_ignore_trust | idx_check_racy_is_dirty |
                                  idx_check_sparse_too)) {
        if ((existing->mode & tree_mode_type_mask) != tree_mode_nested)
            existing->flags |= idx_flag_uptodate;
        // Marks the path as staged, so that a second name differing only in case is caught by the
        // test further down.
        existing->flags |= idx_flag_added;
        return 0;
    }

    int pretend = options & idx_stage_pretend;
    if (placeholder) {
        if (odb_write_object("", 0, "blob", &entry->id) < 0)
            fatal_exit("unable to add the empty blob to the object store");
    } else if (odb_hash_path(&entry->id, entry->path, st, !pretend) < 0) {
        return report_error("unable to index file '%s'", entry->path);
    }

    // The index keeps its own spelling: staging "README" over "Readme" records "Readme". If the
    // existing entry was itself just staged, two files would collapse into one, hence the fatal
    // exit. The copy relies on both spellings having the same byte length.
    if (path_case_folding && existing && !same_path(existing, entry->path, length)) {
        if (existing->flags & idx_flag_added)
            fatal_exit("'%s' and '%s' differ only in letter case; stage only one of them",
                       existing->path, entry->path);
        memcpy(entry->path, existing->path, length);
    }
    entry->flags |= idx_flag_added;

    // Worked out before the insertion, which may replace the existing entry.
    bool identical = existing_merged && !content_id_compare(existing->id, entry->id) &&
                     existing->mode == entry->mode;
    if (!pretend) {
        int insert = idx_insert_may_add | idx_insert_may_replace;
        if (placeholder)
            insert |= idx_insert_keep_existing;
        // On failure the entry still belongs to entry_owner, which frees it; ownership passes to
        // the index only after success.
        if (idx_insert_entry(index, entry, insert) < 0)
            return report_error("unable to add '%s' to the index", entry->path);
        entry_owner.text = nullptr; // the index holds it now
    }
    // Pretending prints even without the verbose bit, but a path whose id and mode stay the same
    // prints nothing in either case.
    if ((options & (idx_stage_verbose | idx_stage_pretend)) && !identical)
        print_staged(entry->path);
    return 0;
}

int idx_stage_worktree_path(staging_index *index, const char *path, int options)
{
    file_status st;
    // The link itself is examined, not its target, so a symbolic link is staged as a link.
    if (win_stat_nofollow(path, &st))
        fatal_errno_exit("unable to stat '%s'", path);
    return idx_stage_worktree_file(index, path, st, options);
}
