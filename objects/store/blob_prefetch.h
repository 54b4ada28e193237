// Reading small blobs ahead of their use on worker threads.
//
// A writer that goes through many blobs in a known order (an archive, the
// patches of a comparison) queues each small one it will need soon; worker
// threads read it, inflate it, apply its deltas and check it against its
// id while the main thread works on the ones before it. Everything that
// touches the object store's shared state runs on the main thread: the
// plan of the read when the blob is queued, and handing rebuilt delta
// bases to the cache when it is taken (objects/store/blob_read_plan.h).
// Whatever does not go plainly is left to the ordinary read, which reports
// the fault as usual. The jobs go round a work ring
// (base/process/work_ring.h), the main thread helping with them rather
// than wait. With one processor there are no workers and nothing is read
// ahead. Requires the blob read plan, SHA-1 and the work ring.
#pragma once

#include "base/text/hex.h"

struct blob_fetch;

// Starts the workers.
void blob_prefetch_start();
// Queues the blob for reading (main thread): its job, or null when it is
// not read ahead.
blob_fetch *blob_prefetch_queue(const content_id &id);
// Waits for the job and ends it: 1 with the content (a NUL-terminated
// malloc'd buffer that the caller frees) in *data and its size, 0 when the
// ordinary read must be used.
int blob_prefetch_take(blob_fetch *job, char **data, unsigned long *size);
// Ends every job not taken and stops the workers.
void blob_prefetch_stop();
