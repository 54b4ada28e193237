/*
 * Builds small histories in a scratch repository and checks that commits making the same change
 * share one table entry, and that entries keep their address and the array its id order as the
 * table grows. A writer stores blobs, trees and commits and returns loaded commit records, which
 * the tests pass to the add and find calls. The second test also looks inside the table, at its
 * block list and sorted array.
 */
#include "history/patch_id/patch_id.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "objects/commit/commit.h"
#include "refs/store/ref_test_support.h"

namespace {

using ref_test::hex;

// The well-known SHA-1 id of a tree without entries, used for commits that hold no files.
const char empty_tree[] = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

struct history_writer {
    ref_test::scratch_repo &repo;
    // Goes into each commit's author time and message, so that commits with the same tree and
    // parent still get different ids.
    int serial = 0;

    // Stores a tree with one regular file. The entry is the mode, the name, a zero byte and the 20
    // raw bytes of the blob id.
    content_id tree(const std::string &name, const std::string &content)
    {
        content_id blob = repo.store("blob", content);
        return repo.store("tree", "100644 " + name + std::string(1, '\0') +
                                      std::string(reinterpret_cast<const char *>(blob.hash), 20));
    }
    // Each file's content is its own name and a newline, so "b" is the same blob in every tree.
    // Entries are written in argument order and trees are sorted by name, so first must sort
    // before second.
    content_id tree_of_two(const std::string &first, const std::string &second)
    {
        content_id a = repo.store("blob", first + "\n"), b = repo.store("blob", second + "\n");
        return repo.store("tree", "100644 " + first + std::string(1, '\0') +
                                      std::string(reinterpret_cast<const char *>(a.hash), 20) +
                                      "100644 " + second + std::string(1, '\0') +
                                      std::string(reinterpret_cast<const char *>(b.hash), 20));
    }
    commit_rec *commit(const std::string &tree_hex, const std::string &parent)
    {
        std::string text = "tree " + tree_hex + "\n";
        if (!parent.empty())
            text += "parent " + parent + "\n";
        text += "author Ada Lindqvist <ada@example.org> " + std::to_string(1700000000 + serial) +
                " +0000\ncommitter Ada Lindqvist <ada@example.org> 1700000000 +0000\n\ncommit " +
                std::to_string(serial) + "\n";
        serial++;
        commit_rec *record = commit_find_or_make(repo.store("commit", text));
        EXPECT_EQ(commit_load(record), 0);
        return record;
    }
};

TEST(PatchId, EqualChangesShareOneEntry)
{
    ref_test::scratch_repo repo;
    history_writer write{repo};
    patchid_table table;
    ASSERT_EQ(patchid_table_init(&table), 0);

    // The same file added on two unrelated bases, by two commits.
    commit_rec *base_one = write.commit(hex(write.tree("a", "a\n")), "");
    commit_rec *base_two = write.commit(hex(write.tree("c", "c\n")), "");
    commit_rec *added_one = write.commit(hex(write.tree_of_two("a", "b")), hex(base_one->object.id));
    // Both commits add "b" with equal content, one after "a" and one before "c"; only the
    // surroundings differ.
    commit_rec *added_two = write.commit(hex(write.tree_of_two("b", "c")), hex(base_two->object.id));

    patchid_entry *entry = patchid_add(added_one, &table);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(patchid_add(added_one, &table), entry);
    EXPECT_EQ(table.count, 1u);
    EXPECT_EQ(patchid_find(added_two, &table), entry);
    // This root adds "a", a change the table does not hold yet, and a probe must not add it.
    EXPECT_EQ(patchid_find(base_one, &table), nullptr);

    // A root commit's change is its whole tree added.
    commit_rec *empty_root = write.commit(empty_tree, "");
    commit_rec *from_empty = write.commit(hex(write.tree("a", "a\n")), hex(empty_root->object.id));
    patchid_entry *root_entry = patchid_add(base_one, &table);
    EXPECT_EQ(patchid_find(from_empty, &table), root_entry);
    EXPECT_EQ(table.count, 2u);
    patchid_table_release(&table);
}

TEST(PatchId, EntriesStayPutAsBlocksFill)
{
    ref_test::scratch_repo repo;
    history_writer write{repo};
    patchid_table table;
    ASSERT_EQ(patchid_table_init(&table), 0);
    commit_rec *base = write.commit(empty_tree, "");
    patchid_entry *first = nullptr;
    content_id first_id{};
    // With 190 entries to a block, 200 commits fill one block and put 10 in a second.
    const size_t total = patchid_block_entries + 10;
    for (size_t i = 0; i < total; i++) {
        std::string name = "file" + std::to_string(i);
        commit_rec *commit = write.commit(hex(write.tree(name, name + "\n")), hex(base->object.id));
        patchid_entry *entry = patchid_add(commit, &table);
        ASSERT_NE(entry, nullptr);
        if (!first) {
            first = entry;
            first_id = entry->id;
        }
    }
    EXPECT_EQ(table.count, total);
    ASSERT_NE(table.blocks, nullptr);
    ASSERT_NE(table.blocks->next, nullptr);
    EXPECT_EQ(table.blocks->used, 10u);
    // first points into the older block; its id is compared after a second block was added and the
    // array was reordered many times.
    EXPECT_EQ(memcmp(first->id.hash, first_id.hash, content_id_size), 0);
    // Strictly rising ids show both the order and the absence of duplicates.
    for (uint32_t i = 1; i < table.count; i++)
        EXPECT_LT(memcmp(table.sorted[i - 1]->id.hash, table.sorted[i]->id.hash, content_id_size), 0);
    patchid_table_release(&table);
}

} // namespace
