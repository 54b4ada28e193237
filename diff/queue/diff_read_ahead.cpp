#include "diff/queue/diff_read_ahead.h"

#include "diff/queue/diff_queue.h"
#include "objects/store/blob_prefetch.h"

namespace {

// How many pairs past the one being written are read ahead.
constexpr int pairs_ahead = 16;
// Fewer blobs to read than this are not worth the threads.
constexpr int least_reads = 16;

struct read_ahead_state {
    diff_queue *queue;
    int next; // the first pair not yet looked at
};

read_ahead_state ahead = {nullptr, 0};

// Whether loading the side would read a blob from the object store.
bool reads_blob(const diff_side *side)
{
    return (side->mode & diff_mode_type_mask) == 0100000 && (side->side_flags & side_id_valid) &&
           !side->content && !side->fetch;
}

void queue_side(diff_side *side)
{
    if (reads_blob(side) && !diff_side_worktree_stands_in(side))
        side->fetch = blob_prefetch_queue(side->id);
}

} // namespace

void diff_read_ahead_start(diff_queue *queue)
{
    int reads = 0;
    for (int k = 0; k < queue->count && reads < least_reads; k++)
        reads += reads_blob(queue->items[k]->one) + reads_blob(queue->items[k]->two);
    if (reads < least_reads)
        return;
    ahead = {queue, 0};
    blob_prefetch_start();
}

void diff_read_ahead_through(int index)
{
    if (!ahead.queue)
        return;
    for (; ahead.next < ahead.queue->count && ahead.next <= index + pairs_ahead; ahead.next++) {
        diff_pair *pair = ahead.queue->items[ahead.next];
        if (pair->status == 'X' || diff_pair_unchanged(pair))
            continue;
        queue_side(pair->one);
        queue_side(pair->two);
    }
}

void diff_read_ahead_stop()
{
    if (!ahead.queue)
        return;
    for (int k = 0; k < ahead.next; k++) {
        diff_side_drop_content(ahead.queue->items[k]->one);
        diff_side_drop_content(ahead.queue->items[k]->two);
    }
    blob_prefetch_stop();
    ahead = {nullptr, 0};
}
