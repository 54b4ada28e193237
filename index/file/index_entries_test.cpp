// Searching, inserting, removing and renaming staging index entries, and
// the name hash.
#include <gtest/gtest.h>

#include <cstring>
#include <malloc.h>
#include <string>
#include <utility>
#include <vector>

#include "base/text/name_list.h"
#include "index/file/cached_tree.h"
#include "index/file/index_test_support.h"
#include "index/file/resolve_undo.h"
#include "index/file/staging_index.h"
#include "objects/hash/content_id.h"

using namespace index_test;

namespace {

using listing = std::vector<std::string>;

// The comparison gets each name together with flags that hold its length and stage, so the flags
// have to be made from the same text. The name decides first and the stage breaks ties. The sign
// gives the order, and 0 means the same path at the same stage.
TEST(IndexEntries, OrderOfNamesAndStages)
{
    // By bytes, then the shorter name, then the stage; '.' sorts before '/'.
    const char *sorted[] = {"a", "a.c", "a/b", "a0", "b"};
    for (size_t i = 0; i + 1 < sizeof sorted / sizeof *sorted; i++) {
        // The smaller name gets stage 3 and the larger one stage 0, so a comparison that looked at
        // the stage first would give the opposite sign. For "a.c" and "a/b" the bytes 0x2e and
        // 0x2f decide, although 3 is greater than 0.
        uint32_t f1 = idx_make_flags(strlen(sorted[i]), 3);
        uint32_t f2 = idx_make_flags(strlen(sorted[i + 1]), 0);
        EXPECT_LT(idx_cmp_name_flags(sorted[i], f1, sorted[i + 1], f2), 0) << sorted[i];
        EXPECT_GT(idx_cmp_name_flags(sorted[i + 1], f2, sorted[i], f1), 0) << sorted[i];
    }
    EXPECT_LT(idx_cmp_name_flags("a", idx_make_flags(1, 1), "a", idx_make_flags(1, 2)), 0);
    EXPECT_EQ(idx_cmp_name_flags("a", idx_make_flags(1, 2), "a", idx_make_flags(1, 2)), 0);

    // Paths of 4095 bytes or more stay apart when they differ late.
    std::string long1 = std::string(5000, 'x') + "1";
    std::string long2 = std::string(5000, 'x') + "2";
    // The length 5001 does not fit the name field, whose largest value is 4095, so both names end
    // up with equal flags. The comparison cannot rely on the field for the end of such a name:
    // stopping after 4095 bytes would call the two equal.
    uint32_t flags = idx_make_flags(long1.size(), 0);
    EXPECT_EQ(flags & idx_flag_name_mask, idx_flag_name_mask);
    EXPECT_LT(idx_cmp_name_flags(long1.c_str(), flags, long2.c_str(), flags), 0);
    scoped_index index;
    // The greater name goes in first. If the two were taken for one path, the second insertion
    // would replace the first and the count would stay at 1. Finding long2 at position 1 shows
    // that long1 was placed in front of it.
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry(long2), idx_insert_may_add), 0);
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry(long1), idx_insert_may_add), 0);
    EXPECT_EQ(index->count, 2u);
    EXPECT_EQ(idx_find_pos(index.get(), long2.c_str(), flags), 1);
}

TEST(IndexEntries, InsertKeepsOrderAndReplaces)
{
    scoped_index index;
    for (const char *path : {"m", "c", "x", "a"})
        ASSERT_EQ(idx_insert_entry(index.get(), make_entry(path), idx_insert_may_add), 0);
    EXPECT_EQ(index.listing(), (listing{"a:0", "c:0", "m:0", "x:0"}));
    EXPECT_TRUE(index->changed);
    EXPECT_EQ(idx_find_pos(index.get(), "m", idx_make_flags(1, 0)), 2);
    // A miss returns minus the insertion position minus one. "d" belongs at position 2, after "a"
    // and "c", so the result is -2 - 1 = -3. The extra one keeps a miss at position 0 apart from a
    // hit there.
    EXPECT_EQ(idx_find_pos(index.get(), "d", idx_make_flags(1, 0)), -3);

    // The same path and stage: the new entry takes the slot.
    staged_entry *old = index->entries[1];
    staged_entry *replacement = make_entry("c", 0, 9);
    // No option is needed here because the path and stage are already present. The index takes
    // over the pointer itself rather than a copy, which the next check relies on.
    ASSERT_EQ(idx_insert_entry(index.get(), replacement, 0), 0);
    EXPECT_EQ(index->entries[1], replacement);
    // The replaced entry is read after it has left the array, so this depends on its memory
    // staying allocated for now. The mark says that the name hash no longer offers it.
    EXPECT_TRUE(old->flags & idx_flag_unhashed);
    EXPECT_EQ(idx_name_hash_find(index.get(), "c", 1, 0), replacement);

    // Keeping the existing one (the refused entry is the index's to free).
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("c", 0, 10), idx_insert_keep_existing), 0);
    EXPECT_EQ(index->entries[1], replacement);

    // A new path needs the may-add option; an invalid one is refused.
    staged_entry *refused = make_entry("n");
    EXPECT_EQ(idx_insert_entry(index.get(), refused, 0), idx_insert_not_added);
    // A refused insertion leaves the entry with the caller, who has to free it. After a result of
    // 0 it belongs to the index, even if it was turned away in favour of the existing one.
    free(refused);
    staged_entry *invalid = make_entry("a/../b");
    testing::internal::CaptureStderr();
    EXPECT_EQ(idx_insert_entry(index.get(), invalid, idx_insert_may_add), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("a/../b"), std::string::npos);
    free(invalid);
    EXPECT_EQ(index->count, 4u);
}

// Entries that keeping the existing one turns away do not pile up: the
// heap in use grows by far less than they take. (The allocator's figures
// are zero under the sanitizers, where the leak checker sees the same.)
TEST(IndexEntries, EntriesTurnedAwayByKeepingTheExistingOneAreFreed)
{
    scoped_index index;
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("kept", 0, 1), idx_insert_may_add), 0);
    staged_entry *kept = index->entries[0];
    const size_t rounds = 2000;
    // The reading is taken after the first insertion, so whatever the index allocates for its
    // first entry does not count as growth.
    size_t before = mallinfo2().uordblks;
    for (size_t i = 0; i < rounds; i++)
        ASSERT_EQ(idx_insert_entry(index.get(), make_entry("kept", 0, 2),
                                   idx_insert_keep_existing | idx_insert_may_add),
                  0);
    size_t after = mallinfo2().uordblks;
    EXPECT_EQ(index->entries[0], kept);
    EXPECT_EQ(index->count, 1u);
    // Both figures are unsigned, so a heap that shrank counts as growth 0 instead of wrapping
    // round to a huge number. The limit is a quarter of what 2000 entries with 4-byte paths take,
    // the size of 500 entries. Leaking each one would exceed it about four times over, while small
    // changes in the allocator stay below it.
    EXPECT_LT(after > before ? after - before : 0, rounds * idx_entry_alloc_size(4) / 4);
}

TEST(IndexEntries, FileDirectoryConflicts)
{
    // A case builds an index, inserts one more entry and compares both the return value and the
    // whole listing. Where a clash is expected, the list after equals the list before, because a
    // refused insertion must leave the index untouched.
    struct conflict_case {
        const char *label;
        listing existing; // "path:stage"
        const char *path;
        int stage;
        int options;
        int result;
        listing after;
    };
    const int add = idx_insert_may_add;
    const int replace = idx_insert_may_add | idx_insert_may_replace;
    // Several cases put "a.c" between "a" and the paths below "a/", since '.' sorts before '/'.
    // The conflicting entry is then not next to the place of insertion. Adding "a" to "a.c", "a/b"
    // and "a/c/d" has to pass over "a.c" and still remove the other two, while "a0" and "ab/c" are
    // not below "a/" at all.
    const std::vector<conflict_case> cases = {
        {"file below a file", {"a:0"}, "a/b", 0, add, idx_insert_clash, {"a:0"}},
        {"file below a file, replacing", {"a:0"}, "a/b", 0, replace, 0, {"a/b:0"}},
        {"file over a directory", {"a/b:0", "a/c:0"}, "a", 0, add, idx_insert_clash,
         {"a/b:0", "a/c:0"}},
        {"file over a directory, replacing", {"a.c:0", "a/b:0", "a/c/d:0"}, "a", 0, replace, 0,
         {"a:0", "a.c:0"}},
        {"deep file below a file, replacing", {"a:0", "a.c:0"}, "a/b/c", 0, replace, 0,
         {"a.c:0", "a/b/c:0"}},
        {"neighbours that are no conflict", {"a.c:0", "a0:0", "ab/c:0"}, "a", 0, add, 0,
         {"a:0", "a.c:0", "a0:0", "ab/c:0"}},
        {"other stages do not count", {"a:2"}, "a/b", 1, add, 0, {"a:2", "a/b:1"}},
        {"directory known from a sibling", {"a/b:0"}, "a/c", 0, add, 0, {"a/b:0", "a/c:0"}},
        {"check skipped", {"a:0"}, "a/b", 0, add | idx_insert_skip_dir_check, 0, {"a:0", "a/b:0"}},
    };
    for (const conflict_case &c : cases) {
        SCOPED_TRACE(c.label);
        scoped_index index;
        for (const std::string &item : c.existing) {
            // The last colon separates the path from the stage, which is a single digit: "a/b:0"
            // gives the path "a/b" and '0' - '0' = 0.
            size_t colon = item.rfind(':');
            // The setup skips the directory check so that the listed entries go in as they are,
            // and the check is exercised by the insertion under test.
            ASSERT_EQ(idx_insert_entry(index.get(),
                                       make_entry(item.substr(0, colon), item[colon + 1] - '0'),
                                       idx_insert_may_add | idx_insert_skip_dir_check),
                      0);
        }
        staged_entry *entry = make_entry(c.path, c.stage);
        testing::internal::CaptureStderr();
        int result = idx_insert_entry(index.get(), entry, c.options);
        std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result);
        // A negative result means that the index did not take the entry, so it is freed here.
        // Freeing it after a success would leave the index with a dangling pointer.
        if (result < 0) {
            EXPECT_NE(errors.find(c.path), std::string::npos);
            free(entry);
        }
        EXPECT_EQ(index.listing(), c.after);
    }
}

TEST(IndexEntries, ResolvingStagesRecordsThem)
{
    scoped_index index;
    // The stages get ids that start with 0x11, 0x12 and 0x13, so a stage recorded in the wrong
    // slot shows up below.
    for (int stage = 1; stage <= 3; stage++)
        ASSERT_EQ(idx_insert_entry(index.get(),
                                   make_entry("f", stage, static_cast<unsigned char>(0x10 + stage)),
                                   idx_insert_may_add),
                  0);
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("g"), idx_insert_may_add), 0);
    EXPECT_TRUE(idx_has_unmerged(index.get()));
    // No may-add needed: the stages it replaces make the insertion allowed.
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("f", 0, 0x20), 0), 0);
    EXPECT_EQ(index.listing(), (listing{"f:0", "g:0"}));
    EXPECT_FALSE(idx_has_unmerged(index.get()));
    ASSERT_NE(index->resolve_undo, nullptr);
    name_list_item *item = nlist_find(index->resolve_undo, "f");
    ASSERT_NE(item, nullptr);
    auto *record = static_cast<undo_record *>(item->extra);
    // The record's arrays start at stage 1: slot 0 holds stage 1 with id byte 0x11, and slot 2
    // holds stage 3 with 0x13. Stage 0 has no slot, as it is the resolved state.
    for (int stage = 0; stage < 3; stage++) {
        EXPECT_EQ(record->mode[stage], 0100644u);
        EXPECT_EQ(record->id[stage].hash[0], 0x11 + stage);
    }
}

TEST(IndexEntries, RemoveAndDrop)
{
    scoped_index index;
    for (const char *path : {"a", "b", "c", "d"})
        ASSERT_EQ(idx_insert_entry(index.get(), make_entry(path), idx_insert_may_add), 0);
    // Stage 2 of "b" stands beside its stage 0, which gives the order a:0, b:0, b:2, c:0, d:0 and
    // puts "d" at position 4.
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("b", 2), idx_insert_may_add), 0);
    staged_entry *d = index->entries[4];
    EXPECT_EQ(idx_remove_at(index.get(), 4), 0); // the last one
    EXPECT_TRUE(d->flags & idx_flag_unhashed);
    EXPECT_EQ(idx_name_hash_find(index.get(), "d", 1, 0), nullptr);
    // The result tells whether an entry now stands at the position that was removed. Here b:0 has
    // moved up to 0, so it is 1; for "d" above there was nothing behind it, so it was 0.
    EXPECT_EQ(idx_remove_at(index.get(), 0), 1);
    EXPECT_EQ(idx_remove_path(index.get(), "b"), 0);
    EXPECT_EQ(index.listing(), (listing{"c:0"}));
    // The removed stage 2 went to the resolve-undo list.
    ASSERT_NE(index->resolve_undo, nullptr);
    EXPECT_NE(nlist_find(index->resolve_undo, "b"), nullptr);

    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("e"), idx_insert_may_add), 0);
    // The mark alone leaves the entry in its slot; the call below closes the gap. The changed flag
    // is cleared in between so that the last check sees what that call sets, not what the
    // insertions left.
    index->entries[0]->flags |= idx_flag_removed;
    index->changed = 0;
    idx_drop_removed(index.get());
    EXPECT_EQ(index.listing(), (listing{"e:0"}));
    EXPECT_TRUE(index->changed);
}

TEST(IndexEntries, Rename)
{
    scoped_index index;
    index->cache_tree = ctree_node_new();
    ctree_child_make(index->cache_tree, "d")->node = ctree_node_new();
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("d/old", 0, 7), idx_insert_may_add), 0);
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("new"), idx_insert_may_add), 0);
    index->entries[0]->flags |= idx_flag_trust;
    index->entries[0]->size = 42;
    // The count is set after both insertions, so they cannot have altered it. When it reads -1
    // further down, the rename did that.
    ctree_find_path(index->cache_tree, "d")->entry_count = 1;

    ASSERT_EQ(idx_rename_at(index.get(), 0, "new/file"), 0);
    // The copy keeps id, flags and stat data; "new" is in the way and goes.
    EXPECT_EQ(index.listing(), (listing{"new/file:0"}));
    EXPECT_EQ(index->entries[0]->id.hash[0], 7);
    EXPECT_EQ(index->entries[0]->size, 42u);
    EXPECT_TRUE(index->entries[0]->flags & idx_flag_trust);
    ASSERT_NE(ctree_find_path(index->cache_tree, "d"), nullptr);
    // The node for "d" stays in the tree and its count becomes -1, the mark of an invalid node:
    // the tree id recorded there no longer describes what is below the directory.
    EXPECT_EQ(ctree_find_path(index->cache_tree, "d")->entry_count, -1);
    EXPECT_NE(idx_name_hash_find(index.get(), "new/file", 8, 0), nullptr);
    EXPECT_EQ(idx_name_hash_find(index.get(), "d/old", 5, 0), nullptr);

    // A bad new name loses nothing.
    testing::internal::CaptureStderr();
    // The new name has to be checked before the old entry is given up; otherwise a refusal would
    // lose the entry.
    EXPECT_EQ(idx_rename_at(index.get(), 0, "x/../y"), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(index.listing(), (listing{"new/file:0"}));
}

TEST(IndexEntries, NewEntryNormalisesTheMode)
{
    struct mode_case {
        uint32_t given;
        uint32_t stored;
    };
    // Regular files keep just the execute distinction: 0100664 becomes 0100644 and 0100700 becomes
    // 0100755. A symbolic link loses its permission bits, a directory turns into a nested link
    // (0160000), and a mode of 0 is stored as a plain file.
    const mode_case cases[] = {
        {0100644, 0100644}, {0100664, 0100644}, {0100755, 0100755}, {0100700, 0100755},
        {0120777, 0120000}, {0040000, 0160000}, {0160000, 0160000}, {0, 0100644},
    };
    for (const mode_case &c : cases) {
        staged_entry *entry = idx_entry_new(c.given, filled_id(3), "dir/f", 2, 0);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->mode, c.stored) << std::oct << c.given;
        EXPECT_EQ(entry->flags, idx_make_flags(5, 2));
        EXPECT_STREQ(entry->path, "dir/f");
        free(entry);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(idx_entry_new(0100644, filled_id(3), "a//b", 0, 0), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("a//b"), std::string::npos);
}

TEST(IndexEntries, NameHash)
{
    scoped_index index;
    for (int i = 0; i < 300; i++) {
        std::string path = "Dir/File" + std::to_string(i);
        ASSERT_EQ(idx_insert_entry(index.get(), make_entry(path), idx_insert_may_add), 0);
        // The first lookup comes when 11 entries exist. The 289 inserted afterwards have to be
        // added to a table that is already there, not gathered by a build.
        if (i == 10) { // the hash is built here, then kept up to date
            ASSERT_NE(idx_name_hash_find(index.get(), "Dir/File0", 9, 0), nullptr);
        }
    }
    // The probes are 0, 37, 74 and so on up to 296. Number 0 was present when the table was built;
    // the other eight came later.
    for (int i = 0; i < 300; i += 37) {
        std::string path = "Dir/File" + std::to_string(i);
        staged_entry *found = idx_name_hash_find(index.get(), path.c_str(), path.size(), 0);
        ASSERT_NE(found, nullptr) << path;
        EXPECT_EQ(std::string(found->path), path);
        std::string lower = "dir/file" + std::to_string(i);
        EXPECT_EQ(idx_name_hash_find(index.get(), lower.c_str(), lower.size(), 0), nullptr);
        EXPECT_EQ(idx_name_hash_find(index.get(), lower.c_str(), lower.size(), 1), found);
    }
    // A length shorter than the text looks up the prefix.
    EXPECT_EQ(idx_name_hash_find(index.get(), "Dir/File12x", 10, 0),
              idx_name_hash_find(index.get(), "Dir/File12", 10, 0));
    // Freeing the hash drops the table and its state bit but not the entries, so the next lookup
    // can build it again.
    idx_name_hash_free(index.get());
    EXPECT_FALSE(index->state & idx_state_name_hash);
    EXPECT_NE(idx_name_hash_find(index.get(), "Dir/File299", 11, 0), nullptr);
}

TEST(IndexEntries, PrefixesAndUntrackedPaths)
{
    struct prefix_case {
        const char *path;
        std::vector<const char *> prefixes; // empty: no list
        int result;
    };
    // A prefix matches at a component boundary: "a" covers "a/b" but not "ab/c", and "a/" does not
    // cover the file "a" itself. The empty prefix covers everything, and one match in the list is
    // enough, as with "x" and "ab".
    const std::vector<prefix_case> cases = {
        {"a/b", {}, 1},          {"a/b", {""}, 1},        {"a/b", {"a"}, 1},
        {"a/b", {"a/"}, 1},      {"a/b", {"a/b"}, 1},     {"ab/c", {"a"}, 0},
        {"ab/c", {"x", "ab"}, 1}, {"a", {"a/"}, 0},        {"abc", {"ab/"}, 0},
    };
    for (const prefix_case &c : cases) {
        staged_entry *entry = make_entry(c.path);
        std::vector<const char *> list = c.prefixes;
        // The list is read up to a null pointer, so the terminator must be added before data() is
        // taken.
        list.push_back(nullptr);
        EXPECT_EQ(idx_entry_in_prefixes(entry, c.prefixes.empty() ? nullptr : list.data()),
                  c.result)
            << c.path;
        free(entry);
    }

    scoped_index index;
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("t/x", 2), idx_insert_may_add), 0);
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("u"), idx_insert_may_add), 0);
    {
        scoped_index links;
        struct staged_case {
            const char *path;
            int stage;
            uint32_t mode;
        };
        const std::vector<staged_case> staged = {
            {"t/x", 2, 0100644}, {"u", 0, 0100644}, {"n", 0, 0160000},
            {"c", 1, 0100644},   {"c", 2, 0160000},
        };
        for (const staged_case &c : staged)
            ASSERT_EQ(idx_insert_entry(links.get(), make_entry(c.path, c.stage, 1, c.mode),
                                       idx_insert_may_add),
                      0);
        // A name ending in '/' is a directory: only a nested link tracks it,
        // never a file it replaced.
        const std::vector<std::pair<const char *, int>> untracked = {
            {"t/x", 0}, {"t", 1},  {"u0", 1}, {"u", 0},  {"u/", 1},
            {"n", 0},   {"n/", 0}, {"c", 0},  {"c/", 0}, {"t/x/", 1},
        };
        // An entry at any stage tracks its path, so "t/x" is tracked by stage 2 alone. "t" is
        // merely a directory above it and counts as untracked. "c/" is tracked because stage 2 of
        // "c" is a nested link, even though stage 1 is a file.
        for (const auto &[path, result] : untracked)
            EXPECT_EQ(idx_path_is_untracked(links.get(), path, strlen(path)), result) << path;
    }

    EXPECT_TRUE(idx_entries_same_path(index->entries[0], index->entries[0]));
    EXPECT_FALSE(idx_entries_same_path(index->entries[0], index->entries[1]));
    EXPECT_EQ(idx_entry_name_differs(index->entries[1], "u", 1), 0);
    EXPECT_EQ(idx_entry_name_differs(index->entries[1], "uu", 2), 1);
}

TEST(IndexEntries, FlattenUnmerged)
{
    scoped_index index;
    index->state |= idx_state_read; // nothing to read from disk
    // "c" has no stage 1, so the lowest stage present is 2 and its mode, 0100755, has to win over
    // the 0100644 of stage 3.
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("c", 2, 1, 0100755), idx_insert_may_add),
              0);
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("c", 3), idx_insert_may_add), 0);
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("d"), idx_insert_may_add), 0);
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("e", 1, 1, 0120000), idx_insert_may_add),
              0);
    // A merge leaves an unmerged file beside a directory of the same name.
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("e/x"),
                               idx_insert_may_add | idx_insert_skip_dir_check),
              0);
    // The result is 1 because unmerged entries were found. The second call at the end returns 0,
    // since flattening left stage 0 entries behind.
    EXPECT_EQ(idx_load_flatten_unmerged(index.get()), 1);
    EXPECT_EQ(index.listing(), (listing{"c:0", "d:0", "e:0", "e/x:0"}));
    const staged_entry *c = index->entries[0];
    EXPECT_TRUE(c->flags & idx_flag_conflicted);
    EXPECT_EQ(c->mode, 0100755u); // the lowest stage's
    EXPECT_TRUE(content_id_is_null(c->id));
    EXPECT_EQ(index->entries[2]->mode, 0120000u);
    EXPECT_FALSE(index->entries[1]->flags & idx_flag_conflicted);
    EXPECT_NE(nlist_find(index->resolve_undo, "c"), nullptr);
    EXPECT_EQ(idx_load_flatten_unmerged(index.get()), 0);
}

TEST(IndexEntries, AppendSkipsEverything)
{
    scoped_index index;
    index->cache_tree = ctree_node_new();
    index->cache_tree->entry_count = 5;
    // Appending skips the search, so "z" stays in front of "a" and the order is the caller's
    // responsibility. It also works without the may-add option.
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("z"), idx_insert_append), 0);
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("a"), idx_insert_append), 0);
    EXPECT_EQ(index.listing(), (listing{"z:0", "a:0"}));
    EXPECT_EQ(index->cache_tree->entry_count, 5); // not invalidated
}

} // namespace
