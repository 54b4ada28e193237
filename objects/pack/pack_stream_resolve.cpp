// Delta resolution of the pack stream indexer, and thin-pack completion.
//
// The chain of bases is an explicit stack (state->chain), so that long
// delta chains cost heap memory rather than program stack: record k's base
// is record k - 1, and record 0 is a whole object.
#include <cstdlib>
#include <cstring>
#include <vector>
#include <zlib.h>

#include "base/config/settings.h"
#include "base/report/memory.h"
#include "objects/delta/delta.h"
#include "objects/hash/checksum_writer.h"
#include "objects/hash/content_id.h"
#include "objects/pack/pack_format.h"
#include "objects/pack/pack_stream_index.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

int idxbuild_cmp_base_key(const void *a, const void *b)
{
    return memcmp(static_cast<const idxbuild_delta *>(a)->base_key,
                  static_cast<const idxbuild_delta *>(b)->base_key, content_id_size);
}

int idxbuild_cmp_position(const void *a, const void *b)
{
    uint32_t left = (*static_cast<const idxbuild_delta *const *>(a))->object_number;
    uint32_t right = (*static_cast<const idxbuild_delta *const *>(b))->object_number;
    return left < right ? -1 : left > right;
}

// The run [*first, *last] of sorted deltas whose key is key; empty (0, -1)
// when there is none.
void idxbuild_find_deltas(const idxbuild_state *state, const unsigned char *key, long *first,
                          long *last)
{
    *first = 0;
    *last = -1;
    long low = 0, high = static_cast<long>(state->delta_count);
    while (low < high) {
        long middle = low + (high - low) / 2;
        int order = memcmp(key, state->deltas[middle].base_key, content_id_size);
        if (order < 0) {
            high = middle;
        } else if (order > 0) {
            low = middle + 1;
        } else {
            long start = middle, end = middle;
            while (start > 0 && !memcmp(key, state->deltas[start - 1].base_key, content_id_size))
                start--;
            while (end + 1 < long(state->delta_count) &&
                   !memcmp(key, state->deltas[end + 1].base_key, content_id_size))
                end++;
            *first = start;
            *last = end;
            return;
        }
    }
}

void idxbuild_forget_base(idxbuild_state *state, size_t k)
{
    idxbuild_base *base = &state->chain[k];
    if (!base->data)
        return;
    state->cached_bytes -= base->size;
    free(base->data);
    base->data = nullptr;
}

// Gives record k its data and drops the data of other records on the chain,
// from its root on, while the cache holds more than its limit.
void hold_base_data(idxbuild_state *state, size_t k, unsigned char *data, size_t size)
{
    state->chain[k].data = data;
    state->chain[k].size = size;
    state->cached_bytes += size;
    if (k < state->trim_from)
        state->trim_from = k;
    uint64_t cap = state->cache_cap ? state->cache_cap : delta_cache_cap;
    size_t i = state->trim_from;
    for (; i < state->chain_length && state->cached_bytes > cap; i++)
        if (i != k)
            idxbuild_forget_base(state, i);
    // The walk resumes here next time, so that long chains are not walked
    // again from their root.
    state->trim_from = k < i ? k : i;
}

// The content of record k of the chain, rebuilt from the nearest record
// below it that still holds data (or from the root, re-read).
unsigned char *idxbuild_materialise_base(idxbuild_state *state, size_t k)
{
    if (state->chain[k].data)
        return state->chain[k].data;
    size_t j = k;
    while (j > 0 && !state->chain[j].data)
        j--;
    if (!state->chain[j].data) {
        uint32_t number = state->chain[j].object;
        unsigned char *data = idxbuild_reread_object(state, number);
        if (!data)
            return nullptr;
        hold_base_data(state, j, data, state->objects[number].size);
    }
    for (size_t m = j + 1; m <= k; m++) {
        uint32_t number = state->chain[m].object;
        const idxbuild_object *object = &state->objects[number];
        unsigned char *delta = idxbuild_reread_object(state, number);
        if (!delta)
            return nullptr;
        size_t size = 0;
        void *data = delta_apply(state->chain[m - 1].data, state->chain[m - 1].size, delta,
                                 object->size, &size);
        free(delta);
        if (!data) {
            idxbuild_fail_at_offset(state, object->entry.offset, "failed to apply delta");
            return nullptr;
        }
        hold_base_data(state, m, static_cast<unsigned char *>(data), size);
    }
    return state->chain[k].data;
}

// Applies delta object number to record k's content: the result in *data
// and *size, its id and type in the delta's record.
int idxbuild_resolve_delta(idxbuild_state *state, uint32_t number, size_t k, unsigned char **data,
                           size_t *size)
{
    idxbuild_object *object = &state->objects[number];
    object->object_type = state->objects[state->chain[k].object].object_type;
    unsigned char *delta = idxbuild_reread_object(state, number);
    if (!delta)
        return -1;
    unsigned char *base = idxbuild_materialise_base(state, k);
    if (!base) {
        free(delta);
        return -1;
    }
    void *result = delta_apply(base, state->chain[k].size, delta, object->size, size);
    free(delta);
    if (!result)
        return idxbuild_fail_at_offset(state, object->entry.offset, "failed to apply delta");
    *data = static_cast<unsigned char *>(result);
    odb_hash_buffer(result, *size, odb_type_word(object->object_type), &object->entry.id);
    if (idxbuild_verify_object(state, number, object->object_type, *data, *size)) {
        free(result);
        return -1;
    }
    state->resolved_count++;
    return 0;
}

// Puts the object on the chain when any delta has it as base: 1 when it
// was put there (taking data), 0 when it has no deltas (data freed).
int push_base(idxbuild_state *state, uint32_t number, unsigned char *data, size_t size)
{
    const idxbuild_object *object = &state->objects[number];
    unsigned char offset_key[content_id_size] = {};
    memcpy(offset_key, &object->entry.offset, sizeof object->entry.offset);
    long ref_first, ref_last, ofs_first, ofs_last;
    idxbuild_find_deltas(state, object->entry.id.hash, &ref_first, &ref_last);
    idxbuild_find_deltas(state, offset_key, &ofs_first, &ofs_last);
    if (ref_last < ref_first && ofs_last < ofs_first) {
        free(data);
        return 0;
    }
    mem_grow_array(state->chain, state->chain_length + 1, state->chain_capacity);
    size_t k = state->chain_length++;
    idxbuild_base *base = &state->chain[k];
    base->object = number;
    base->data = nullptr;
    base->size = 0;
    base->ref_next = ref_first;
    base->ref_last = ref_last;
    base->ofs_next = ofs_first;
    base->ofs_last = ofs_last;
    if (data)
        hold_base_data(state, k, data, size);
    return 1;
}

// Takes the reference delta when no other base has resolved it (a pack may
// hold its base's id twice): it gets its base's type at once, under the
// share lock when several threads resolve. Offset deltas have one base only.
bool take_reference_delta(idxbuild_state *state, uint32_t number, size_t k)
{
    idxbuild_object *object = &state->objects[number];
    if (state->locks)
        thr_lock_take(&state->locks->share);
    bool free_to_take = object->object_type == pack_type_ref_delta;
    if (free_to_take)
        object->object_type = state->objects[state->chain[k].object].object_type;
    if (state->locks)
        thr_lock_release(&state->locks->share);
    return free_to_take;
}

// The next unresolved delta of record k, or -1 when none is left.
long next_child(idxbuild_state *state, size_t k)
{
    idxbuild_base *base = &state->chain[k];
    while (base->ref_next <= base->ref_last) {
        uint32_t number = state->deltas[base->ref_next++].object_number;
        if (take_reference_delta(state, number, k))
            return number;
    }
    while (base->ofs_next <= base->ofs_last) {
        uint32_t number = state->deltas[base->ofs_next++].object_number;
        if (state->objects[number].object_type == pack_type_offset_delta)
            return number;
    }
    return -1;
}

// Resolves every delta that descends from the whole object, depth first.
int idxbuild_resolve_children(idxbuild_state *state, uint32_t root, unsigned char *data,
                              size_t size)
{
    if (!push_base(state, root, data, size))
        return 0;
    while (state->chain_length) {
        size_t k = state->chain_length - 1;
        long child = next_child(state, k);
        if (child < 0) {
            idxbuild_forget_base(state, k);
            state->chain_length--;
            continue;
        }
        // Record k is k deltas deep: the child one more.
        if (k + 1 > pack_delta_depth_limit)
            return idxbuild_fail_at_offset(state, state->objects[child].entry.offset,
                                           "delta chain longer than the %u deltas a pack may "
                                           "hold", pack_delta_depth_limit);
        unsigned char *child_data = nullptr;
        size_t child_size = 0;
        if (idxbuild_resolve_delta(state, static_cast<uint32_t>(child), k, &child_data,
                                   &child_size))
            return -1;
        const idxbuild_base *base = &state->chain[k];
        if (base->ref_next > base->ref_last && base->ofs_next > base->ofs_last)
            idxbuild_forget_base(state, k);
        progress_show(state->progress, state->resolved_count);
        push_base(state, static_cast<uint32_t>(child), child_data, child_size);
    }
    return 0;
}

bool is_whole(const idxbuild_object *object)
{
    return object->pack_type != pack_type_offset_delta && object->pack_type != pack_type_ref_delta;
}

// What the resolving threads share. Whole objects are taken in pack order;
// after a failure only objects before the failing one are still taken, so
// that the failure told is the first in pack order, as on one thread.
struct resolve_pool {
    idxbuild_state *state;
    idxbuild_locks locks;
    uint32_t next_root;
    uint32_t failed_root;     // the first whole object whose deltas failed, or the count
    uint32_t resolved;        // by every thread, for the meter
    char error[sizeof idxbuild_state::error];
};

struct resolve_worker {
    thread_record thread;
    resolve_pool *pool;
    idxbuild_state *view;     // the shared entries with a chain of its own
};

// The next whole object for a thread, or the object count when none is left.
uint32_t take_root(resolve_pool *pool)
{
    const idxbuild_state *state = pool->state;
    thr_lock_take(&pool->locks.share);
    uint32_t root = pool->next_root;
    while (root < pool->failed_root && !is_whole(&state->objects[root]))
        root++;
    if (root >= pool->failed_root)
        root = state->object_count;
    else
        pool->next_root = root + 1;
    thr_lock_release(&pool->locks.share);
    return root;
}

void *resolve_worker_main(void *argument)
{
    auto *worker = static_cast<resolve_worker *>(argument);
    resolve_pool *pool = worker->pool;
    idxbuild_state *view = worker->view;
    uint32_t told = 0;
    for (;;) {
        uint32_t root = take_root(pool);
        if (root == pool->state->object_count)
            break;
        int failed = idxbuild_resolve_children(view, root, nullptr, 0);
        thr_lock_take(&pool->locks.share);
        pool->resolved += view->resolved_count - told;
        told = view->resolved_count;
        progress_show(pool->state->progress, pool->resolved);
        if (failed && root < pool->failed_root) {
            pool->failed_root = root;
            memcpy(pool->error, view->error, sizeof pool->error);
        }
        thr_lock_release(&pool->locks.share);
        if (failed)
            break;
    }
    return nullptr;
}

// Resolves the descendants of every whole object on threads threads.
int resolve_on_threads(idxbuild_state *state, int threads)
{
    resolve_pool pool{};
    pool.state = state;
    pool.failed_root = state->object_count;
    if (thr_lock_setup(&pool.locks.store) || thr_lock_setup(&pool.locks.read) ||
        thr_lock_setup(&pool.locks.share))
        return idxbuild_fail(state, "cannot set up the locks of delta resolution");
    uint64_t cap = delta_cache_cap / static_cast<unsigned>(threads);
    std::vector<idxbuild_state *> views(static_cast<size_t>(threads));
    std::vector<resolve_worker> workers(static_cast<size_t>(threads));
    state->locks = &pool.locks;
    int started = 0;
    for (int i = 0; i < threads; i++) {
        // A view shares the entries and the pack; the chain, its cache, the
        // count of what it resolved and its error text are its own.
        auto *view = static_cast<idxbuild_state *>(mem_alloc(sizeof *state));
        memcpy(view, state, sizeof *state);
        view->chain = nullptr;
        view->chain_length = view->chain_capacity = view->trim_from = 0;
        view->cached_bytes = 0;
        view->cache_cap = cap ? cap : 1;
        view->resolved_count = 0;
        view->progress = nullptr;
        view->error[0] = '\0';
        views[static_cast<size_t>(i)] = view;
        resolve_worker &worker = workers[static_cast<size_t>(i)];
        worker.pool = &pool;
        worker.view = view;
        int error = thr_launch(&worker.thread, nullptr, resolve_worker_main, &worker);
        if (error) {
            // The threads started so far do the work.
            if (!started)
                resolve_worker_main(&worker);
            break;
        }
        started++;
    }
    for (int i = 0; i < started; i++)
        thr_wait_end(&workers[static_cast<size_t>(i)].thread, nullptr);
    state->locks = nullptr;
    for (idxbuild_state *view : views) {
        if (!view)
            continue;
        state->resolved_count += view->resolved_count;
        for (size_t k = 0; k < view->chain_length; k++)
            free(view->chain[k].data);
        free(view->chain);
        free(view);
    }
    thr_lock_teardown(&pool.locks.share);
    thr_lock_teardown(&pool.locks.read);
    thr_lock_teardown(&pool.locks.store);
    if (pool.failed_root < state->object_count) {
        memcpy(state->error, pool.error, sizeof state->error);
        return -1;
    }
    return 0;
}

// Deflates the object's content into the writer: the compressed size.
uint64_t idxbuild_append_object(checksum_writer *writer, const void *data, size_t size,
                                idxbuild_state *state)
{
    z_stream stream;
    memset(&stream, 0, sizeof stream);
    if (deflateInit(&stream, loose_zlib_level) != Z_OK) {
        idxbuild_fail(state, "cannot start compressing an appended object");
        return 0;
    }
    stream.next_in = static_cast<Bytef *>(const_cast<void *>(data));
    stream.avail_in = static_cast<uInt>(size);
    unsigned char out[4096];
    uint64_t written = 0;
    int status;
    do {
        stream.next_out = out;
        stream.avail_out = sizeof out;
        status = deflate(&stream, Z_FINISH);
        size_t made = sizeof out - stream.avail_out;
        ckw_write(writer, out, made);
        written += made;
    } while (status == Z_OK);
    deflateEnd(&stream);
    if (status != Z_STREAM_END) {
        idxbuild_fail(state, "deflate of an appended object ended with status %d", status);
        return 0;
    }
    return written;
}

} // namespace

uint32_t idxbuild_unresolved(const idxbuild_state *state)
{
    return state->delta_count - state->resolved_count;
}

int idxbuild_resolve_deltas(idxbuild_state *state)
{
    if (state->delta_count) {
        compat_sort(state->deltas, state->delta_count, sizeof *state->deltas,
                    idxbuild_cmp_base_key);
        if (state->flags & idxbuild_verbose)
            state->progress = progress_start("Resolving deltas", state->delta_count);
        uint32_t roots = state->object_count - state->delta_count;
        int threads = state->threads;
        if (threads > 1 && static_cast<uint32_t>(threads) > roots)
            threads = static_cast<int>(roots);
        if (threads > 1) {
            if (resolve_on_threads(state, threads))
                return -1;
        } else {
            for (uint32_t i = 0; i < state->object_count; i++) {
                if (!is_whole(&state->objects[i]))
                    continue;
                if (idxbuild_resolve_children(state, i, nullptr, 0))
                    return -1;
                progress_show(state->progress, state->resolved_count);
            }
        }
    }
    if (state->resolved_count == state->delta_count) {
        progress_stop(&state->progress);
        return idxbuild_flush_input(state);
    }
    return 0;
}

int idxbuild_complete_thin(idxbuild_state *state)
{
    if (state->output_fd < 0)
        return idxbuild_fail(state, "a thin pack can only be completed from a stream");
    uint32_t unresolved = idxbuild_unresolved(state);
    if (uint64_t{state->object_count} + unresolved > 0xffffffffu)
        return idxbuild_fail(state, "too many objects to complete the pack");
    mem_grow_array(state->objects, size_t{state->object_count} + unresolved + 1,
                   state->object_capacity);
    checksum_writer *writer = ckw_open(state->output_fd, state->pack_name);

    auto **missing = static_cast<idxbuild_delta **>(
        mem_alloc(sizeof(idxbuild_delta *) * (unresolved ? unresolved : 1)));
    uint32_t missing_count = 0;
    for (uint32_t i = 0; i < state->delta_count && missing_count < unresolved; i++)
        if (state->objects[state->deltas[i].object_number].object_type == pack_type_ref_delta)
            missing[missing_count++] = &state->deltas[i];
    compat_sort(missing, missing_count, sizeof *missing, idxbuild_cmp_position);

    uint32_t appended = 0;
    int result = 0;
    for (uint32_t i = 0; i < missing_count && !result; i++) {
        const idxbuild_delta *delta = missing[i];
        if (state->objects[delta->object_number].object_type != pack_type_ref_delta)
            continue;
        content_id base_id;
        memcpy(base_id.hash, delta->base_key, content_id_size);
        int type = 0;
        unsigned long size = 0;
        auto *data = static_cast<unsigned char *>(odb_read_object(base_id, &type, &size, nullptr));
        if (!data)
            continue;
        if (size >= 0xffffffffu) {
            free(data);
            result = idxbuild_fail(state, "local object %s is too large to append",
                                   hex_from_content_id(base_id));
            break;
        }
        if (odb_check_hash(base_id, data, size, odb_type_word(type))) {
            free(data);
            result = idxbuild_fail(state, "local object %s is corrupt", hex_from_content_id(base_id));
            break;
        }
        uint32_t number = state->object_count;
        idxbuild_object *object = &state->objects[number];
        // The new entry starts where the end record pointed.
        uint64_t end = object->entry.offset;
        memset(object, 0, sizeof *object);
        object->entry.offset = end;
        object->entry.id = base_id;
        unsigned char header[pack_entry_header_max];
        size_t header_length = pack_encode_entry_header(type, size, header);
        ckw_crc_begin(writer);
        ckw_write(writer, header, header_length);
        uint64_t compressed = idxbuild_append_object(writer, data, size, state);
        object->entry.crc32 = ckw_crc_end(writer);
        if (!compressed) {
            free(data);
            result = -1;
            break;
        }
        object->size = static_cast<uint32_t>(size);
        object->header_length = static_cast<uint32_t>(header_length);
        object->pack_type = type;
        object->object_type = type;
        state->objects[number + 1].entry.offset = object->entry.offset + header_length + compressed;
        ckw_flush(writer);
        state->object_count++;
        appended++;
        result = idxbuild_resolve_children(state, number, data, size);
        progress_show(state->progress, state->resolved_count);
    }
    free(missing);
    if (result) {
        ckw_close(writer, nullptr, 0);
        return -1;
    }
    char message[64];
    snprintf(message, sizeof message, "completed with %u local objects", appended);
    progress_stop_with_message(&state->progress, message);

    unsigned char tail_sha1[sha1_digest_size];
    ckw_close(writer, tail_sha1, 0);
    unsigned char new_sha1[sha1_digest_size];
    pack_fix_header_and_trailer(state->output_fd, new_sha1, state->pack_name, state->object_count,
                                state->pack_sha1, state->stream_offset - pack_trailer_size);
    if (memcmp(state->pack_sha1, tail_sha1, sizeof tail_sha1))
        return idxbuild_fail(state, "the appended part of %s changed on disk", state->pack_name);
    memcpy(state->pack_sha1, new_sha1, sizeof new_sha1);
    return 0;
}
