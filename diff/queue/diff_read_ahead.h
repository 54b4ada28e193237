// Reading the blobs of the queued pairs ahead of their patches.
//
// While the patches of a long queue are written one pair at a time, worker
// threads read the small blobs of the next pairs from the object store
// (objects/store/blob_prefetch.h); each side's job waits in diff_side.fetch
// until diff_side_load takes its content, or until the side's content is
// dropped or freed. At most a fixed number of pairs ahead are read, so that
// the contents held stay bounded. A queue with few blobs to read starts no
// threads. Sides the work tree stands in for are read as usual. Requires
// the queue and the blob read-ahead.
#pragma once

struct diff_queue;

// Starts reading ahead for the pairs of the queue, when it is worth it.
void diff_read_ahead_start(diff_queue *queue);
// Reads ahead the pairs after the one at index that the window allows;
// called before each pair is written.
void diff_read_ahead_through(int index);
// Ends the jobs not taken and stops the workers.
void diff_read_ahead_stop();
