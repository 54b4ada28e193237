/*
 * Checks which objects get a record and a seen mark when marking starts from the index, the
 * references, the head and, on request, the logs. Each test stores objects in a scratch
 * repository, writes the reference and log files by hand, runs one walk and then looks the ids up
 * in the object table. Some objects are held by a single root, so a missing record points at the
 * kind of root that was passed over. The staging index is a global, so each test puts it back in
 * order after its walk.
 */
#include "history/reach/reach_roots.h"

#include <gtest/gtest.h>

#include <string>

#include "history/walk/walk.h"
#include "index/file/staging_index.h"
#include "refs/store/ref_test_support.h"

namespace {

using ref_test::hex;

// One raw tree entry: mode, name, a zero byte and the 20 bytes of the id. Larger trees are made by
// joining entries, which the caller gives in name order.
std::string tree_entry(const std::string &mode, const std::string &name, const content_id &id)
{
    return mode + " " + name + std::string(1, '\0') + std::string(reinterpret_cast<const char *>(id.hash), 20);
}

// An empty parent makes a root commit. The times are fixed, so the message is what keeps commits
// with the same tree and parent apart.
std::string commit_text(const content_id &tree, const std::string &parent, const std::string &message)
{
    std::string text = "tree " + hex(tree) + "\n";
    if (!parent.empty())
        text += "parent " + parent + "\n";
    return text + "author Ada Lindqvist <ada@example.org> 1700000000 +0000\n"
                  "committer Ada Lindqvist <ada@example.org> 1700000000 +0000\n\n" + message + "\n";
}

const repo_object *record_of(const content_id &id)
{
    return obj_table_find(id);
}

// False both for an object without a record and for one whose record is unmarked; tests that care
// about the difference also ask record_of.
bool marked_seen(const content_id &id)
{
    const repo_object *object = record_of(id);
    return object && (object->marks & walk_mark_seen);
}

TEST(ReachRoots, EverythingHeldOnToIsMarked)
{
    ref_test::scratch_repo repo;
    content_id one = repo.store("blob", "reach roots: one\n");
    content_id two = repo.store("blob", "reach roots: two\n");
    content_id three = repo.store("blob", "reach roots: three\n");
    // No tree names this blob, so only the index can give it a record.
    content_id staged = repo.store("blob", "reach roots: staged only\n");
    content_id lost = repo.store("blob", "reach roots: nothing holds this\n");
    content_id small = repo.store("tree", tree_entry("100644", "x", one));
    content_id wide = repo.store("tree", tree_entry("100644", "x", one) + tree_entry("100644", "y", two));
    // This tree hangs on a tag and on no commit, so it is reached through the pending objects and
    // not through the commit walk.
    content_id tagged_tree = repo.store("tree", tree_entry("100644", "w", three));
    content_id lost_tree = repo.store("tree", tree_entry("100644", "l", lost));
    content_id first = repo.store("commit", commit_text(small, "", "reach roots first"));
    // The branch names only this commit; first and the tree small have to be found through its
    // parent.
    content_id second = repo.store("commit", commit_text(wide, hex(first), "reach roots second"));
    // Held only by the new value of the first log entry below, whose old value is the null id.
    content_id logged = repo.store("commit", commit_text(small, "", "reach roots only in a log"));
    content_id lost_commit = repo.store("commit", commit_text(lost_tree, "", "reach roots lost"));
    content_id tag = repo.store("tag", "object " + hex(tagged_tree) +
                                           "\ntype tree\ntag tree-tag\n"
                                           "tagger Ada Lindqvist <ada@example.org> 1700000000 +0000\n\nthe tree\n");
    repo.write("refs/heads/main", hex(second) + "\n");
    repo.write("refs/tags/tree-tag", hex(tag) + "\n");
    repo.write("HEAD", "ref: refs/heads/main\n");
    // A log entry whose old value is gone stops nothing.
    repo.write("logs/refs/heads/main",
               std::string(40, '0') + " " + hex(logged) +
                   " Ada Lindqvist <ada@example.org> 1700000000 +0000\tcreated\n" +
                   std::string(40, 'e') + " " + hex(second) +
                   " Ada Lindqvist <ada@example.org> 1700000100 +0000\tmoved\n");
    // The files were written past the reference store, so whatever it has cached is dropped before
    // the walk reads them.
    ref_caches_invalidate();

    staging_index &index = default_staging_index;
    staged_entry *entry = idx_entry_new(0100644, staged, "staged.txt", 0, 0);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(idx_insert_entry(&index, entry, idx_insert_may_add), 0);
    // Marks the index as read, so that the marking uses the entry staged in memory and does not
    // load an index file.
    index.state |= idx_state_read;

    walk_state walk;
    walk_init(&walk, nullptr);
    reach_mark_from_roots(&walk, true);
    walk_release(&walk);
    // The entry staged here must not carry over into the next test.
    idx_discard(&index);

    for (const content_id &id : {first, second, logged, small, wide, one, two, tag, tagged_tree, three})
        EXPECT_TRUE(marked_seen(id)) << hex(id);
    // The index's blob has a record, and no mark.
    ASSERT_NE(record_of(staged), nullptr);
    EXPECT_FALSE(record_of(staged)->marks & walk_mark_seen);
    // Nothing leads to these three, so even a record would be wrong: pruning takes a record to
    // mean that the object is reachable.
    for (const content_id &id : {lost, lost_tree, lost_commit})
        EXPECT_EQ(record_of(id), nullptr) << hex(id);
}

TEST(ReachRoots, ADetachedHeadIsARootAndLogsOnlyWhenAsked)
{
    ref_test::scratch_repo repo;
    content_id leaf = repo.store("blob", "reach roots without logs\n");
    content_id tree = repo.store("tree", tree_entry("100644", "leaf", leaf));
    content_id kept = repo.store("commit", commit_text(tree, "", "kept by a branch"));
    content_id logged = repo.store("commit", commit_text(tree, "", "kept by a log alone"));
    // HEAD holds this id directly and no branch names it, so visiting the references alone would
    // miss it.
    content_id detached = repo.store("commit", commit_text(tree, "", "kept by the head alone"));
    repo.write("refs/heads/main", hex(kept) + "\n");
    repo.write("HEAD", hex(detached) + "\n");
    repo.write("logs/refs/heads/main", std::string(40, '0') + " " + hex(logged) +
                                           " Ada Lindqvist <ada@example.org> 1700000000 +0000\n");
    ref_caches_invalidate();
    // The index is empty here, and the flag keeps it from being loaded.
    default_staging_index.state |= idx_state_read;

    walk_state walk;
    walk_init(&walk, nullptr);
    reach_mark_from_roots(&walk, false);
    walk_release(&walk);
    // Clears the flag again, so that later users of the global index load it for themselves.
    default_staging_index.state &= ~idx_state_read;

    EXPECT_TRUE(marked_seen(kept));
    EXPECT_TRUE(marked_seen(detached));
    EXPECT_TRUE(marked_seen(tree));
    EXPECT_TRUE(marked_seen(leaf));
    // The log names this commit, but logs were not asked for. Its tree is still marked because the
    // other commits share it.
    EXPECT_EQ(record_of(logged), nullptr);
}

} // namespace
