/*
 * Fills, reshapes and frees the program-wide queue of pairs. The producer callbacks turn each
 * reported change into two sides and a pair, swapping old and new for a reversed diff.
 * diff_queue_postprocess then works on the whole queue in a fixed order: dropping identical pairs,
 * detection, search, ordering, status letters and filter. A pair owns one reference to each of its
 * sides, so stages that remove pairs free them through diff_pair_free.
 */
#include "diff/queue/diff_queue.h"

#include <cstdlib>
#include <utility>
#include <cstring>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "diff/queue/diff_break.h"
#include "diff/queue/diff_order.h"
#include "diff/queue/diff_rename.h"
#include "diff/queue/diff_search.h"
#include "objects/hash/content_id.h"
#include "platform/platform.h"

diff_queue pending_diff_queue = {nullptr, 0, 0};

namespace {

bool is_link_mode(unsigned mode)
{
    return (mode & diff_mode_type_mask) == diff_mode_link;
}

// strncmp is nonzero when the path does not begin with the prefix; without a prefix no path is
// outside.
bool outside_relative(const diff_settings *settings, const char *path)
{
    return settings->relative_prefix &&
           strncmp(path, settings->relative_prefix, settings->relative_prefix_len);
}

// Applies the per-path nested-link setting for the test (none is read
// yet, so only the settings' own bits count).
bool links_ignored(const diff_settings *settings, unsigned old_mode, unsigned new_mode)
{
    // Both modes must be links, so a link that became a file, or the reverse, is still queued.
    return is_link_mode(old_mode) && is_link_mode(new_mode) &&
           (settings->flags & diff_flag_ignore_links);
}

// Bit 1 stands for untracked and bit 2 for modified content; a value of 3 sets both flags.
unsigned dirty_flags(unsigned dirty)
{
    return (dirty & 1 ? side_link_untracked : 0) | (dirty & 2 ? side_link_modified : 0);
}

// Prefers the old side, so a renamed pair sorts by its old path; an added file has only the new
// one.
const char *pair_path(const diff_pair *pair)
{
    return pair->one->mode ? pair->one->path : pair->two->path;
}

// The sort passes pointers to the array's elements, which are themselves pointers to pairs.
int compare_pairs(const void *a, const void *b)
{
    const diff_pair *pa = *static_cast<diff_pair *const *>(a);
    const diff_pair *pb = *static_cast<diff_pair *const *>(b);
    return strcmp(pair_path(pa), pair_path(pb));
}

// Both sides exist, the ids are not both known, the modes agree and the
// bytes are the same: nothing changed after all.
bool identical_after_all(diff_pair *pair)
{
    diff_side *one = pair->one, *two = pair->two;
    if (!one->mode || !two->mode)
        return false;
    // Two known ids already settle whether the content differs, so reading the files would add
    // nothing.
    if ((one->side_flags & side_id_valid) && (two->side_flags & side_id_valid))
        return false;
    if (one->mode != two->mode || is_link_mode(one->mode))
        return false;
    if (diff_side_is_dir(one) || diff_side_is_dir(two))
        return false;
    // Sizes are asked for first, so that files of different size are told apart without comparing
    // their bytes.
    if (diff_side_load(one, 1) < 0 || diff_side_load(two, 1) < 0)
        return false;
    if (one->size != two->size)
        return false;
    if (diff_side_load(one, 0) < 0 || diff_side_load(two, 0) < 0)
        return false;
    bool same = !memcmp(one->content, two->content, one->size);
    diff_pair_drop_contents(pair);
    return same;
}

void drop_stage_data(diff_side *side)
{
    free(side->stage_data);
    // Reset because diff_side_signature keeps its result here, and the freed record must not be
    // found again.
    side->stage_data = nullptr;
}

char filter_letter(const diff_pair *pair)
{
    // A modified pair with a score is a rewrite kept by the re-join stage; the filter knows it as
    // 'B' although its status remains 'M'.
    return pair->status == 'M' && pair->score ? 'B' : pair->status;
}

// The tests go from the strongest case down: unmerged, then a missing side, then a change of type,
// and only then renames and content. It changes rename_uses of the old side, so it must run just
// once for each pair.
void assign_status(diff_pair *pair)
{
    diff_side *one = pair->one, *two = pair->two;
    if (pair->pair_flags & pair_unmerged) {
        pair->status = 'U';
    } else if (!one->mode) {
        pair->status = 'A';
    } else if (!two->mode) {
        pair->status = 'D';
    } else if ((one->mode & diff_mode_type_mask) != (two->mode & diff_mode_type_mask)) {
        pair->status = 'T';
    } else if (pair->pair_flags & pair_renamed) {
        // Each use of the old side counts down, and the last one in queue order is the rename.
        // With rename_uses at 3, three pairs get 'C', 'C' and 'R'. When the re-join stage has
        // added one because the old path lives on, a single use starts at 2 and gets 'C'.
        if (strcmp(one->path, two->path))
            pair->status = one->rename_uses-- <= 1 ? 'R' : 'C';
        else
            pair->status = 'M';
    } else if (content_id_compare(one->id, two->id) || one->mode != two->mode ||
               (one->side_flags & (side_link_untracked | side_link_modified)) ||
               (two->side_flags & (side_link_untracked | side_link_modified)) ||
               content_id_is_null(one->id)) {
        // Two null ids compare equal but say nothing about the content, so such a pair counts as
        // modified rather than as an error.
        pair->status = 'M';
    } else {
        report_error("internal error: pair of %s has no change", one->path);
        pair->status = 'X';
    }
}

} // namespace

// Takes over the caller's references to both sides. The pair starts zeroed, so its status is 0
// until assign_status runs; with a null queue the caller has to keep or push it.
diff_pair *diff_pair_make(diff_queue *queue, diff_side *one, diff_side *two)
{
    diff_pair *pair = static_cast<diff_pair *>(mem_alloc_zeroed(1, sizeof(diff_pair)));
    pair->one = one;
    pair->two = two;
    if (queue)
        diff_queue_push(queue, pair);
    return pair;
}

// Gives back one reference to each side, so a side shared with another pair must have had its
// count raised for that pair.
void diff_pair_free(diff_pair *pair)
{
    diff_side_unref(pair->one);
    diff_side_unref(pair->two);
    free(pair);
}

void diff_pair_drop_contents(diff_pair *pair)
{
    diff_side_drop_content(pair->one);
    diff_side_drop_content(pair->two);
}

int diff_pair_unchanged(const diff_pair *pair)
{
    const diff_side *one = pair->one, *two = pair->two;
    if (pair->pair_flags & pair_unmerged)
        return 0;
    // A change of mode or path is a change even when the content is the same.
    if (one->mode != two->mode || strcmp(one->path, two->path))
        return 0;
    bool valid_one = one->side_flags & side_id_valid, valid_two = two->side_flags & side_id_valid;
    // Without a valid id on either side there is nothing here to tell the two apart, and the pair
    // counts as unchanged; with just one valid id it counts as changed.
    if (!valid_one && !valid_two)
        return 1;
    // Equal ids are not enough for a nested link whose own work tree has untracked or modified
    // content.
    if (valid_one && valid_two && !content_id_compare(one->id, two->id) &&
        !((one->side_flags | two->side_flags) & (side_link_untracked | side_link_modified)))
        return 1;
    return 0;
}

// A status of 0 means that post-processing has not assigned one, which is fatal; 'X' marks a pair
// in which no change was found.
int diff_pair_status_known(const diff_pair *pair)
{
    if (!pair->status)
        fatal_exit("internal error: the status of %s was never set", pair_path(pair));
    return pair->status != 'X';
}

void diff_queue_push(diff_queue *queue, diff_pair *pair)
{
    if (queue->count == queue->capacity) {
        // Grows by half plus 24, which also works from an empty queue: 0, 24, 60, 114.
        queue->capacity = (queue->capacity * 3 + 48) / 2;
        queue->items = static_cast<diff_pair **>(
            mem_resize(queue->items, static_cast<size_t>(queue->capacity) * sizeof(diff_pair *)));
    }
    queue->items[queue->count++] = pair;
}

int diff_queue_all_unchanged()
{
    for (int k = 0; k < pending_diff_queue.count; k++)
        if (!diff_pair_unchanged(pending_diff_queue.items[k]))
            return 0;
    return 1;
}

void diff_queue_sort_by_path()
{
    compat_sort(pending_diff_queue.items, static_cast<size_t>(pending_diff_queue.count),
                sizeof(diff_pair *), compare_pairs);
}

// For arrays of strings: the arguments point to the elements, not to the characters.
int diff_compare_texts(const void *a, const void *b)
{
    return strcmp(*static_cast<const char *const *>(a), *static_cast<const char *const *>(b));
}

// Leaves a valid empty queue, so the next push allocates afresh.
void diff_queue_clear(diff_queue *queue)
{
    for (int k = 0; k < queue->count; k++)
        diff_pair_free(queue->items[k]);
    free(queue->items);
    *queue = {nullptr, 0, 0};
}

void diff_queue_change(diff_settings *settings, unsigned old_mode, unsigned new_mode,
                       const content_id *old_id, const content_id *new_id, const char *path,
                       unsigned old_dirty, unsigned new_dirty)
{
    if (links_ignored(settings, old_mode, new_mode))
        return;
    if (outside_relative(settings, path))
        return;
    // Modes, ids and dirty bits must be swapped together, or a side would carry the state of the
    // other one.
    if (settings->flags & diff_flag_reverse) {
        std::swap(old_mode, new_mode);
        std::swap(old_id, new_id);
        std::swap(old_dirty, new_dirty);
    }
    diff_side *one = diff_side_new(path), *two = diff_side_new(path);
    diff_side_set_id(one, old_id, old_mode);
    diff_side_set_id(two, new_id, new_mode);
    one->side_flags |= dirty_flags(old_dirty);
    two->side_flags |= dirty_flags(new_dirty);
    diff_pair_make(&pending_diff_queue, one, two);
    // When contents are to be compared, a queued pair is not yet proof of a change, so the flag is
    // left alone.
    if (!(settings->flags & diff_flag_content_compare))
        settings->flags |= diff_flag_has_changes;
}

// One side stays without a mode, and that is what makes the pair an addition or a removal. The
// dirty bits are used only when the pair ends up as an addition, after any reversal.
void diff_queue_add_remove(diff_settings *settings, int add_remove, unsigned mode,
                           const content_id *id, const char *path, unsigned dirty)
{
    if (is_link_mode(mode) && (settings->flags & diff_flag_ignore_links))
        return;
    if (outside_relative(settings, path))
        return;
    if (settings->flags & diff_flag_reverse)
        add_remove = add_remove == '+' ? '-' : '+';
    diff_side *one = diff_side_new(path), *two = diff_side_new(path);
    if (add_remove == '-') {
        diff_side_set_id(one, id, mode);
    } else {
        diff_side_set_id(two, id, mode);
        two->side_flags |= dirty_flags(dirty);
    }
    diff_pair_make(&pending_diff_queue, one, two);
    if (!(settings->flags & diff_flag_content_compare))
        settings->flags |= diff_flag_has_changes;
}

// Only the old side is given the mode and id; the pair is recognized by its flag, which
// assign_status tests before the missing side.
void diff_queue_unmerged(diff_settings *settings, const char *path, unsigned mode,
                         const content_id *id)
{
    if (outside_relative(settings, path))
        return;
    diff_side *one = diff_side_new(path), *two = diff_side_new(path);
    diff_side_set_id(one, id, mode);
    diff_pair *pair = diff_pair_make(&pending_diff_queue, one, two);
    pair->pair_flags |= pair_unmerged;
}

void diff_queue_postprocess(diff_settings *settings)
{
    diff_queue &queue = pending_diff_queue;
    // Both the switch and the counter: a nonzero value turns the check on, and each dropped pair
    // adds one unless diff_flag_no_skip_count is set.
    if (settings->skip_unchanged_count) {
        diff_queue kept = {nullptr, 0, 0};
        for (int k = 0; k < queue.count; k++) {
            diff_pair *pair = queue.items[k];
            if (identical_after_all(pair)) {
                if (!(settings->flags & diff_flag_no_skip_count))
                    settings->skip_unchanged_count++;
                diff_pair_free(pair);
            } else {
                diff_queue_push(&kept, pair);
            }
        }
        free(queue.items);
        queue = kept;
    }
    // With follow_found set, detection and status letters are skipped and the pairs keep the
    // status they came with.
    if (!settings->follow_found) {
        // Splitting comes before rename detection so that the halves can serve as source and
        // destination, and joining comes after it, when the halves left over are known. A break
        // score of -1 turns both steps off.
        if (settings->break_score != -1)
            diff_break_pairs(settings->break_score);
        if (settings->rename_mode)
            diff_detect_renames(settings);
        if (settings->break_score != -1)
            diff_rejoin_pairs();
        // The signatures served the detection stages.
        for (int k = 0; k < queue.count; k++) {
            drop_stage_data(queue.items[k]->one);
            drop_stage_data(queue.items[k]->two);
        }
    }
    if (settings->search_text)
        diff_search_pairs(settings->search_text, settings->search_mode);
    if (settings->order_file)
        diff_order_pairs(settings->order_file);
    // Runs after ordering, since the queue order decides which use of an old side becomes the
    // rename, and before the filter, which needs the letters.
    if (!settings->follow_found)
        for (int k = 0; k < queue.count; k++)
            assign_status(queue.items[k]);
    if (settings->filter_letters) {
        const char *letters = settings->filter_letters;
        // With '*' among the letters the filter is all or nothing: one matching pair keeps the
        // whole queue, and none empties it.
        if (strchr(letters, '*')) {
            bool any = false;
            for (int k = 0; k < queue.count && !any; k++)
                any = queue.items[k]->status && strchr(letters, filter_letter(queue.items[k]));
            if (!any)
                diff_queue_clear(&queue);
        } else {
            int out = 0;
            for (int k = 0; k < queue.count; k++) {
                diff_pair *pair = queue.items[k];
                // The status is tested first because strchr finds the terminating zero byte, so a
                // status of 0 would match any list of letters.
                if (pair->status && strchr(letters, filter_letter(pair)))
                    queue.items[out++] = pair;
                else
                    diff_pair_free(pair);
            }
            queue.count = out;
        }
    }
    // Settles the flag from what is left, since pairs that set it when queued may have been
    // dropped or filtered out since.
    if (!queue.count || (settings->flags & diff_flag_content_compare))
        settings->flags &= ~diff_flag_has_changes;
    else
        settings->flags |= diff_flag_has_changes;
    // Holds for one run only, so the next comparison goes through detection again unless it is set
    // anew.
    settings->follow_found = 0;
}
