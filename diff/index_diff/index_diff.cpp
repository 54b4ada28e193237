// The working tree against the staging index.
#include "diff/index_diff/index_diff.h"

#include <cerrno>
#include <cstring>

#include "base/report/report.h"
#include "diff/combined/combined_diff.h"
#include "diff/output/diff_emit.h"
#include "diff/queue/diff_queue.h"
#include "diff/settings/diff_settings.h"
#include "index/entry/entry_stage.h"
#include "index/entry/entry_status.h"
#include "index/file/staging_index.h"
#include "index/worktree/leading_path.h"
#include "refs/store/ref_store.h"

namespace {

const char index_prefix[] = "i/";
const char worktree_prefix[] = "w/";

bool is_nested_link(unsigned mode)
{
    return (mode & diff_mode_type_mask) == diff_mode_link;
}

bool within_limits(const staged_entry *entry, const idiff_choices *choices)
{
    return idx_entry_in_prefixes(entry, choices->path_limits);
}

const content_id null_id{};

} // namespace

int idiff_check_removed(const staged_entry *entry, file_status *st)
{
    size_t length = idx_entry_path_length(entry);
    if (win_stat_nofollow(entry->path, st) < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return 1;
        return -1;
    }
    if (wt_path_crosses_symlink(entry->path, length))
        return 1;
    if ((st->mode & file_type_mask) == file_type_directory && !is_nested_link(entry->mode)) {
        content_id head;
        if (ref_resolve_nested(entry->path, "HEAD", &head) < 0)
            return 1;
    }
    return 0;
}

unsigned idiff_stat_changed(diff_settings *settings, const staged_entry *entry,
                            const file_status &st, int options, unsigned *dirty)
{
    unsigned changed = idx_entry_check_stat(&default_staging_index, entry, st, options);
    if (is_nested_link(entry->mode)) {
        if (settings->flags & diff_flag_ignore_links)
            return 0;
        // The nested repository is compared by its head; whether its own
        // work tree is dirty is not asked.
        if (dirty)
            *dirty = 0;
    }
    return changed;
}

int idiff_get_stat_data(const staged_entry *entry, content_id *id, unsigned *mode, bool cached,
                        bool match_missing, unsigned *dirty, diff_settings *settings)
{
    *id = entry->id;
    *mode = entry->mode;
    if (cached || (entry->flags & idx_flag_uptodate))
        return 0;
    file_status st;
    int removed = idiff_check_removed(entry, &st);
    if (removed < 0)
        return -1;
    if (removed)
        return match_missing ? 0 : -1;
    if (idiff_stat_changed(settings, entry, st, 0, dirty)) {
        *id = null_id;
        *mode = idx_mode_for_file(entry, st);
    }
    return 0;
}

int idiff_worktree_index_run(diff_settings *settings, const idiff_choices *choices,
                             unsigned options)
{
    diff_set_mnemonic_prefixes(settings, index_prefix, worktree_prefix);
    int chosen_stage = choices->stage ? choices->stage : 2;
    int check_options = (options & idiff_racy_is_dirty) ? idx_check_racy_is_dirty : 0;
    staging_index *index = &default_staging_index;

    for (uint32_t i = 0; i < index->count; i++) {
        if ((settings->flags & diff_flag_has_changes) && (settings->flags & diff_flag_quiet))
            break;
        staged_entry *entry = index->entries[i];
        if (!within_limits(entry, choices))
            continue;

        if (idx_entry_stage(entry)) {
            combined_path *path = cdiff_path_new(entry->path, 2);
            file_status st;
            int removed = idiff_check_removed(entry, &st);
            if (removed < 0) {
                report_error("cannot read '%s': %s", entry->path, strerror(errno));
                cdiff_path_free(path);
                continue;
            }
            if (removed && (options & idiff_silent_on_removed)) {
                cdiff_path_free(path);
                while (i + 1 < index->count && idx_entries_same_path(entry, index->entries[i + 1]))
                    i++;
                continue;
            }
            if (!removed)
                path->mode = idx_mode_for_file(entry, st);
            int filled = 0;
            staged_entry *chosen = nullptr;
            uint32_t j = i;
            for (; j < index->count && idx_entries_same_path(entry, index->entries[j]); j++) {
                staged_entry *stage_entry = index->entries[j];
                int stage = idx_entry_stage(stage_entry);
                if (stage == 2 || stage == 3) {
                    cdiff_parent &parent = path->parents[stage - 2];
                    parent.status = 'M';
                    parent.mode = removed ? stage_entry->mode : idx_mode_for_file(stage_entry, st);
                    parent.id = stage_entry->id;
                    filled |= 1 << (stage - 2);
                }
                if (stage == chosen_stage)
                    chosen = stage_entry;
            }
            i = j - 1;
            if (choices->combine_merges && filled == 3) {
                cdiff_caller caller{settings, nullptr, nullptr};
                cdiff_show_path(path, 2, choices->dense_combined, &caller);
                cdiff_path_free(path);
                continue;
            }
            cdiff_path_free(path);
            diff_queue_unmerged(settings, entry->path, 0, &null_id);
            if (!chosen)
                continue;
            entry = chosen;
        }

        if (entry->flags & (idx_flag_sparse | idx_flag_uptodate))
            continue;
        file_status st{};
        bool trusted = entry->flags & idx_flag_trust;
        if (!trusted) {
            int removed = idiff_check_removed(entry, &st);
            if (removed < 0) {
                report_error("cannot read '%s': %s", entry->path, strerror(errno));
                continue;
            }
            if (removed) {
                if (!(options & idiff_silent_on_removed))
                    settings->add_remove_fn(settings, '-', entry->mode, &entry->id, entry->path, 0);
                continue;
            }
        }
        unsigned dirty = 0;
        unsigned changed =
            trusted ? 0 : idiff_stat_changed(settings, entry, st, check_options, &dirty);
        if (!changed && !dirty) {
            entry->flags |= idx_flag_uptodate;
            if (!(settings->flags & diff_flag_copies_harder))
                continue;
        }
        unsigned new_mode = trusted ? entry->mode : idx_mode_for_file(entry, st);
        settings->change_fn(settings, entry->mode, new_mode, &entry->id,
                            changed ? &null_id : &entry->id, entry->path, 0, dirty);
    }
    diff_queue_postprocess(settings);
    diff_queue_emit(settings);
    return 0;
}
