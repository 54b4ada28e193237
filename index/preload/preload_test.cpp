// Preload threads: how many, and which entries they mark up to date.
#include <gtest/gtest.h>

#include <string>
#include <utime.h>

#include "base/config/settings.h"
#include "index/entry/entry_status.h"
#include "index/file/staging_index.h"
#include "index/preload/preload.h"
#include "index/worktree/worktree_test_support.h"

namespace {

// The cases sit on both sides of the limits: 999 is the last count without threads, 10499 / 500
// gives exactly 20, and 100000 / 500 would give 200 but is capped.
TEST(Preload, OneThreadPer500EntriesFromTwoToTwenty)
{
    const struct {
        unsigned entries;
        int threads;
    } cases[] = {{0, 0}, {999, 0}, {1000, 2}, {1499, 2}, {5000, 10}, {10499, 20}, {100000, 20}};
    for (const auto &c : cases)
        EXPECT_EQ(preload_thread_count(c.entries), c.threads) << c.entries;
}

// 1200 entries make two slices of 600, so both altered entries (positions 10 and 20) lie in the
// first slice.
TEST(Preload, MarksUnchangedEntriesButNotRacyOrChangedOnes)
{
    worktree_test::scratch_worktree tree;
    int saved = preload_threads_on;
    preload_threads_on = 1;
    staging_index *index = &default_staging_index;
    constexpr int count = 1200;
    for (int i = 0; i < count; i++) {
        std::string path = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
        tree.file(path, "x");
        // A time of 1000 is well before the index timestamp of 2000 set below, so these entries
        // are not racy.
        struct utimbuf times = {1000, 1000};
        ASSERT_EQ(utime(tree.dir.at(path).c_str(), &times), 0);
        staged_entry *entry = tree.stage(path);
        file_status st{};
        ASSERT_EQ(win_stat_nofollow(path.c_str(), &st), 0);
        idx_entry_take_stat(entry, st);
        // Cleared so that any mark found later was set by the preload threads.
        entry->flags &= ~idx_flag_uptodate;
    }
    index->timestamp_seconds = 2000;
    // One changed file, one rewritten in the second the index was written.
    staged_entry *changed = index->entries[10];
    // The content grows from one byte to two, so the size alone gives the change away.
    tree.file(changed->path, "xy");
    staged_entry *racy = index->entries[20];
    struct utimbuf late = {2000, 2000};
    ASSERT_EQ(utime(racy->path, &late), 0);
    // File and entry now agree on the time 2000, so it is the racy rule, not a difference in time,
    // that must withhold the mark.
    racy->mtime_seconds = 2000;

    preload_run_threads(index, nullptr);
    preload_threads_on = saved;
    int marked = 0;
    for (uint32_t i = 0; i < index->count; i++)
        marked += (index->entries[i]->flags & idx_flag_uptodate) != 0;
    EXPECT_EQ(marked, count - 2);
    EXPECT_FALSE(changed->flags & idx_flag_uptodate);
    EXPECT_FALSE(racy->flags & idx_flag_uptodate);
}

} // namespace
