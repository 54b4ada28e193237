#include "objects/store/blob_prefetch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/process/work_ring.h"
#include "base/report/memory.h"
#include "objects/hash/sha1.h"
#include "objects/pack/pack_read.h"
#include "objects/pack/pack_split_read.h"
#include "objects/store/loose_read_plain.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

// Blobs up to this size are read ahead; larger ones stream on the main
// thread when their turn comes.
constexpr unsigned long largest_read_ahead = 256 * 1024;
constexpr int most_workers = 4;
// Jobs handed to the workers at once.
constexpr uint64_t jobs_per_batch = 16;
// Jobs queued and not yet taken, at most (a power of two): the walk keeps
// fewer entries than this waiting, and a job beyond it is not read ahead.
constexpr uint64_t ring_size = 256;
// Room for "blob <digits>\0".
constexpr size_t header_room = 32;

} // namespace

struct blob_fetch {
    uint64_t index; // its place in the order of queueing
    content_id id;
    bool packed;
    pack_split_read plan; // packed: the stored bytes of the chain
    char *loose_path;     // loose: the file, read by whoever runs the job
    char *data;           // the content once read and checked
    unsigned long size;
};

namespace {

// The jobs in the order the walk queues them, slot index % ring_size.
blob_fetch *jobs[ring_size];
uint64_t jobs_taken; // main thread only
work_ring ring;
bool reading_ahead;

bool content_has_id(const content_id &id, const char *data, unsigned long size)
{
    char header[header_room];
    int length = snprintf(header, sizeof header, "blob %lu", size);
    sha1_state hash;
    sha1_start(&hash);
    sha1_feed(&hash, header, static_cast<size_t>(length) + 1);
    sha1_feed(&hash, data, size);
    unsigned char digest[sha1_digest_size];
    sha1_finish(digest, &hash);
    return !memcmp(digest, id.hash, sizeof digest);
}

// The work of a job, on whichever thread runs it: job->data set only when
// the content was read whole and has the id.
void run_job(blob_fetch *job)
{
    if (job->packed) {
        int type = 0;
        size_t size = 0;
        void *data = pack_split_finish(&job->plan, &type, &size);
        if (data && type == obj_type_blob && size <= largest_read_ahead) {
            job->data = static_cast<char *>(data);
            job->size = static_cast<unsigned long>(size);
        } else {
            free(data);
        }
    } else {
        int type = 0;
        unsigned long size = 0;
        void *data = loose_read_plain(job->loose_path, largest_read_ahead, &type, &size);
        if (data && type == obj_type_blob) {
            job->data = static_cast<char *>(data);
            job->size = size;
        } else {
            free(data);
        }
    }
    if (job->data && !content_has_id(job->id, job->data, job->size)) {
        free(job->data);
        job->data = nullptr;
    }
}

void run_slot(void *, uint64_t index)
{
    run_job(jobs[index % ring_size]);
}

void end_job(blob_fetch *job)
{
    if (job->packed)
        pack_split_done(&job->plan);
    free(job->loose_path);
    free(job);
}

} // namespace

void blob_prefetch_start()
{
    jobs_taken = 0;
    reading_ahead = false;
    int processors = thr_processor_count();
    if (processors < 2)
        return;
    // The SHA-1 routine picks its block function on first use: here, before
    // any worker hashes.
    sha1_state warm;
    sha1_start(&warm);
    unsigned char digest[sha1_digest_size];
    sha1_finish(digest, &warm);
    int wanted = processors < most_workers ? processors : most_workers;
    work_ring_start(&ring, ring_size, jobs_per_batch, run_slot,
                    std::vector<void *>(static_cast<size_t>(wanted), nullptr));
    reading_ahead = !ring.threads.empty();
}

blob_fetch *blob_prefetch_queue(const content_id &id)
{
    if (!reading_ahead || work_ring_next(&ring) - jobs_taken >= ring_size)
        return nullptr;
    blob_fetch *job = static_cast<blob_fetch *>(mem_alloc_zeroed(1, sizeof *job));
    job->id = odb_lookup_replacement(id);
    int type;
    const void *memory;
    unsigned long memory_size;
    bool planned = false;
    pack_entry entry;
    if (odb_find_memory_object(job->id, &type, &memory, &memory_size)) {
        // The ordinary read has it at hand.
    } else if (pack_find_entry(job->id, &entry)) {
        // Only small blobs stored whole: applying a delta reports and
        // allocates through the program's wrappers, which belong to the
        // main thread.
        uint64_t position = entry.offset;
        uint64_t size = 0;
        pack_view *cursor = nullptr;
        int stored_type = pack_read_entry_header(entry.pack, &cursor, &position, &size);
        pack_cursor_release(&cursor);
        if (stored_type == obj_type_blob && size <= largest_read_ahead &&
            pack_split_plan(job->id, &job->plan)) {
            job->packed = true;
            planned = job->plan.count == 1 && job->plan.type == obj_type_blob;
            if (!planned)
                pack_split_done(&job->plan);
        }
    } else {
        // The worker opens the file: a loose object that is missing, large
        // or damaged is left to the ordinary read.
        job->loose_path = mem_dup_text(loose_path_for_id(job->id));
        planned = true;
    }
    if (!planned) {
        free(job);
        return nullptr;
    }
    job->index = work_ring_next(&ring);
    jobs[job->index % ring_size] = job;
    work_ring_queue(&ring);
    return job;
}

int blob_prefetch_take(blob_fetch *job, char **data, unsigned long *size)
{
    jobs_taken++;
    work_ring_wait(&ring, job->index, true);
    int found = job->data != nullptr;
    *data = job->data;
    *size = job->size;
    end_job(job);
    return found;
}

void blob_prefetch_stop()
{
    if (!reading_ahead)
        return;
    work_ring_stop(&ring);
    reading_ahead = false;
}
