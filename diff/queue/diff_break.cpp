/*
 * Splits rewritten files in the pending queue into two halves and later decides, from the halves
 * still queued, what becomes of each. diff_break_pairs records every split in splits and
 * partner_of; diff_rejoin_pairs reads splits and empties both. Between the two calls other stages
 * may remove halves, and diff_break_partner can be asked for the old side of a split. Sides are
 * identified by address throughout, not by path.
 */
#include "diff/queue/diff_break.h"

#include <cstdlib>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "diff/queue/content_signature.h"
#include "objects/hash/content_id.h"

namespace {

// The pointers are borrowed: a split holds no reference of its own to either side.
struct split_pair {
    diff_side *one;
    diff_side *two;
    unsigned dissimilarity;
    unsigned merge_back;
};

// The pairs split by the last break stage, until the re-join stage.
std::vector<split_pair> splits;
// Keyed by the new side, and filled only from the break stage until the re-join stage clears it.
std::unordered_map<const diff_side *, const diff_side *> partner_of;

bool regular(const diff_side *side)
{
    return (side->mode & diff_mode_type_mask) == 0100000;
}

// Made without a queue, so the caller pushes it; the flag is how the re-join stage recognizes it.
diff_pair *half(diff_side *one, diff_side *two)
{
    diff_pair *pair = diff_pair_make(nullptr, one, two);
    pair->pair_flags |= pair_broken;
    return pair;
}

} // namespace

int diff_break_dissimilarity(diff_pair *pair)
{
    diff_side *one = pair->one, *two = pair->two;
    if (pair->pair_flags & (pair_unmerged | pair_renamed | pair_broken))
        return -1;
    if (!regular(one) || !regular(two))
        return -1;
    // Equal valid ids mean equal content, so the pair can differ in its mode at most and no
    // signature need be built.
    if ((one->side_flags & two->side_flags & side_id_valid) &&
        !content_id_compare(one->id, two->id))
        return -1;
    const content_sig *old_sig = diff_side_signature(one);
    const content_sig *new_sig = diff_side_signature(two);
    // An empty old side has nothing to lose, and its size is the divisor below.
    if (!old_sig || !new_sig || !old_sig->size)
        return -1;
    uint64_t common = csig_common_bytes(old_sig, new_sig);
    // An old side of 200 bytes with 50 in common gives 150 * 60000 / 200 = 45000. Bytes added on
    // the new side do not count.
    return static_cast<int>((old_sig->size - common) * diff_max_score / old_sig->size);
}

void diff_break_pairs(int packed_scores)
{
    unsigned break_score = packed_scores & 0xffff;
    unsigned merge_back = (static_cast<unsigned>(packed_scores) >> 16) & 0xffff;
    if (!break_score)
        break_score = diff_break_default_score;
    if (!merge_back)
        merge_back = diff_merge_back_default_score;
    splits.clear();
    partner_of.clear();
    diff_queue &queue = pending_diff_queue;
    diff_queue result = {nullptr, 0, 0};
    for (int k = 0; k < queue.count; k++) {
        diff_pair *pair = queue.items[k];
        int dissimilarity = diff_break_dissimilarity(pair);
        // The negative case must be tested first: cast to unsigned, -1 would pass any break score.
        if (dissimilarity < 0 || static_cast<unsigned>(dissimilarity) < break_score) {
            diff_queue_push(&result, pair);
            continue;
        }
        diff_side *one = pair->one, *two = pair->two;
        // The halves take over the pair's references to the two sides.
        diff_queue_push(&result, half(one, diff_side_new(one->path)));
        diff_queue_push(&result, half(diff_side_new(two->path), two));
        splits.push_back({one, two, static_cast<unsigned>(dissimilarity), merge_back});
        partner_of[two] = one;
        // Only the record is freed; diff_pair_free would also drop the references that the halves
        // now hold.
        free(pair);
    }
    free(queue.items);
    queue = result;
}

const diff_side *diff_break_partner(const diff_side *new_side)
{
    auto found = partner_of.find(new_side);
    return found == partner_of.end() ? nullptr : found->second;
}

void diff_rejoin_pairs()
{
    diff_queue &queue = pending_diff_queue;
    // Which halves are still queued: an old side whose removal half is
    // gone went to a rename, a new side whose addition half is gone took
    // another file's content.
    std::unordered_set<const diff_side *> removal_queued, addition_queued;
    for (int k = 0; k < queue.count; k++) {
        diff_pair *pair = queue.items[k];
        if (!(pair->pair_flags & pair_broken))
            continue;
        // One side of a half has no mode, so the old side's mode tells a removal half from an
        // addition half.
        if (pair->one->mode)
            removal_queued.insert(pair->one);
        else
            addition_queued.insert(pair->two);
    }
    std::unordered_map<const diff_side *, const split_pair *> split_of;
    for (const split_pair &split : splits) {
        split_of[split.one] = &split;
        split_of[split.two] = &split;
    }
    diff_queue result = {nullptr, 0, 0};
    for (int k = 0; k < queue.count; k++) {
        diff_pair *pair = queue.items[k];
        if (!(pair->pair_flags & pair_broken)) {
            diff_queue_push(&result, pair);
            continue;
        }
        bool removal = pair->one->mode != 0;
        const split_pair *split = split_of.at(removal ? pair->one : pair->two);
        // At most one half of a split makes the joined pair: the removal half when both are
        // queued, the addition half when it is alone. When both are queued, the addition half is
        // simply freed.
        bool join_here;
        if (removal)
            join_here = addition_queued.count(split->two) != 0;
        else
            join_here = !removal_queued.count(split->one);
        if (removal && !join_here) {
            // Another file moved into this path: the old content is gone.
            pair->pair_flags &= ~pair_broken;
            diff_queue_push(&result, pair);
            continue;
        }
        if (join_here) {
            diff_side *one = split->one, *two = split->two;
            // The joined pair needs its own references, taken before diff_pair_free below gives
            // back those of the half.
            one->refs++;
            two->refs++;
            diff_pair *joined = diff_pair_make(&result, one, two);
            // With the default merge-back score of 36000, a dissimilarity of 45000 is kept as the
            // score, while 32000 leaves it at 0.
            if (split->dissimilarity >= split->merge_back)
                joined->score = split->dissimilarity;
            // The old content also lives on under other names: copies.
            if (!removal && one->rename_uses)
                one->rename_uses++;
        }
        diff_pair_free(pair);
    }
    free(queue.items);
    queue = result;
    splits.clear();
    partner_of.clear();
}
