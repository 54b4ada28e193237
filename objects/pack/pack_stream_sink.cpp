// The output of the indexer's first pass on a thread of its own: the bytes
// consumed from the stream are written to the stored pack and fed to the
// stream's SHA-1 there, and each entry's CRC-32 is taken there from the
// entry starts the calling thread marks, while that thread inflates and
// hashes the entries. Between the two runs a ring of bytes; the writer takes
// them in batches, so that the threads seldom wake each other, and tells the
// flusher how far the pack is written.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <zlib.h>

#include "base/files/io.h"
#include "base/report/memory.h"
#include "objects/pack/pack_stream_index.h"
#include "objects/hash/sha1.h"
#include "platform/platform.h"

namespace {

constexpr size_t ring_size = size_t{1} << 20;
constexpr size_t batch_size = size_t{64} << 10;

} // namespace

struct idxbuild_sink {
    idxbuild_helper helper;
    unsigned char *ring;
    size_t start;       // the oldest byte not yet written
    size_t length;      // bytes held, from start on (wrapping)
    bool closing;       // no more bytes come: write the rest and end
    bool draining;      // the caller waits for every byte to be written
    int write_error;    // errno of the first failed write, or 0
    int output_fd;      // or -1: the bytes are only hashed
    sha1_state *sha;
    idxbuild_flusher *flusher; // told of the bytes written, or null
    // The stream offsets where entries start, by entry number.
    uint64_t *marks;
    size_t mark_count;
    size_t mark_capacity;
    // The sink's thread's own until it ends: the CRC-32 of every entry
    // begun, the last one still running.
    uint32_t *crcs;
    size_t crc_count;
    size_t crc_capacity;
};

namespace {

// Runs the entries' CRC-32 over the bytes at stream offset position; starts
// holds the offsets of the entries that start within them, in order.
void take_crcs(idxbuild_sink *sink, const unsigned char *at, size_t size, uint64_t position,
               const std::vector<uint64_t> &starts)
{
    size_t next = 0;
    while (size) {
        if (next < starts.size() && starts[next] == position) {
            mem_grow_array(sink->crcs, sink->crc_count + 1, sink->crc_capacity);
            sink->crcs[sink->crc_count++] = static_cast<uint32_t>(crc32(0, nullptr, 0));
            next++;
            continue;
        }
        size_t piece = size;
        if (next < starts.size() && starts[next] - position < piece)
            piece = static_cast<size_t>(starts[next] - position);
        // Bytes before the first entry (the pack header) belong to none.
        // A piece is at most the ring's size.
        if (sink->crc_count) {
            uint32_t &crc = sink->crcs[sink->crc_count - 1];
            crc = static_cast<uint32_t>(crc32(crc, at, static_cast<unsigned>(piece)));
        }
        at += piece;
        size -= piece;
        position += piece;
    }
}

void *sink_main(void *argument)
{
    auto *sink = static_cast<idxbuild_sink *>(argument);
    std::vector<uint64_t> starts;
    size_t marks_taken = 0;
    uint64_t position = 0;  // the stream offset of the next byte taken
    thr_lock_take(&sink->helper.lock);
    for (;;) {
        while (sink->length < batch_size && !sink->closing && !sink->draining)
            cond_wait_on(&sink->helper.changed, &sink->helper.lock);
        if (!sink->length) {
            if (sink->closing)
                break;
            // Drained: the caller is woken below.
            cond_wake_all(&sink->helper.changed);
            cond_wait_on(&sink->helper.changed, &sink->helper.lock);
            continue;
        }
        size_t take = sink->length;
        if (take > ring_size - sink->start)
            take = ring_size - sink->start;
        const unsigned char *at = sink->ring + sink->start;
        bool write = sink->output_fd >= 0 && !sink->write_error;
        // Every entry start within these bytes was marked before they came.
        starts.clear();
        while (marks_taken < sink->mark_count && sink->marks[marks_taken] < position + take)
            starts.push_back(sink->marks[marks_taken++]);
        thr_lock_release(&sink->helper.lock);
        // The caller only appends behind these bytes: they are read unlocked.
        int error = 0;
        if (write && io_write_full(sink->output_fd, at, take) < 0)
            error = errno ? errno : EIO;
        sha1_feed(sink->sha, at, take);
        take_crcs(sink, at, take, position, starts);
        position += take;
        if (sink->flusher && !error)
            idxbuild_flusher_note(sink->flusher, position);
        thr_lock_take(&sink->helper.lock);
        if (error && !sink->write_error)
            sink->write_error = error;
        sink->start = (sink->start + take) % ring_size;
        sink->length -= take;
        cond_wake_all(&sink->helper.changed);
    }
    thr_lock_release(&sink->helper.lock);
    return nullptr;
}

// Releases the sink's lock: 0, or -1 with errno after a failed write.
int release_with_status(idxbuild_sink *sink)
{
    int error = sink->write_error;
    thr_lock_release(&sink->helper.lock);
    errno = error;
    return error ? -1 : 0;
}

} // namespace

int idxbuild_helper_start(idxbuild_helper *helper, void *(*main)(void *), void *argument)
{
    if (thr_lock_setup(&helper->lock))
        return -1;
    if (cond_setup(&helper->changed, nullptr)) {
        thr_lock_teardown(&helper->lock);
        return -1;
    }
    if (thr_launch(&helper->thread, nullptr, main, argument)) {
        cond_teardown(&helper->changed);
        thr_lock_teardown(&helper->lock);
        return -1;
    }
    return 0;
}

void idxbuild_helper_end(idxbuild_helper *helper, bool *flag)
{
    thr_lock_take(&helper->lock);
    *flag = true;
    cond_wake_all(&helper->changed);
    thr_lock_release(&helper->lock);
    thr_wait_end(&helper->thread, nullptr);
    cond_teardown(&helper->changed);
    thr_lock_teardown(&helper->lock);
}

idxbuild_sink *idxbuild_sink_start(int output_fd, sha1_state *sha, idxbuild_flusher *flusher)
{
    auto *sink = static_cast<idxbuild_sink *>(mem_alloc(sizeof(idxbuild_sink)));
    memset(sink, 0, sizeof *sink);
    sink->output_fd = output_fd;
    sink->sha = sha;
    sink->flusher = output_fd >= 0 ? flusher : nullptr;
    sink->ring = static_cast<unsigned char *>(mem_alloc(ring_size));
    if (idxbuild_helper_start(&sink->helper, sink_main, sink)) {
        free(sink->ring);
        free(sink);
        return nullptr;
    }
    return sink;
}

int idxbuild_sink_put(idxbuild_sink *sink, const unsigned char *data, size_t size)
{
    thr_lock_take(&sink->helper.lock);
    while (size && !sink->write_error) {
        while (sink->length == ring_size)
            cond_wait_on(&sink->helper.changed, &sink->helper.lock);
        size_t end = (sink->start + sink->length) % ring_size;
        size_t room = ring_size - sink->length;
        if (room > ring_size - end)
            room = ring_size - end;
        if (room > size)
            room = size;
        memcpy(sink->ring + end, data, room);
        bool was_short = sink->length < batch_size;
        sink->length += room;
        data += room;
        size -= room;
        if (was_short && sink->length >= batch_size)
            cond_wake_all(&sink->helper.changed);
    }
    return release_with_status(sink);
}

void idxbuild_sink_mark(idxbuild_sink *sink, uint64_t offset)
{
    thr_lock_take(&sink->helper.lock);
    mem_grow_array(sink->marks, sink->mark_count + 1, sink->mark_capacity);
    sink->marks[sink->mark_count++] = offset;
    thr_lock_release(&sink->helper.lock);
}

int idxbuild_sink_drain(idxbuild_sink *sink)
{
    thr_lock_take(&sink->helper.lock);
    sink->draining = true;
    cond_wake_all(&sink->helper.changed);
    while (sink->length)
        cond_wait_on(&sink->helper.changed, &sink->helper.lock);
    sink->draining = false;
    return release_with_status(sink);
}

int idxbuild_sink_stop(idxbuild_sink *sink, idxbuild_object *objects, uint32_t count)
{
    idxbuild_helper_end(&sink->helper, &sink->closing);
    int error = sink->write_error;
    for (size_t i = 0; i < count && i < sink->crc_count; i++)
        objects[i].entry.crc32 = sink->crcs[i];
    free(sink->ring);
    free(sink->marks);
    free(sink->crcs);
    free(sink);
    errno = error;
    return error ? -1 : 0;
}
