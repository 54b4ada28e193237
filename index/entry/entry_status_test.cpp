// Entry checks against working-tree files, refreshing and staging.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <utime.h>
#include <vector>

#include "base/config/settings.h"
#include "base/testing/file_text.h"
#include "index/entry/entry_refresh.h"
#include "index/entry/entry_stage.h"
#include "index/entry/entry_status.h"
#include "index/file/staging_index.h"
#include "index/hooks/index_hooks.h"
#include "index/worktree/worktree_test_support.h"
#include "objects/hash/content_id.h"

namespace {

// A setting changed for the length of a scope.
struct scoped_setting {
    // Points at the live setting, so the value of a scope is seen by whatever code the test calls
    // within it.
    int *setting;
    int saved;
    // The old value is saved before the new one is written, because the member initializers run
    // ahead of the body.
    scoped_setting(int *s, int value) : setting(s), saved(*s) { *s = value; }
    // Restores the setting on any exit from the scope, a failed ASSERT that returns early
    // included. Nested scopes on one setting unwind in reverse order, so each restores the value
    // it found.
    ~scoped_setting() { *setting = saved; }
};

// A malformed hex string is recorded as a test failure, but the test goes on with whatever the id
// then holds.
content_id id_of(const char *hex)
{
    content_id id;
    EXPECT_EQ(hex_to_content_id(hex, id.hash), 0);
    return id;
}

// Ids of blobs, from sha1sum over "blob <size>\0<content>".
const char abc_blob[] = "f2ba8f84ab5c1bce84a7b441cb1959cfc7093b7f";      // "abc"
const char empty_blob[] = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";    // ""

// Builds an entry that stays outside any index, so the test frees it itself. The id is not filled
// in: callers set it before a check that may look at it, such as one on an entry of size 0.
staged_entry *entry_for(const char *path, uint32_t mode, const file_status &st)
{
    staged_entry *entry = idx_entry_alloc(strlen(path));
    strcpy(entry->path, path);
    entry->flags = idx_make_flags(strlen(path), 0);
    // Set by hand because idx_entry_take_stat leaves the mode alone.
    entry->mode = mode;
    idx_entry_take_stat(entry, st);
    // Taking the stat data of a regular file also sets the up-to-date mark; it is cleared so that
    // the entry starts out unverified.
    entry->flags &= ~idx_flag_uptodate;
    return entry;
}

// The values differ from field to field (times 1000 and 1001, owner 5, group 6), so that comparing
// the wrong pair of fields would show as a change.
file_status regular_status()
{
    file_status st{};
    st.mode = 0100644;
    st.size = 3;
    st.modification_time = 1000;
    st.change_time = 1001;
    st.inode = 77;
    st.uid = 5;
    st.gid = 6;
    return st;
}

// Each case records one status in an entry, alters a single field of a copy and expects just the
// bit for that field. No file is touched.
TEST(EntryStatus, StatChangesFromStatDataAlone)
{
    // The three settings are pinned because the expected bits depend on them: with ctime_compared
    // at 0, for instance, the case that raises the change time must give 0.
    scoped_setting exec(&exec_bit_trusted, 1);
    scoped_setting links(&links_supported, 1);
    scoped_setting ctime(&ctime_compared, 0);
    struct change_case {
        const char *why;
        uint32_t mode;
        // A plain function pointer is enough, since the lambdas in the table capture nothing.
        void (*change)(file_status &);
        unsigned expected;
    };
    const change_case cases[] = {
        {"nothing", 0100644, [](file_status &) {}, 0},
        {"mtime", 0100644, [](file_status &st) { st.modification_time++; }, idx_changed_mtime},
        {"ctime not compared", 0100644, [](file_status &st) { st.change_time++; }, 0},
        {"owner", 0100644, [](file_status &st) { st.gid++; }, idx_changed_owner},
        {"inode", 0100644, [](file_status &st) { st.inode++; }, idx_changed_inode},
        {"size", 0100644, [](file_status &st) { st.size++; }, idx_changed_data},
        {"executable bit", 0100644, [](file_status &st) { st.mode |= 0100; }, idx_changed_mode},
        {"now a link", 0100644, [](file_status &st) { st.mode = 0120644; }, idx_changed_type},
        {"device never compared", 0100644, [](file_status &st) { st.device++; }, 0},
        {"a link still a link", 0120000, [](file_status &) {}, 0},
        {"a file where the link was", 0120000, [](file_status &st) { st.mode = 0100644; },
         idx_changed_type},
    };
    for (const change_case &c : cases) {
        file_status st = regular_status();
        // An entry for a link must also be recorded from a link's status; otherwise the case "a
        // link still a link" would begin with a changed type.
        if (c.mode == 0120000)
            st.mode = 0120644;
        staged_entry *entry = entry_for("f", c.mode, st);
        entry->id = id_of(abc_blob);
        file_status now = st;
        // Only the copy is altered. The entry keeps the data of st, so the check compares before
        // with after.
        c.change(now);
        EXPECT_EQ(idx_entry_stat_changes(entry, now), c.expected) << c.why;
        free(entry);
    }

    // Settings: untrusted executable bits, links stood in for by files,
    // change times compared.
    file_status st = regular_status();
    staged_entry *entry = entry_for("f", 0100644, st);
    entry->id = id_of(abc_blob);
    file_status now = st;
    now.mode |= 0100;
    {
        // The file gained an executable bit, which gave idx_changed_mode in the table; with the
        // bit untrusted the same difference gives 0.
        scoped_setting untrusted(&exec_bit_trusted, 0);
        EXPECT_EQ(idx_entry_stat_changes(entry, now), 0u);
    }
    // Starts again from the recorded status, so that the executable bit set above cannot add a
    // second change bit.
    now = st;
    now.change_time++;
    {
        scoped_setting compared(&ctime_compared, 1);
        EXPECT_EQ(idx_entry_stat_changes(entry, now), idx_changed_ctime);
    }
    // The entry now claims a link while st describes a regular file. With links supported, that
    // pair gave idx_changed_type in the table.
    entry->mode = 0120000;
    {
        scoped_setting no_links(&links_supported, 0);
        EXPECT_EQ(idx_entry_stat_changes(entry, st), 0u);
    }
    entry->mode = 0100644;

    // Size 0 is kept only by the empty blob; a removed entry has changed.
    st.size = 0;
    // Recorded from the very status it is checked against, so no stat field differs and the id
    // alone decides between changed and unchanged.
    staged_entry *zero = entry_for("z", 0100644, st);
    zero->id = id_of(abc_blob);
    EXPECT_EQ(idx_entry_stat_changes(zero, st), idx_changed_data);
    zero->id = id_of(empty_blob);
    EXPECT_EQ(idx_entry_stat_changes(zero, st), 0u);
    // This entry just compared as unchanged, which shows that the removed mark overrides matching
    // stat data.
    zero->flags |= idx_flag_removed;
    EXPECT_EQ(idx_entry_stat_changes(zero, st), idx_changed_everything);
    free(zero);
    free(entry);
}

struct EntryWorktree : ::testing::Test {
    worktree_test::scratch_worktree tree;
    staging_index *index = &default_staging_index;

    void SetUp() override { index_install_hooks(); }

    file_status lstat_of(const char *path)
    {
        file_status st{};
        EXPECT_EQ(win_stat_nofollow(path, &st), 0) << path;
        return st;
    }
    // Sets access and modification time to the same whole second. A failed ASSERT here leaves just
    // this helper; the calling test continues.
    void set_mtime(const char *path, int64_t seconds)
    {
        struct utimbuf times = {static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
        ASSERT_EQ(utime(path, &times), 0);
    }
    // A staged entry for the file as it is now.
    staged_entry *stage_file(const char *path, const char *hex)
    {
        // Takes a snapshot, so the file needs its content and its time set before the call. The id
        // comes from the caller and is not computed: it has to match the content if the entry is
        // to count as clean.
        staged_entry *entry = tree.stage(path);
        idx_entry_take_stat(entry, lstat_of(path));
        entry->flags &= ~idx_flag_uptodate;
        entry->id = id_of(hex);
        return entry;
    }
};

// The file time and the index time are both 5000 at first, so a later write within that second
// could not be seen in the stat data.
TEST_F(EntryWorktree, ARacilyCleanEntryIsComparedByContent)
{
    tree.file("f", "abc");
    set_mtime("f", 5000);
    staged_entry *entry = stage_file("f", abc_blob);
    // The index was written in the same second as the file.
    index->timestamp_seconds = 5000;
    file_status st = lstat_of("f");
    // With this option the entry counts as changed without reading the file, although "abc" still
    // matches; the next check, without it, reads the file and answers 0.
    EXPECT_EQ(idx_entry_check_stat(index, entry, st, idx_check_racy_is_dirty), idx_changed_data);
    EXPECT_EQ(idx_entry_check_stat(index, entry, st, 0), 0u);
    tree.file("f", "xyz");
    // The new content has the same three bytes of length. Putting the time back to 5000 hides the
    // rewrite from the size and time comparison, so only the content can reveal it.
    set_mtime("f", 5000);
    EXPECT_EQ(idx_entry_check_stat(index, entry, lstat_of("f"), 0), idx_changed_data);
    // A later index write makes the same stat data trustworthy.
    index->timestamp_seconds = 5001;
    // The file still holds "xyz", yet the answer is 0: 5000 lies before 5001, so the stat data is
    // believed and the content is not read.
    EXPECT_EQ(idx_entry_check_stat(index, entry, lstat_of("f"), 0), 0u);
}

TEST_F(EntryWorktree, RefreshCopiesUnchangedAndReportsChangedOrMissing)
{
    tree.file("same", "abc");
    tree.file("changed", "abc");
    tree.directory("real");
    tree.file("real/inside", "abc");
    set_mtime("same", 4000);
    set_mtime("changed", 4000);
    staged_entry *same = stage_file("same", abc_blob);
    staged_entry *changed = stage_file("changed", abc_blob);
    staged_entry *missing = tree.stage("missing");
    // Staged while "alias" does not exist yet; the link made next would lead to a real file,
    // real/inside.
    staged_entry *behind = tree.stage("alias/inside");
    tree.symlink("real", "alias");
    // Later than the times 4000 and 4100 used here, so no entry is treated as racily clean.
    index->timestamp_seconds = 9000;

    set_mtime("same", 4100); // new stat data, same content
    // "abd" is as long as "abc": the size agrees, and the new time merely prompts the content
    // comparison that finds the change.
    tree.file("changed", "abd");
    set_mtime("changed", 4100);

    int error = 0;
    // The time moved from 4000 to 4100 but the content is the same, so a new entry with fresh stat
    // data comes back and the old one is left in place.
    staged_entry *copy = idx_refresh_entry(index, same, 0, &error);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, same);
    EXPECT_EQ(copy->mtime_seconds, 4100u);
    // The copy already agrees with the file, so it is returned itself and nothing new is
    // allocated.
    EXPECT_EQ(idx_refresh_entry(index, copy, 0, &error), copy);
    // The copy was never put into the index, so the test has to free it.
    free(copy);
    EXPECT_EQ(idx_refresh_entry(index, changed, 0, &error), nullptr);
    EXPECT_EQ(error, EINVAL);
    EXPECT_EQ(idx_refresh_entry(index, missing, 0, &error), nullptr);
    EXPECT_EQ(error, ENOENT);
    // Nothing is read through a symbolic link: the path counts as missing.
    EXPECT_EQ(idx_refresh_entry(index, behind, 0, &error), nullptr);
    EXPECT_EQ(error, ENOENT);
}

TEST_F(EntryWorktree, RefreshAllReportsInItsForms)
{
    tree.file("a", "abc");
    tree.file("b", "abc");
    set_mtime("a", 4000);
    set_mtime("b", 4000);
    stage_file("a", abc_blob);
    stage_file("b", abc_blob);
    // Built by hand to get stage 2, which makes "c" an unmerged path.
    staged_entry *conflict = idx_entry_alloc(1);
    strcpy(conflict->path, "c");
    conflict->flags = idx_make_flags(1, 2);
    conflict->mode = 0100644;
    tree.staged.push_back(conflict);
    ASSERT_EQ(idx_insert_entry(index, conflict, idx_insert_may_add), 0);
    index->timestamp_seconds = 9000;
    // Four bytes instead of three, so "b" differs by its size, while "a" stays clean and must not
    // appear in any report.
    tree.file("b", "abcd");
    tree.stage("gone");

    struct report_case {
        int options;
        const char *header;
        const char *expected;
        int result;
    };
    // The quiet form drops the lines of "b" and "gone" but keeps the merge line, and still returns
    // 1. With missing and unmerged paths excused, "b" alone is enough for a result of 1.
    const report_case cases[] = {
        {0, nullptr, "b: needs update\nc: needs merge\ngone: needs update\n", 1},
        {idx_refresh_all_quiet, nullptr, "c: needs merge\n", 1},
        {idx_refresh_all_ignore_missing | idx_refresh_all_unmerged_ok, nullptr,
         "b: needs update\n", 1},
        {idx_refresh_all_short, "Unstaged changes:",
         "Unstaged changes:\nb: modified\nc: unmerged\ngone: modified\n", 1},
    };
    // The cases share one index, so they also show that a refresh settles nothing for a changed,
    // unmerged or missing path: each run finds them again.
    for (const report_case &c : cases) {
        testing::internal::CaptureStdout();
        int result = idx_refresh_all(index, c.options, nullptr, nullptr, c.header);
            EXPECT_EQ(test_support::captured_stdout(), c.expected) << c.options;
        EXPECT_EQ(result, c.result) << c.options;
    }
    // Only the paths the patterns name.
    const char *patterns[] = {"a", nullptr};
    // "a" is clean and the other paths are not named by the pattern, so the result is 0 and
    // nothing is printed.
    testing::internal::CaptureStdout();
    EXPECT_EQ(idx_refresh_all(index, idx_refresh_all_unmerged_ok, patterns, nullptr, nullptr), 0);
    EXPECT_EQ(test_support::captured_stdout(), "");
}

TEST_F(EntryWorktree, StagingKeepsModesTheFileSystemCannotTell)
{
    tree.file("tool", "abc");
    tree.file("link", "target");
    staged_entry *tool = stage_file("tool", abc_blob);
    // The entry says executable while the file on disk is not, so the source of the resulting mode
    // can be told apart.
    tool->mode = 0100755;
    staged_entry *link = tree.stage("link", 0120000);
    scoped_setting untrusted(&exec_bit_trusted, 0);
    scoped_setting no_links(&links_supported, 0);
    EXPECT_EQ(idx_mode_for_file(tool, lstat_of("tool")), 0100755u);
    EXPECT_EQ(idx_mode_for_file(link, lstat_of("link")), 0120000u);
    // Without an earlier entry there is no executable bit to keep, so the result is the plain file
    // mode.
    EXPECT_EQ(idx_mode_for_file(nullptr, lstat_of("tool")), 0100644u);
    {
        scoped_setting trusted(&exec_bit_trusted, 1);
        // Once the bit is trusted the file decides, and the 0100755 of the entry is lost.
        EXPECT_EQ(idx_mode_for_file(tool, lstat_of("tool")), 0100644u);
    }
}

TEST_F(EntryWorktree, StagingAnUnchangedFileWritesNothing)
{
    tree.file("f", "abc");
    set_mtime("f", 4000);
    // Later than the file time 4000, so the second staging can rely on the stat data.
    index->timestamp_seconds = 9000;
    ASSERT_EQ(idx_stage_worktree_path(index, "f", 0), 0);
    namespace fs = std::filesystem;
    // Counts the regular files below the object directory, which makes a written object visible as
    // a higher count.
    auto objects = [&] {
        size_t count = 0;
        for (auto &item : fs::recursive_directory_iterator(tree.dir.at(".vok/objects")))
            count += item.is_regular_file();
        return count;
    };
    EXPECT_EQ(objects(), 1u);
    staged_entry *entry = idx_find_entry(index, "f", 1, 0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(hex_from_content_id(entry->id), std::string(abc_blob));
    // Deletes the stored blob. Had it stayed, the count of 1 could not tell an object written
    // again from one left alone; now any write would raise the count from 0.
    for (const auto &item : fs::recursive_directory_iterator(tree.dir.at(".vok/objects")))
        if (item.is_regular_file())
            fs::remove(item.path());
    testing::internal::CaptureStdout();
    ASSERT_EQ(idx_stage_worktree_path(index, "f", idx_stage_verbose), 0);
    EXPECT_EQ(test_support::captured_stdout(), "");
    EXPECT_EQ(objects(), 0u);
    // The same pointer comes back, so the entry was not even replaced by an equal one.
    EXPECT_EQ(idx_find_entry(index, "f", 1, 0), entry);
}

} // namespace
