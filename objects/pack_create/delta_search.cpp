// The delta search: the window over one segment, the choice of a base for
// each object, and the worker threads that share the segments out.
#include "objects/pack_create/delta_search.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/output/progress.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/delta/delta.h"
#include "objects/pack/pack_format.h"
#include "objects/store/blob_stream.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

// The slot owns data and index, both filled in only when a comparison needs them, but not the
// entry, which belongs to the run. depth is the length of the delta chain above the entry as this
// search built it, 0 for an object kept whole.
struct window_slot {
    packgen_entry *entry;
    void *data;
    delta_index *index;
    int depth;
};

// What all workers share. cache_lock guards cache_total and index_failures; progress_lock guards
// processed and also each worker's next_segment, segments_left and working; read_lock is handed to
// every object read.
struct search_shared {
    packgen_run *run;
    packgen_entry **list;
    std::vector<size_t> segments; // starts, then the list's size
    thr_mutex read_lock;
    thr_mutex cache_lock;
    thr_mutex progress_lock;
    cond_var progress_cond;
    // A delta counts with its raw size until it is compressed, then with its compressed size.
    uint64_t cache_total;         // bytes of cached deltas
    int index_failures;
    uint32_t processed;           // targets taken
};

// Empties the slot and returns the bytes it gave back, so that the caller can take them off its
// memory count. The figure has to match what load_data and try_delta added: the entry's size for
// the data, plus the size of the index.
uint64_t free_slot(window_slot *slot)
{
    uint64_t released = 0;
    if (slot->data && slot->entry)
        released += slot->entry->size;
    released += delta_index_size(slot->index);
    free(slot->data);
    delta_release_index(slot->index);
    *slot = window_slot{};
    return released;
}

// Reads the slot's object on first use and adds it to the memory count; later calls for the same
// slot return at once. Failure ends the program, so callers can rely on slot->data afterwards.
void load_data(search_shared *shared, window_slot *slot, uint64_t *memory)
{
    if (slot->data)
        return;
    packgen_entry *entry = slot->entry;
    int type = 0;
    unsigned long size = 0;
    void *data = packgen_read_object(&shared->read_lock, entry->idx.id, &type, &size);
    if (!data)
        fatal_exit("object %s cannot be read", hex_from_content_id(entry->idx.id));
    // The bounds, the encoder's input length and the memory count all use entry->size, so a
    // different real length would make the encoder run past the buffer or miss part of it.
    if (size != entry->size)
        fatal_exit("object %s is inconsistent with the object length (%llu != %llu)",
                   hex_from_content_id(entry->idx.id), static_cast<unsigned long long>(size),
                   static_cast<unsigned long long>(entry->size));
    slot->data = data;
    *memory += size;
}

// Tries the candidate in source as a base of the object in target: 1 when
// it gave the best delta so far.
int try_delta(search_shared *shared, window_slot *target, window_slot *source, int max_depth,
              uint64_t *memory)
{
    const packgen_settings &s = shared->run->settings;
    packgen_entry *t = target->entry;
    packgen_entry *c = source->entry;
    // With stored deltas reused, a target that lies whole in a pack is not tried against
    // candidates of that same pack; candidates from elsewhere remain open to it. search_is_futile
    // depends on this rule and must change together with it.
    if (s.reuse_delta && t->source_pack && t->source_pack == c->source_pack &&
        t->source_type != pack_type_offset_delta && t->source_type != pack_type_ref_delta)
        return 0;
    // A delta on this base would be one level deeper than allowed. The test also keeps max_depth -
    // source->depth above 0, so the unsigned arithmetic below cannot wrap.
    if (source->depth >= max_depth)
        return 0;

    uint64_t bound;
    int reference_depth;
    // The first delta must save more than half the object; a later one is measured against the
    // delta already held. As targets have at least packgen_delta_min_size bytes, size / 2 - 20 is
    // at least 5 and does not wrap.
    if (t->delta_base) {
        bound = t->delta_size;
        reference_depth = target->depth;
    } else {
        bound = t->size / 2 - 20;
        reference_depth = 1;
    }
    // Scales the bound by the levels left below the base. With max_depth 50 and a target of 1000
    // bytes, a base at depth 0 may use 480 bytes, one at depth 25 only 240. Against a held delta
    // of 300 bytes at depth 11, a base at depth 0 may use 300 * 50 / 40 = 375: a larger delta is
    // accepted for a shorter chain.
    bound = bound * static_cast<uint64_t>(max_depth - source->depth) /
            static_cast<uint64_t>(max_depth + 1 - reference_depth);
    // Rounding down can leave nothing: a bound of 5 with one level of 50 left gives 5 * 1 / 50 =
    // 0.
    if (!bound)
        return 0;
    // The growth in size serves as an estimate of what the delta must carry. Like the size ratio
    // test after it, this uses only the entries, so a hopeless pair is dropped before either
    // object is read.
    if (t->size > c->size && t->size - c->size >= bound)
        return 0;
    if (t->size < c->size / 32)
        return 0;

    load_data(shared, target, memory);
    load_data(shared, source, memory);
    // The index stays in the source's slot and serves every later target that tries this base,
    // until the slot is freed.
    if (!source->index) {
        source->index = delta_build_index(source->data, static_cast<size_t>(c->size));
        if (!source->index) {
            // Running out of memory here costs only this base, not the search. The counter is
            // shared so that just the first failure among all threads prints a warning.
            thr_lock_take(&shared->cache_lock);
            int first = !shared->index_failures++;
            thr_lock_release(&shared->cache_lock);
            if (first)
                report_warning("cannot index object %s for the delta search: out of memory",
                               hex_from_content_id(c->idx.id));
            return 0;
        }
        *memory += delta_index_size(source->index);
    }

    size_t delta_size = 0;
    void *delta = delta_encode(source->index, target->data, static_cast<size_t>(t->size),
                               &delta_size, static_cast<size_t>(bound));
    if (!delta)
        return 0;
    // At equal size only a shallower chain is worth a change: a delta held at depth 3 is replaced
    // from a base at depth 1 (new depth 2), but not from one at depth 2.
    if (t->delta_base && delta_size == t->delta_size && source->depth + 1 >= target->depth) {
        free(delta);
        return 0;
    }

    // The target's earlier cached delta leaves the total first, so that it does not count against
    // its own replacement. This needs the old t->delta_size, which is overwritten only further
    // down.
    thr_lock_take(&shared->cache_lock);
    if (t->cached_delta)
        shared->cache_total -= t->delta_size;
    // A limit of 0 means no limit. Within it, a delta is kept when it is below the threshold, or
    // when it is small beside the objects it spares from being read again: for a target and a base
    // of 8 MiB each, 4 + 8 = 12, so a delta under 12 KiB is kept.
    bool keep = !(s.delta_cache_limit && shared->cache_total + delta_size > s.delta_cache_limit) &&
                (delta_size < s.delta_cache_threshold ||
                 (t->size >> 21) + (c->size >> 20) > (delta_size >> 10));
    // The room is claimed under the same lock as the check, or two threads could both fit into the
    // last free bytes. The buffers are handled after the lock, since only this thread works on t.
    if (keep)
        shared->cache_total += delta_size;
    thr_lock_release(&shared->cache_lock);
    free(t->cached_delta);
    t->cached_delta = nullptr;
    // Trims the buffer to the delta's length, asking for at least one byte so that a resize to 0
    // never happens.
    if (keep)
        t->cached_delta = mem_resize(delta, delta_size ? delta_size : 1);
    else
        free(delta);
    // Base and size are recorded even when the delta's bytes were dropped, so cached_delta may be
    // null for an entry with a base.
    t->delta_base = c;
    t->delta_size = delta_size;
    target->depth = source->depth + 1;
    return 1;
}

// The window over the entries [begin, end) of the sorted list.
void search_range(search_shared *shared, size_t begin, size_t end)
{
    // The window is a ring. current is the slot of the object being searched, and the candidates
    // slots behind it hold the earlier objects, nearest first going backwards.
    packgen_run *run = shared->run;
    const packgen_settings &s = run->settings;
    // One slot for the target besides the window's candidates.
    size_t slot_count = static_cast<size_t>(s.window) + 1;
    std::vector<window_slot> window(slot_count, window_slot{});
    size_t current = 0, candidates = 0;
    uint64_t memory = 0;

    for (size_t next = begin; next < end; next++) {
        packgen_entry *t = shared->list[next];
        // Preferred bases enter the window but are not targets; packgen_search_deltas checks the
        // final count against its own number of targets.
        if (!t->preferred_base) {
            thr_lock_take(&shared->progress_lock);
            shared->processed++;
            progress_show(run->progress, shared->processed);
            thr_lock_release(&shared->progress_lock);
        }
        window_slot *target = &window[current];
        // In a full ring this slot holds the oldest object, which drops out here.
        memory -= free_slot(target);
        target->entry = t;

        if (s.window_memory) {
            // Drops the oldest candidates first but always leaves one, even above the limit. With
            // 11 slots, current 2 and 10 candidates, the tail is (2 + 11 - 10) % 11 = 3, the slot
            // after current.
            while (memory > s.window_memory && candidates > 1) {
                size_t tail = (current + slot_count - candidates) % slot_count;
                memory -= free_slot(&window[tail]);
                candidates--;
            }
        }

        // Reused deltas that hang below this object get deeper along with it, so their levels are
        // reserved: depth 50 with a chain of 3 below leaves 47. If nothing is left, the object
        // stays whole but still becomes a candidate.
        int max_depth = s.depth;
        if (t->delta_child)
            max_depth -= packgen_max_child_depth(t, 0);
        if (!t->preferred_base && max_depth > 0) {
            size_t best = current;
            for (size_t back = 1; back <= candidates; back++) {
                size_t at = (current + slot_count - back) % slot_count;
                window_slot *source = &window[at];
                // The list is sorted by type, so once one candidate differs, those further back
                // differ too.
                if (!source->entry || source->entry->type != t->type)
                    break;
                if (try_delta(shared, target, source, max_depth, &memory))
                    best = at;
            }
            // Done after all bases were tried, so that a delta replaced by a better one is never
            // compressed. delta_size keeps the raw length.
            if (t->cached_delta && !s.to_stdout) {
                t->compressed_delta_size =
                    packgen_deflate_buffer(&t->cached_delta, t->delta_size, s.level);
                thr_lock_take(&shared->cache_lock);
                shared->cache_total += t->compressed_delta_size;
                shared->cache_total -= t->delta_size;
                thr_lock_release(&shared->cache_lock);
            }
            if (t->delta_base) {
                // At the greatest depth the object is no base for others:
                // the next object takes its slot.
                if (target->depth >= max_depth)
                    continue;
                // Moves the chosen base to the newest position, so that it stays longest in the
                // window and is tried first by the next object. With current 5 and best 3, slot 4
                // goes to 3, the target to 4 and the base to 5. Slots are moved whole, so each
                // buffer keeps one owner.
                window_slot moved = window[best];
                for (size_t at = best; at != current;) {
                    size_t following = (at + 1) % slot_count;
                    window[at] = window[following];
                    at = following;
                }
                window[current] = moved;
            }
        }
        current = (current + 1) % slot_count;
        if (candidates < slot_count - 1)
            candidates++;
    }
    for (window_slot &slot : window)
        free_slot(&slot);
}

void search_segment(search_shared *shared, size_t segment)
{
    search_range(shared, shared->segments[segment], shared->segments[segment + 1]);
}

// next_segment, segments_left and working are read and written under the shared progress_lock,
// data_ready under the worker's own mutex; alive is used by run_workers alone.
struct search_worker {
    thread_record thread;
    search_shared *shared;
    size_t next_segment;
    size_t segments_left;  // not taken yet
    int working;
    int data_ready;
    int alive;
    thr_mutex mutex;
    cond_var cond;
};

// Searches its segments one by one. When none are left it reports itself idle, wakes run_workers
// and sleeps until data_ready is set; waking up with still no segments is the order to end.
void *worker_main(void *argument)
{
    auto *worker = static_cast<search_worker *>(argument);
    search_shared *shared = worker->shared;
    for (;;) {
        thr_lock_take(&shared->progress_lock);
        if (!worker->segments_left) {
            worker->working = 0;
            cond_wake_one(&shared->progress_cond);
            thr_lock_release(&shared->progress_lock);

            thr_lock_take(&worker->mutex);
            // The flag is tested in a loop because a condition can wake without cause, and because
            // run_workers may have set it before the wait began.
            while (!worker->data_ready)
                cond_wait_on(&worker->cond, &worker->mutex);
            worker->data_ready = 0;
            thr_lock_release(&worker->mutex);

            thr_lock_take(&shared->progress_lock);
            // Other workers take at most half of a run and leave at least one segment, so 0 here
            // can only mean that run_workers had nothing to give.
            bool finished = !worker->segments_left;
            thr_lock_release(&shared->progress_lock);
            if (finished)
                return nullptr;
            continue;
        }
        // The owner takes from the front while run_workers gives away from the end, both under
        // progress_lock, so no segment is searched twice.
        size_t segment = worker->next_segment++;
        worker->segments_left--;
        thr_lock_release(&shared->progress_lock);
        search_segment(shared, segment);
    }
}

void run_workers(search_shared *shared, size_t thread_count)
{
    size_t segment_count = shared->segments.size() - 1;
    std::vector<search_worker> workers(thread_count);
    size_t given = 0;
    for (size_t i = 0; i < thread_count; i++) {
        search_worker &worker = workers[i];
        // Deals out neighbouring segments as evenly as possible: 10 segments for 4 threads give 2,
        // 2, 3 and 3. The caller never asks for more threads than segments, so each starts with at
        // least one.
        size_t share = (segment_count - given) / (thread_count - i);
        worker.shared = shared;
        worker.next_segment = given;
        worker.segments_left = share;
        worker.working = 1;
        given += share;
    }
    for (search_worker &worker : workers) {
        if (thr_lock_setup(&worker.mutex) || cond_setup(&worker.cond, nullptr))
            fatal_exit("cannot set up the locks of a delta search thread");
        int error = thr_launch(&worker.thread, nullptr, worker_main, &worker);
        if (error)
            fatal_exit("cannot start a delta search thread: %s", strerror(error));
        worker.alive = 1;
    }

    size_t active = thread_count;
    thr_lock_take(&shared->progress_lock);
    while (active) {
        search_worker *idle = nullptr;
        for (search_worker &worker : workers)
            if (worker.alive && !worker.working) {
                idle = &worker;
                break;
            }
        if (!idle) {
            cond_wait_on(&shared->progress_cond, &shared->progress_lock);
            continue;
        }
        // The worker with the most untaken segments gives some up. One with a single segment is
        // left alone, as half of 1 is nothing.
        search_worker *victim = nullptr;
        for (search_worker &worker : workers)
            if (worker.alive && worker.segments_left >= 2 &&
                (!victim || worker.segments_left > victim->segments_left))
                victim = &worker;
        size_t taken = 0;
        if (victim) {
            taken = victim->segments_left / 2;
            // The idle worker gets the end of the run: with next_segment 10 and 5 left, 2 are
            // taken, so it searches 13 and 14 and the victim keeps 10 to 12.
            idle->next_segment = victim->next_segment + victim->segments_left - taken;
            victim->segments_left -= taken;
        }
        idle->segments_left = taken;
        // Set before the lock is released, or the next scan could pick the same worker again.
        idle->working = 1;
        thr_lock_release(&shared->progress_lock);

        thr_lock_take(&idle->mutex);
        idle->data_ready = 1;
        cond_wake_one(&idle->cond);
        thr_lock_release(&idle->mutex);
        // The thread must have ended before its mutex and condition go. It is waited for without
        // progress_lock, which it still takes once on its way out.
        if (!taken) {
            thr_wait_end(&idle->thread, nullptr);
            cond_teardown(&idle->cond);
            thr_lock_teardown(&idle->mutex);
            idle->alive = 0;
            active--;
        }
        thr_lock_take(&shared->progress_lock);
    }
    thr_lock_release(&shared->progress_lock);
}

} // namespace

// Gives at most about 256 segments, but none planned smaller than 16 windows, since each segment
// starts with an empty window and its first objects find few bases. For a window of 10 the minimum
// is 176, so 20000 entries (share 79) get 176.
size_t packgen_segment_size(size_t count, int window)
{
    size_t minimum = 16 * (static_cast<size_t>(window) + 1);
    size_t share = (count + 255) / 256;
    return share > minimum ? share : minimum;
}

// size must be at least 1, because the entry before each cut is looked at. The last segment may be
// shorter than size, or longer when a run of one name reaches the end.
std::vector<size_t> packgen_cut_segments(packgen_entry *const *list, size_t count, size_t size)
{
    std::vector<size_t> starts{0};
    size_t at = 0;
    while (count - at > size) {
        size_t cut = at + size;
        while (cut < count && list[cut]->name_hash &&
               list[cut]->name_hash == list[cut - 1]->name_hash)
            cut++;
        // The run goes on to the end of the list; a cut here would add an empty segment.
        if (cut >= count)
            break;
        starts.push_back(cut);
        at = cut;
    }
    starts.push_back(count);
    return starts;
}

// Walks children and their siblings recursively. An entry without children returns depth itself;
// one with a child and a grandchild, counted from 0, returns 2.
int packgen_max_child_depth(const packgen_entry *entry, int depth)
{
    int deepest = depth;
    for (const packgen_entry *child = entry->delta_child; child; child = child->delta_sibling) {
        int below = packgen_max_child_depth(child, depth + 1);
        if (below > deepest)
            deepest = below;
    }
    return deepest;
}

namespace {

// The entries the search may use: objects that are not reused deltas,
// not too small and not large blobs (never read whole to be compared),
// and the preferred bases of a pack for a receiver that has them. With
// honour_paths, also none whose path forbids deltas.
std::vector<packgen_entry *> search_candidates(packgen_run *run, bool honour_paths)
{
    const packgen_settings &s = run->settings;
    std::vector<packgen_entry *> list;
    for (packgen_entry &entry : run->entries) {
        if (entry.type == pack_type_offset_delta || entry.type == pack_type_ref_delta)
            continue;
        if (entry.size < packgen_delta_min_size || (honour_paths && entry.no_delta))
            continue;
        if (entry.type == obj_type_blob && entry.size >= odb_large_blob_size)
            continue;
        // A base outside the pack serves only a receiver that has it.
        if (entry.preferred_base && (!s.to_stdout || entry.type < 0))
            continue;
        // The list points into run->entries, so no entry may be added while it is in use. A target
        // of unknown type gets through here and is refused by packgen_search_deltas.
        list.push_back(&entry);
    }
    return list;
}

// Whether no candidate can serve any target of the list: all of them lie
// in one pack, where the targets are stored whole, and try_delta keeps
// such a target as it is stored.
bool search_is_futile(const packgen_run *run, const std::vector<packgen_entry *> &list)
{
    if (!run->settings.reuse_delta || list.empty() || !list.front()->source_pack)
        return false;
    const pack_handle *pack = list.front()->source_pack;
    for (const packgen_entry *entry : list) {
        if (entry->source_pack != pack || entry->type < 0)
            return false;
        // A target stored as a delta is not held back by the same-pack rule of try_delta and could
        // find a new base. How a preferred base is stored does not matter, as it is never a
        // target.
        if (!entry->preferred_base && (entry->source_type == pack_type_offset_delta ||
                                       entry->source_type == pack_type_ref_delta))
            return false;
    }
    return true;
}

} // namespace

void packgen_search_deltas(packgen_run *run)
{
    const packgen_settings &s = run->settings;
    if (run->entries.empty() || !s.window || !s.depth)
        return;

    // Leaving objects out never lets others gain a delta: when the search
    // can find nothing, the paths' settings need not be read either.
    std::vector<packgen_entry *> list = search_candidates(run, false);
    bool futile = search_is_futile(run, list);
    if (!futile) {
        packgen_apply_path_settings(run);
        list = search_candidates(run, true);
    }
    uint32_t targets = 0;
    for (const packgen_entry *entry : list) {
        if (entry->preferred_base)
            continue;
        if (entry->type < 0)
            fatal_exit("unable to get the type of object %s", hex_from_content_id(entry->idx.id));
        targets++;
    }
    if (!targets || list.size() < 2)
        return;
    if (futile) {
        if (s.progress) {
            run->progress = progress_start("Compressing objects", targets);
            progress_show(run->progress, targets);
            progress_stop(&run->progress);
        }
        return;
    }

    if (s.progress)
        run->progress = progress_start("Compressing objects", targets);
    // Only the pointers are sorted; the entries stay where they are. This must come before the
    // cut, which looks for equal name hashes in neighbouring entries.
    compat_sort(list.data(), list.size(), sizeof(packgen_entry *), packgen_cmp_delta_order);

    search_shared shared{};
    shared.run = run;
    shared.list = list.data();
    shared.segments =
        packgen_cut_segments(list.data(), list.size(), packgen_segment_size(list.size(), s.window));
    if (thr_lock_setup(&shared.read_lock) || thr_lock_setup(&shared.cache_lock) ||
        thr_lock_setup(&shared.progress_lock) || cond_setup(&shared.progress_cond, nullptr))
        fatal_exit("cannot set up the locks of the delta search");

    size_t threads = packgen_thread_count(s);
    size_t segment_count = shared.segments.size() - 1;
    // A thread beyond the number of segments would start with nothing to do.
    if (threads > segment_count)
        threads = segment_count;
    if (threads <= 1) {
        for (size_t segment = 0; segment < segment_count; segment++)
            search_segment(&shared, segment);
    } else {
        // When the pack goes to standard output, progress must be above 1 for this line to appear;
        // otherwise 1 is enough.
        if (s.progress > s.to_stdout)
            con_print_stream(stderr, "Delta compression using up to %zu threads.\n", threads);
        run_workers(&shared, threads);
    }

    cond_teardown(&shared.progress_cond);
    thr_lock_teardown(&shared.progress_lock);
    thr_lock_teardown(&shared.cache_lock);
    thr_lock_teardown(&shared.read_lock);
    progress_stop(&run->progress);
    // Each target is counted once as it enters a window, so a difference means that the segments
    // did not cover the list exactly.
    if (shared.processed != targets)
        fatal_exit("inconsistent delta count: %u objects searched, %u expected", shared.processed,
                   targets);
}
