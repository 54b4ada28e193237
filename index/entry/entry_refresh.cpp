// Refreshing one entry and the whole index.
#include "index/entry/entry_refresh.h"

#include <cerrno>
#include <cstring>

#include "base/config/settings.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/text/quote.h"
#include "base/text/text_buf.h"
#include "index/entry/entry_status.h"
#include "index/file/staging_index.h"
#include "index/worktree/dir_scan.h"
#include "index/worktree/leading_path.h"
#include "objects/tree/tree.h"

namespace {

bool is_nested(const staged_entry *entry)
{
    return (entry->mode & tree_mode_type_mask) == tree_mode_nested;
}

// Fixed fields and path are copied as one block. The chain pointer and hash flags describe the
// original's place in the name hash, so a copy that kept them would pass for an entry already
// hashed.
staged_entry *copy_entry(const staged_entry *entry)
{
    size_t length = idx_entry_path_length(entry);
    staged_entry *copy = idx_entry_alloc(length);
    memcpy(copy, entry, idx_entry_alloc_size(length));
    copy->hash_next = nullptr;
    copy->flags &= ~(idx_flag_hashed | idx_flag_unhashed);
    return copy;
}

// Prints one report line for the path, the header once before the first.
void report_path(const char *path, const char *long_form, const char *short_form, int options,
                 const char *header, bool *header_shown)
{
    bool short_forms = (options & idx_refresh_all_short) != 0;
    if (short_forms && header && !*header_shown) {
        out_printf("%s\n", header);
        *header_shown = true;
    }
    text_buf quoted;
    tbuf_scope quoted_scope(quoted);
    quote_c_name(path, &quoted, nullptr, 0);
    out_printf(short_forms ? short_form : long_form, quoted.data);
}

} // namespace

staged_entry *idx_refresh_entry(staging_index *index, staged_entry *entry, int options,
                                int *error)
{
    if (entry->flags & idx_flag_uptodate)
        return entry;
    // Such entries count as unchanged without an lstat, so a missing file goes unnoticed here
    // unless the matching option bit is set.
    if ((!(options & idx_refresh_sparse_too) && (entry->flags & idx_flag_sparse)) ||
        (!(options & idx_refresh_ignore_trust) && (entry->flags & idx_flag_trust))) {
        entry->flags |= idx_flag_uptodate;
        return entry;
    }

    size_t length = idx_entry_path_length(entry);
    file_status st;
    int failure = 0;
    // Leading directories are checked first because lstat follows links in them and could find a
    // file outside the work tree. ENOTDIR becomes ENOENT so that idx_refresh_all_ignore_missing
    // covers it too.
    if (wt_path_crosses_symlink(entry->path, length))
        failure = ENOENT;
    else if (win_stat_nofollow(entry->path, &st))
        failure = errno == ENOTDIR ? ENOENT : errno;
    if (failure) {
        if (error)
            *error = failure;
        return nullptr;
    }

    // These bits pass unchanged from refresh to check options, so both sets of constants must keep
    // the same values. Without idx_check_racy_is_dirty, a racily clean entry gets a content
    // comparison.
    int check_options = options & (idx_check_ignore_trust | idx_check_sparse_too);
    unsigned changes = idx_entry_check_stat(index, entry, st, check_options);
    if (!changes) {
        // A full refresh under assumed stat data goes on, so that the copy
        // gets the trust mark.
        bool give_trust = (options & idx_refresh_ignore_trust) && refresh_marks_assumed &&
                          !(entry->flags & idx_flag_trust);
        if (!give_trust) {
            // A nested link stays unmarked, so the next refresh resolves its HEAD again.
            if (!is_nested(entry))
                entry->flags |= idx_flag_uptodate;
            return entry;
        }
    }
    // Differing stat data alone is no modification: a new mtime over equal content gives 0 here
    // and leads on to the copy.
    if (idx_entry_modified(index, entry, st, check_options)) {
        if (error)
            *error = EINVAL;
        return nullptr;
    }

    staged_entry *updated = copy_entry(entry);
    // This sets the trust mark whenever refresh_marks_assumed is on, so the test that takes it off
    // again has to come afterwards.
    idx_entry_take_stat(updated, st);
    // Only a full refresh brings in trust marks.
    if (!(options & idx_refresh_ignore_trust) && refresh_marks_assumed &&
        !(entry->flags & idx_flag_trust))
        updated->flags &= ~idx_flag_trust;
    return updated;
}

int idx_refresh_all(staging_index *index, int options, const char *const *patterns,
                    unsigned char *seen, const char *header)
{
    int result = 0;
    bool header_shown = false;
    for (uint32_t i = 0; i < index->count; i++) {
        staged_entry *entry = index->entries[i];
        if ((options & idx_refresh_all_skip_nested) && is_nested(entry))
            continue;
        if (idx_entry_stage(entry)) {
            // Stages of one path are adjacent, so each path is handled once: with stages at 4, 5
            // and 6, i ends at 6 and the loop resumes at 7.
            while (i + 1 < index->count && idx_entries_same_path(entry, index->entries[i + 1]))
                i++;
            if (options & idx_refresh_all_unmerged_ok)
                continue;
            report_path(entry->path, "%s: needs merge\n", "%s: unmerged\n", options, header,
                        &header_shown);
            result = 1;
            continue;
        }
        if (patterns && !ign_pathlist_best_match(patterns, entry->path,
                                                 idx_entry_path_length(entry), 0, seen))
            continue;

        int error = 0;
        // The mask is needed because the option sets reuse values: 4 is quiet here but
        // idx_refresh_sparse_too there. Quiet with full is 5, of which only 1 gets through.
        staged_entry *refreshed =
            idx_refresh_entry(index, entry, options & idx_refresh_all_full, &error);
        if (refreshed == entry)
            continue;
        if (refreshed) {
            // The copy has the same path and stage, so taking over the slot keeps the entries
            // sorted.
            entry->flags |= idx_flag_unhashed;
            index->entries[i] = refreshed;
            idx_name_hash_add(index, refreshed);
            index->changed = 1;
            continue;
        }
        if ((options & idx_refresh_all_ignore_missing) && error == ENOENT)
            continue;
        // With the mark left on, later checks that honour it would keep returning 0 for a file
        // known to be modified. Quiet runs clear it too, as their test comes later.
        if ((options & idx_refresh_all_full) && error == EINVAL &&
            (entry->flags & idx_flag_trust)) {
            entry->flags &= ~idx_flag_trust;
            index->changed = 1;
        }
        // Quiet also leaves the result at 0 for a changed entry; only unmerged paths can then make
        // it 1.
        if (options & idx_refresh_all_quiet)
            continue;
        report_path(entry->path, "%s: needs update\n", "%s: modified\n", options, header,
                    &header_shown);
        result = 1;
    }
    return result;
}
