// The working tree against the staging index.
#include "diff/index_diff/index_diff.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/report/report.h"
#include "diff/combined/combined_diff.h"
#include "diff/output/diff_emit.h"
#include "diff/queue/diff_queue.h"
#include "diff/settings/diff_settings.h"
#include "index/entry/entry_stage.h"
#include "index/entry/entry_status.h"
#include "diff/tree/tree_diff.h"
#include "index/file/cached_tree.h"
#include "index/file/staging_index.h"
#include "index/unpack/unpack.h"
#include "index/worktree/leading_path.h"
#include "diff/index_diff/sublink_state.h"
#include "diff/settings/sublink_config.h"
#include "objects/hash/content_id.h"
#include "objects/tree/tree.h"
#include "refs/revision/revision.h"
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

// The id of the work tree's side of a changed entry whose file implies
// mode: a nested repository names its head; a file's content is not hashed
// here, so it has the all-zero id.
content_id changed_worktree_id(const staged_entry *entry, unsigned mode)
{
    content_id head;
    // A nested link whose HEAD does not resolve falls through to the all-zero id, as an ordinary
    // file does.
    if (is_nested_link(mode) && !ref_resolve_nested(entry->path, "HEAD", &head))
        return head;
    return null_id;
}

} // namespace

int idiff_check_removed(const staged_entry *entry, file_status *st)
{
    size_t length = idx_entry_path_length(entry);
    // The stat does not follow a link at the path itself, so a tracked symbolic link counts as
    // present even when its target is missing.
    if (win_stat_nofollow(entry->path, st) < 0) {
        // ENOTDIR means a parent directory gave way to a file: with a file now at a, the entry a/b
        // is gone.
        if (errno == ENOENT || errno == ENOTDIR)
            return 1;
        return -1;
    }
    // The stat still goes through links in the leading directories. If a became a link to x, a/b
    // would find x/b, which is not the tracked file, so it counts as removed.
    if (wt_path_crosses_symlink(entry->path, length))
        return 1;
    // A directory where a file was tracked counts as present only if a HEAD resolves in it, as the
    // path may have become a nested repository. An entry that already is a nested link needs only
    // its directory.
    if ((st->mode & file_type_mask) == file_type_directory && !is_nested_link(entry->mode)) {
        content_id head;
        if (ref_resolve_nested(entry->path, "HEAD", &head) < 0)
            return 1;
    }
    return 0;
}

// A nested repository's dirt is kept apart from the change bits, so a link can return 0 with
// *dirty set. For ordinary entries and ignored links *dirty is not written, so callers set it to 0
// first.
unsigned idiff_stat_changed(diff_settings *settings, const staged_entry *entry,
                            const file_status &st, int options, unsigned *dirty)
{
    unsigned changed = idx_entry_check_stat(&default_staging_index, entry, st, options);
    if (is_nested_link(entry->mode)) {
        // A link's configured ignore mode applies to this link alone, and
        // only when the caller gave none.
        unsigned flags = settings->flags;
        if (!(flags & diff_flag_link_mode_given))
            sublink_apply_configured_ignore(&flags, entry->path);
        if (flags & diff_flag_ignore_links)
            return 0;
        if (dirty) {
            *dirty = 0;
            if (!(flags & diff_flag_ignore_link_dirty))
                *dirty = sublink_worktree_dirty(entry->path,
                                                flags & diff_flag_ignore_link_untracked);
        }
    }
    return changed;
}

int idiff_get_stat_data(const staged_entry *entry, content_id *id, unsigned *mode, bool cached,
                        bool match_missing, unsigned *dirty, diff_settings *settings)
{
    *id = entry->id;
    *mode = entry->mode;
    // Neither case touches the file system, and *dirty stays as the caller left it.
    if (cached || (entry->flags & idx_flag_uptodate))
        return 0;
    file_status st;
    int removed = idiff_check_removed(entry, &st);
    if (removed < 0)
        return -1;
    // With match_missing a missing file passes as unchanged: the caller gets the entry's own id
    // and mode, stored above.
    if (removed)
        return match_missing ? 0 : -1;
    // Dirt alone does not enter this branch: the id and mode stay the entry's, and *dirty is the
    // only sign of a difference.
    if (idiff_stat_changed(settings, entry, st, 0, dirty)) {
        *mode = idx_mode_for_file(entry, st);
        *id = changed_worktree_id(entry, *mode);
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
        // A quiet run needs only one difference, so the scan stops there; the queue is still
        // processed and emitted below.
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
                // The path's other stages are skipped too, or each would come through here as a
                // path of its own.
                while (i + 1 < index->count && idx_entries_same_path(entry, index->entries[i + 1]))
                    i++;
                continue;
            }
            if (!removed)
                path->mode = idx_mode_for_file(entry, st);
            // Bit 0 stands for stage 2 and bit 1 for stage 3, so 3 means that both sides of the
            // conflict exist.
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
            // The loop's own i++ follows. With stages at 5, 6 and 7, j stops at 8 and i becomes 7,
            // so the next round starts at 8.
            i = j - 1;
            if (choices->combine_merges && filled == 3) {
                cdiff_caller caller{settings, nullptr, nullptr};
                cdiff_show_path(path, 2, choices->dense_combined, &caller);
                cdiff_path_free(path);
                continue;
            }
            cdiff_path_free(path);
            diff_queue_unmerged(settings, entry->path, 0, &null_id);
            // The chosen stage may not exist, as when stage 2 is wanted and only 1 and 3 are
            // there; the unmerged pair is then all that is queued.
            if (!chosen)
                continue;
            entry = chosen;
        }

        // These entries are passed over without a look at the file, so a sparse entry that has no
        // file is not reported as removed.
        if (entry->flags & (idx_flag_sparse | idx_flag_uptodate))
            continue;
        file_status st{};
        // An entry with idx_flag_trust is taken as unchanged without a stat. st then stays zeroed,
        // so the lines below test this before they use it.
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
        // The mark spares later checks of this entry in the same process. With the copies-harder
        // flag an unchanged entry still goes to change_fn, with the same id on both sides.
        if (!changed && !dirty) {
            entry->flags |= idx_flag_uptodate;
            if (!(settings->flags & diff_flag_copies_harder))
                continue;
        }
        unsigned new_mode = trusted ? entry->mode : idx_mode_for_file(entry, st);
        // A nested link that is only dirty has the same id on both sides, and the dirty bits tell
        // them apart. A changed file gets the all-zero id, a changed link its current head if that
        // resolves.
        content_id new_id = changed ? changed_worktree_id(entry, new_mode) : entry->id;
        settings->change_fn(settings, entry->mode, new_mode, &entry->id, &new_id, entry->path, 0,
                            dirty);
    }
    diff_queue_postprocess(settings);
    diff_queue_emit(settings);
    return 0;
}

// ---------------------------------------------------------------------------
// A tree against the index.

namespace {

const char tree_prefix[] = "c/";

// What the one-tree unpack's rule reads while comparing.
struct tree_run {
    diff_settings *settings;
    const idiff_choices *choices;
    bool cached;
    bool match_missing;
    const staged_entry *placeholder;
};

// The unpack hands its rule only the slots and its own settings, so the run reaches
// idiff_tree_entry through this pointer. It is set just around unpack_into_index, which allows one
// walk at a time.
tree_run *current_run;

void report_entry(diff_settings *settings, int add_remove, const staged_entry *entry,
                  const content_id *id, unsigned mode, unsigned dirty)
{
    settings->add_remove_fn(settings, add_remove, mode, id, entry->path, dirty);
}

// The per-path rule: slot 0 the index entry, slot 1 the tree's.
int idiff_tree_entry(staged_entry *const *slots, unpack_settings *unpack)
{
    tree_run *run = current_run;
    diff_settings *settings = run->settings;
    const staged_entry *index = slots[0];
    const staged_entry *tree = slots[1];
    if (tree == unpack->conflict_placeholder)
        tree = nullptr;
    if (index == unpack->conflict_placeholder)
        index = nullptr;
    const staged_entry *either = index ? index : tree;
    if (!either || !idx_entry_in_prefixes(either, run->choices->path_limits))
        return 0;

    // For these entries the index's id and mode stand for the working-tree side, so the file is
    // not looked at even when the working tree is compared.
    bool own_data = run->cached || (index && (index->flags & (idx_flag_sparse | idx_flag_trust)));
    // A conflict becomes an unmerged pair only in this case; otherwise the unmerged entry goes on
    // and is compared through its file.
    if (own_data && index && idx_entry_stage(index)) {
        diff_queue_unmerged(settings, index->path, 0, &null_id);
        return 0;
    }
    if (tree && index) {
        content_id id;
        unsigned mode;
        unsigned dirty = 0;
        if (idiff_get_stat_data(index, &id, &mode, own_data, run->match_missing, &dirty,
                                settings) < 0) {
            report_entry(settings, '-', tree, &tree->id, tree->mode, 0);
            return 0;
        }
        // The combined form is used when file, index and tree do not all share one id, for example
        // with the tree at A and both index and file at B. If all three are at A, a difference in
        // mode or dirt is left to the plain comparison below.
        if (run->choices->combine_merges && !run->cached &&
            (content_id_compare(id, index->id) || content_id_compare(index->id, tree->id))) {
            combined_path *path = cdiff_path_new(index->path, 2);
            path->mode = mode;
            path->id = id;
            path->parents[0] = {'M', tree->mode, tree->id};
            path->parents[1] = {'M', index->mode, index->id};
            cdiff_caller caller{settings, nullptr, nullptr};
            cdiff_show_path(path, 2, run->choices->dense_combined, &caller);
            cdiff_path_free(path);
            return 0;
        }
        if (tree->mode == mode && !content_id_compare(tree->id, id) && !dirty &&
            !(settings->flags & diff_flag_copies_harder))
            return 0;
        settings->change_fn(settings, tree->mode, mode, &tree->id, &id, index->path, 0, dirty);
        return 0;
    }
    if (tree) {
        report_entry(settings, '-', tree, &tree->id, tree->mode, 0);
        return 0;
    }
    content_id id;
    unsigned mode;
    unsigned dirty = 0;
    // The tree lacks this path. If its file is gone too, neither side has it and nothing is
    // reported, unless match_missing lets the missing file pass.
    if (idiff_get_stat_data(index, &id, &mode, own_data, run->match_missing, &dirty, settings) ==
        0)
        report_entry(settings, '+', index, &id, mode, dirty);
    return 0;
}

// The one-tree unpack of the tree against the default index with the rule
// above: the index itself is never changed.
void unpack_tree_against_index(const content_id &tree_id, tree_run *run)
{
    tree_rec *tree = tree_peel_from_id(tree_id);
    if (!tree || tree_load(tree))
        fatal_exit("bad tree object %s", hex_from_content_id(tree_id));
    tree_reader reader;
    treerd_init(&reader, tree->buffer, tree->size);
    unpack_settings unpack;
    unpack_settings_init(&unpack);
    unpack.merge = 1;
    unpack.index_only = run->cached;
    // Against the index alone, entries are taken in order, so a directory
    // whose cached tree equals the tree's is passed over unread; the work
    // tree comparison must look at every entry.
    unpack.index_in_order = run->cached;
    unpack.skip_unmerged = 0;
    unpack.merge_fn = idiff_tree_entry;
    unpack.src_index = &default_staging_index;
    unpack.dst_index = nullptr;
    unpack.head_index = 1;
    current_run = run;
    int result = unpack_into_index(1, &reader, &unpack);
    current_run = nullptr;
    if (result < 0)
        exit(128);
}

} // namespace

int idiff_walk_tree_run(diff_settings *settings, const idiff_choices *choices,
                        const content_id &tree, bool cached)
{
    // Checked first so that an id leading to no tree comes back as -1; unpack_tree_against_index
    // would end the program for it.
    if (!tree_peel_from_id(tree))
        return -1;
    tree_run run{settings, choices, cached, choices->missing_matches, nullptr};
    unpack_tree_against_index(tree, &run);
    diff_set_mnemonic_prefixes(settings, tree_prefix, cached ? index_prefix : worktree_prefix);
    diff_queue_sort_by_path();
    diff_queue_postprocess(settings);
    diff_queue_emit(settings);
    return 0;
}

void idiff_tree_index_queue(const content_id &tree, diff_settings *settings)
{
    staging_index *index = &default_staging_index;
    // Unmerged paths count as their first entry, which stands removed.
    uint32_t kept = 0;
    // Compacts the shared index in place: kept is the next free position and never passes i.
    // Entries a, b(1), b(2), b(3), c become a, b(1), c, and the count drops from 5 to 3.
    for (uint32_t i = 0; i < index->count; i++) {
        staged_entry *entry = index->entries[i];
        // (The entries left out belong to the index's entry block.)
        if (kept && idx_entry_stage(entry) &&
            idx_entries_same_path(index->entries[kept - 1], entry))
            continue;
        if (idx_entry_stage(entry)) {
            entry->flags |= idx_flag_removed;
            // The unpack below passes over a directory whose cached tree equals the tree's, so
            // without the stale mark this path might never reach the rule.
            ctree_mark_path_stale(index->cache_tree, entry->path);
        }
        index->entries[kept++] = entry;
    }
    if (kept != index->count) {
        index->count = kept;
        index->changed = 1;
    }
    idiff_choices choices{settings->paths, false, false, 0, true};
    // The walk uses fresh settings, so of the caller's options only the path limits and the
    // copies-harder flag carry over.
    diff_settings local;
    diff_settings_init(&local);
    tdiff_set_path_limits(settings->paths, &local);
    if (settings->flags & diff_flag_copies_harder)
        local.flags |= diff_flag_copies_harder;
    if (!tree_peel_from_id(tree))
        fatal_exit("bad tree object %s", hex_from_content_id(tree));
    tree_run run{&local, &choices, true, true, nullptr};
    // The pairs stay in the queue: unlike idiff_walk_tree_run, nothing here postprocesses or emits
    // them, which is left to the caller.
    unpack_tree_against_index(tree, &run);
    tdiff_free_path_limits(&local);
}

int idiff_index_changed_since(const char *revision, unsigned extra_flags)
{
    content_id id;
    if (revname_to_id(revision, &id))
        fatal_exit("bad revision '%s'", revision);
    diff_settings settings;
    diff_settings_init(&settings);
    // The run is only made for its has-changes flag, read below; quiet and the empty output format
    // keep it from printing.
    settings.flags |= extra_flags | diff_flag_quiet | diff_flag_exit_code;
    settings.output_format = diff_output_none;
    idiff_choices choices{nullptr, false, false, 0, true};
    idiff_walk_tree_run(&settings, &choices, id, true);
    return (settings.flags & diff_flag_has_changes) ? 1 : 0;
}
