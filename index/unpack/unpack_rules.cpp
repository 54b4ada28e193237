// The merge rules of tree unpacking.
#include "index/unpack/unpack_rules.h"

#include <string>

#include "base/report/report.h"
#include "index/entry/entry_status.h"
#include "platform/platform.h"

namespace {

// A tree slot holding the engine's placeholder counts as absent.
const staged_entry *tree_slot(const unpack_settings *s, const staged_entry *entry)
{
    return entry == s->conflict_placeholder ? nullptr : entry;
}

// Returns -1 either way. With gently set the path is neither recorded nor reported, because
// unpack_reject_path is not reached.
int reject(unpack_settings *s, const staged_entry *entry)
{
    if (s->gently)
        return -1;
    return unpack_reject_path(s, unpack_would_overwrite, entry->path);
}

// Turns the 0 that unpack_add_entry gives on success into 1, the value unpack_merged_entry also
// returns for a path it has taken.
int keep(unpack_settings *s, const staged_entry *entry)
{
    return unpack_add_entry(s, entry, 0, 0) < 0 ? -1 : 1;
}

bool wrong_size(const unpack_settings *s, int expected)
{
    if (s->merge_size == expected)
        return false;
    report_error("this merge needs %d tree%s, not %d", expected, expected == 1 ? "" : "s",
                 s->merge_size);
    return true;
}

} // namespace

int unpack_merge_one_tree(staged_entry *const *slots, unpack_settings *s)
{
    if (wrong_size(s, 1))
        return -1;
    staged_entry *index = slots[0];
    const staged_entry *tree = tree_slot(s, slots[1]);
    if (!tree)
        return unpack_deleted_entry(index, index, s);
    // An entry at a merge stage is never kept: the tree's version takes the
    // place of the unmerged path.
    if (index && !idx_entry_stage(index) && unpack_same_entry(index, tree)) {
        uint32_t set = 0;
        // Matching the tree only proves the index entry right, so a reset also looks at the file.
        // A failed stat or a difference sets idx_flag_update to have the file written again: with
        // "tracked" staged and in the tree but "changed here" on disk, the entry stays and the
        // file is restored. Entries flagged up to date or sparse skip the look.
        if (s->reset && !(index->flags & (idx_flag_uptodate | idx_flag_sparse))) {
            file_status st;
            if (win_stat_nofollow(index->path, &st) ||
                idx_entry_check_stat(s->src_index, index, st,
                                     idx_check_ignore_trust | idx_check_sparse_too))
                set = idx_flag_update;
        }
        return unpack_add_entry(s, index, set, 0) < 0 ? -1 : 0;
    }
    return unpack_merged_entry(tree, index, s);
}

int unpack_merge_bind(staged_entry *const *slots, unpack_settings *s)
{
    if (wrong_size(s, 1))
        return -1;
    const staged_entry *index = slots[0];
    const staged_entry *tree = tree_slot(s, slots[1]);
    // A path outside the bound tree passes through unchanged, and one that neither side has
    // records nothing.
    if (!tree)
        return index ? keep(s, index) : 0;
    if (!index)
        return unpack_merged_entry(tree, nullptr, s);
    if (s->gently)
        return -1;
    const char *format = s->messages[unpack_bind_overlap]
                             ? s->messages[unpack_bind_overlap]
                             : "Entry '%s' overlaps with '%s'; cannot bind.";
    std::string text;
    const char *args[2] = {tree->path, index->path};
    int used = 0;
    // The message may come from the settings, so only %s is expanded, by hand: first the tree's
    // path, then the index's, then nothing for further ones. For lib/a the default text reads
    // "Entry 'lib/a' overlaps with 'lib/a'; cannot bind."
    for (const char *p = format; *p; p++) {
        if (p[0] == '%' && p[1] == 's') {
            text += used < 2 ? args[used] : "";
            used++;
            p++;
        } else {
            text += *p;
        }
    }
    // The finished text goes in as an argument, so a percent sign within a path is not read as a
    // format directive.
    report_error("%s", text.c_str());
    return -1;
}

int unpack_merge_two_trees(staged_entry *const *slots, unpack_settings *s)
{
    if (wrong_size(s, 2))
        return -1;
    const staged_entry *index = slots[0];
    const staged_entry *old_tree = tree_slot(s, slots[1]);
    const staged_entry *new_tree = tree_slot(s, slots[2]);

    if (index) {
        // The path was added locally. It stays unless the new tree brings a different version of
        // it.
        if (!old_tree) {
            if (!new_tree || unpack_same_entry(index, new_tree))
                return keep(s, index);
            return reject(s, index);
        }
        if (!new_tree) {
            if (unpack_same_entry(index, old_tree))
                return unpack_deleted_entry(old_tree, index, s);
            return reject(s, old_tree);
        }
        // With index X, old A and new A the local change is carried over; index B, old A, new B is
        // already there. Index A, old A, new B takes B below, while index X, old A, new B is
        // refused.
        if (unpack_same_entry(old_tree, new_tree) || unpack_same_entry(index, new_tree))
            return keep(s, index);
        if (unpack_same_entry(index, old_tree))
            return unpack_merged_entry(new_tree, index, s);
        return reject(s, old_tree);
    }
    if (!new_tree)
        return old_tree ? unpack_deleted_entry(old_tree, nullptr, s) : 0;
    // In an unborn source index a missing entry does not mean a staged removal, so the new tree's
    // version is taken even if the old tree has the path.
    if (!old_tree || s->initial_checkout)
        return unpack_merged_entry(new_tree, nullptr, s);
    // The index dropped a path that both trees hold alike: the removal stands, and nothing is
    // added.
    if (unpack_same_entry(old_tree, new_tree))
        return 1;
    return unpack_reject_path(s, unpack_would_overwrite, old_tree->path);
}

int unpack_merge_three_way(staged_entry *const *slots, unpack_settings *s)
{
    int head = s->head_index;
    // Slots 1 to head - 1 are bases, head is ours and head + 1 theirs. Three trees with head_index
    // 2 pass, since 3 is not above 3; head_index 3 would read a fourth tree's slot. The unused
    // value -1 fails the first test.
    if (head < 1 || head + 1 > s->merge_size) {
        report_error("a three-way merge cannot take %d trees", s->merge_size);
        return -1;
    }
    const staged_entry *index = slots[0];
    const staged_entry *ours = slots[head];
    const staged_entry *theirs = slots[head + 1];

    bool base_missing = false;
    for (int i = 1; i < head; i++)
        if (!tree_slot(s, slots[i]))
            base_missing = true;
    bool head_dir_conflict = false;
    bool remote_dir_conflict = false;
    // The placeholder becomes null for the comparisons, but the flag keeps this side distinct from
    // one that simply lacks the path.
    if (ours == s->conflict_placeholder) {
        ours = nullptr;
        head_dir_conflict = true;
    }
    if (theirs == s->conflict_placeholder) {
        theirs = nullptr;
        remote_dir_conflict = true;
    }

    int head_match = 0;
    int remote_match = 0;
    // Each match holds the slot of the last base equal to that side, or 0. Two absent entries
    // count as equal, so a missing base matches a missing side. Base A, ours A, theirs B gives
    // head_match 1 and remote_match 0.
    if (!unpack_same_entry(ours, theirs)) {
        for (int i = 1; i < head; i++) {
            const staged_entry *base = tree_slot(s, slots[i]);
            if (unpack_same_entry(base, ours))
                head_match = i;
            if (unpack_same_entry(base, theirs))
                remote_match = i;
        }
    }

    // Only the remote changed.
    if (theirs && !head_dir_conflict && head_match && !remote_match) {
        // Here alone the index may already hold theirs; past this case it must equal ours.
        if (index && !unpack_same_entry(index, theirs) && !unpack_same_entry(index, ours))
            return reject(s, index);
        return unpack_merged_entry(theirs, index, s);
    }
    if (index && !unpack_same_entry(index, ours))
        return reject(s, index);

    if (ours) {
        if (unpack_same_entry(ours, theirs))
            return unpack_merged_entry(ours, index, s);
        if (!remote_dir_conflict && remote_match && !head_match)
            return unpack_merged_entry(ours, index, s);
    } else if (!theirs && base_missing) {
        return 0;
    }

    if (s->aggressive) {
        const staged_entry *representative = index ? index : ours ? ours : theirs;
        for (int i = 1; i < head && !representative; i++)
            representative = tree_slot(s, slots[i]);
        // Removal wins when both sides dropped the path, or one did and the other still equals a
        // base. Base A, ours absent, theirs B stays a conflict.
        if ((!ours && !theirs) || (!ours && theirs && remote_match) ||
            (!theirs && ours && head_match)) {
            if (index)
                return unpack_deleted_entry(index, index, s) < 0 ? -1 : 0;
            if (representative && ours &&
                unpack_verify_absent(representative, unpack_would_lose_untracked_removed, s))
                return -1;
            return 0;
        }
    }

    // The path is now left for a file-level merge, so a file with unstaged changes stops it before
    // any stage is added.
    if (index && unpack_verify_uptodate(index, s))
        return -1;
    s->nontrivial_merge = 1;
    int added = 0;
    // At most one base is added, the first one present. None is added when each side equals some
    // base: bases A and B with ours A and theirs B give matches 1 and 2.
    if (!head_match || !remote_match) {
        for (int i = 1; i < head; i++) {
            const staged_entry *base = tree_slot(s, slots[i]);
            if (!base)
                continue;
            if (unpack_add_entry(s, base, 0, 0) < 0)
                return -1;
            added++;
            break;
        }
    }
    if (ours) {
        if (unpack_add_entry(s, ours, 0, 0) < 0)
            return -1;
        added++;
    }
    if (theirs) {
        if (unpack_add_entry(s, theirs, 0, 0) < 0)
            return -1;
        added++;
    }
    // Base A, ours B, theirs C returns 3; without ours it returns 2.
    return added;
}
