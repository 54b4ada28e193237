// Reading small blobs ahead of their use on worker threads.
//
// A writer that goes through many blobs in a known order (an archive, the
// patches of a comparison) queues each small one it will need soon; worker
// threads read it, inflate it and check it against its id while the main
// thread works on the ones before it. Everything that touches the object store's shared
// state runs on the main thread when the blob is queued: finding a packed
// object and copying out its stored bytes
// (objects/pack/pack_split_read.h), or naming its loose file. Workers only
// read that file (objects/store/loose_read_plain.h), inflate and hash,
// allocate with plain malloc and report
// nothing: whatever does not go plainly (too large, a delta, damaged,
// missing, in memory only, in another repository's store) is left to the
// ordinary read, which reports the fault as usual. The jobs go round a
// work ring (base/process/work_ring.h), the main thread helping with them
// rather than wait. With one processor there are no workers and
// nothing is read ahead. Requires the object store, the pack split read,
// the plain loose reader, SHA-1 and the work ring.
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
