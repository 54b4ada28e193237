// Reading a small blob in two halves, so that another thread can do the
// bulk of the work.
//
// blob_plan_make, on the thread that owns the object store (or under the
// lock that shares it), finds the blob: for a packed one it copies out the
// stored bytes of its entry and of the delta chain below it, down to a
// whole entry or a base the delta-base cache holds
// (objects/pack/pack_split_read.h); for a loose one it names the file.
// blob_plan_run, on any thread, reads the file or inflates the pieces and
// applies the deltas, touching no shared state, reporting nothing and
// allocating with plain malloc. blob_plan_end, on the owning side again,
// hands the bases it rebuilt to the cache and gives back the content.
// Whatever does not go plainly (too large, not a blob, damaged, missing,
// in memory only, in another repository's store) gives no content, and the
// caller reads the blob the ordinary way, which reports the fault as usual.
// Requires the object store, the pack split read, the plain loose reader
// and SHA-1.
#pragma once

#include "base/text/hex.h"
#include "objects/pack/pack_split_read.h"

struct blob_read_plan {
    content_id id; // replacements followed
    bool check_id; // whether the content is checked against its id
    unsigned long largest;
    bool packed;
    pack_split_read split; // packed: the stored bytes of the chain
    char *loose_path;      // loose: the file
    char *data;            // once run: the content, or null
    unsigned long size;
};

// Owning side: 1 with the plan made for a blob of at most largest bytes,
// 0 when the ordinary read must be used (nothing is held then). With
// check_id the run keeps only content that hashes to the id.
int blob_plan_make(blob_read_plan *plan, const content_id &id, unsigned long largest,
                   bool check_id);
// Any thread: reads the content (plan->data, NUL-terminated) or leaves it
// null.
void blob_plan_run(blob_read_plan *plan);
// Whether blob_plan_end needs the owning side: when the run rebuilt bases
// for the cache. Otherwise any thread may end the plan.
bool blob_plan_end_needs_store(const blob_read_plan *plan);
// Any thread, once run: hands over the content (malloc'd, the caller's)
// with its size, or null, leaving the rest of the plan to blob_plan_end,
// which may then come later (and gives no content).
char *blob_plan_take(blob_read_plan *plan, unsigned long *size);
// Ends the plan: the content (malloc'd, the caller's) with its size, or
// null.
char *blob_plan_end(blob_read_plan *plan, unsigned long *size);
