// Index preload threads.
#include "index/preload/preload.h"

#include <cerrno>
#include <cstring>

#include "base/config/settings.h"
#include "base/report/report.h"
#include "index/entry/entry_status.h"
#include "index/file/staging_index.h"
#include "index/worktree/leading_path.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"

namespace {

constexpr unsigned entries_per_thread = 500;
constexpr int most_threads = 20;

// One thread's work order. The records live in an array on the stack of preload_run_threads, which
// joins the threads before it returns, so a slice outlives the thread that uses it.
struct preload_slice {
    thread_record thread;
    staging_index *index;
    const char *const *prefixes;
    unsigned first;
    unsigned count;
};

// Marks an entry only after every test has passed. Whatever is skipped merely stays unmarked and
// is left to the later refresh, so a doubtful case costs time but not correctness.
void *preload_slice_run(void *data)
{
    auto *slice = static_cast<preload_slice *>(data);
    // Each thread has its own cache, so the leading-path checks share no changing state.
    leading_path_cache cache{};
    staged_entry **entries = slice->index->entries + slice->first;
    for (unsigned i = 0; i < slice->count; i++) {
        staged_entry *entry = entries[i];
        if (idx_entry_stage(entry) || (entry->mode & tree_mode_type_mask) == tree_mode_nested ||
            (entry->flags & idx_flag_uptodate))
            continue;
        if (!idx_entry_in_prefixes(entry, slice->prefixes))
            continue;
        // Behind a symlinked directory, the stat below would describe a file other than the
        // tracked one.
        if (wt_path_crosses_symlink_in(&cache, entry->path, idx_entry_path_length(entry)))
            continue;
        file_status st;
        if (win_stat_nofollow(entry->path, &st))
            continue;
        // The flag makes a racy entry count as changed, since equal stat data prove nothing for
        // it.
        if (idx_entry_check_stat(slice->index, entry, st, idx_check_racy_is_dirty))
            continue;
        entry->flags |= idx_flag_uptodate;
    }
    wt_leading_path_reset(&cache);
    return nullptr;
}

} // namespace

// The division rounds down: 999 entries give 1, which is below two and so becomes 0, while 1499
// give 2.
int preload_thread_count(unsigned count)
{
    unsigned threads = count / entries_per_thread;
    if (threads < 2)
        return 0;
    return threads > most_threads ? most_threads : static_cast<int>(threads);
}

void preload_run_threads(staging_index *index, const char *const *prefixes)
{
    if (!preload_threads_on)
        return;
    int threads = preload_thread_count(index->count);
    if (!threads)
        return;
    // Computed here once, so that no thread is the first to ask.
    idx_empty_blob_id();
    preload_slice slices[most_threads];
    // Rounded up so that the slices cover the remainder: 1001 entries on 2 threads give slices of
    // 501 and 500.
    unsigned per_thread = (index->count + threads - 1) / threads;
    for (int i = 0; i < threads; i++) {
        preload_slice *slice = &slices[i];
        slice->index = index;
        slice->prefixes = prefixes;
        slice->first = per_thread * static_cast<unsigned>(i);
        // The comparison keeps the unsigned subtraction from wrapping around.
        unsigned left = index->count > slice->first ? index->count - slice->first : 0;
        slice->count = left < per_thread ? left : per_thread;
        int failure = thr_launch(&slice->thread, nullptr, preload_slice_run, slice);
        if (failure)
            fatal_exit("unable to start a preload thread: %s", strerror(failure));
    }
    for (int i = 0; i < threads; i++) {
        int failure = thr_wait_end(&slices[i].thread, nullptr);
        if (failure)
            fatal_exit("unable to join a preload thread: %s", strerror(failure));
    }
}

int preload_load_index(staging_index *index, const char *const *prefixes)
{
    // The load must come first, because the number of threads and the slices are taken from
    // index->count.
    int count = idx_load(index);
    preload_run_threads(index, prefixes);
    return count;
}
