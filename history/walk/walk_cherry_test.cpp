/*
 * Builds a four-commit history in a scratch repository and checks that cherry-pick marking hides a
 * change made on both sides of a symmetric range, while the commit that stays keeps its source
 * name. blob_entry feeds commit_of, which stores blobs, tree and commit and returns the id that a
 * later commit names as its parent. The walk's options are set before the range is parsed and the
 * walk started; then walk_next is drained.
 */
#include "history/walk/walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "objects/commit/commit.h"
#include "refs/store/ref_test_support.h"

namespace {

using ref_test::hex;

// The blob's content depends on the name alone, so "y" gives the same entry in each commit that
// has it.
std::string blob_entry(ref_test::scratch_repo &repo, const std::string &name)
{
    content_id blob = repo.store("blob", name + " in the cherry-pick walk\n");
    return "100644 " + name + std::string(1, '\0') +
           std::string(reinterpret_cast<const char *>(blob.hash), 20);
}

// An empty parent makes a root commit. Names go into the tree in the order given, so they have to
// come in tree order.
content_id commit_of(ref_test::scratch_repo &repo, const std::vector<std::string> &names,
                     const std::string &parent, int when)
{
    std::string tree_text;
    for (const std::string &name : names)
        tree_text += blob_entry(repo, name);
    content_id tree = repo.store("tree", tree_text);
    std::string text = "tree " + hex(tree) + "\n";
    if (!parent.empty())
        text += "parent " + parent + "\n";
    std::string date = std::to_string(1700000000 + when);
    text += "author Ada Lindqvist <ada@example.org> " + date +
            " +0000\ncommitter Ada Lindqvist <ada@example.org> " + date + " +0000\n\nstep\n";
    return repo.store("commit", text);
}

TEST(WalkCherryPick, TheSourceNamesSurviveTheMarking)
{
    ref_test::scratch_repo repo;
    content_id base = commit_of(repo, {"x"}, "", 0);
    content_id left = commit_of(repo, {"x", "y"}, hex(base), 10);
    // Same files and parent as left; the later date alone gives it another id.
    content_id picked = commit_of(repo, {"x", "y"}, hex(base), 20);
    content_id right = commit_of(repo, {"x", "y", "z"}, hex(picked), 30);

    walk_state walk;
    walk_init(&walk, nullptr);
    walk.show_source = 1;
    walk.cherry_pick = 1;
    walk.limited = 1;
    std::string range = hex(left) + "..." + hex(right);
    ASSERT_EQ(walk_parse_revision(range.c_str(), &walk, 0, true), 0);
    ASSERT_EQ(walk_start(&walk), 0);
    std::vector<commit_rec *> shown;
    while (commit_rec *commit = walk_next(&walk))
        shown.push_back(commit);

    // The equal changes of left and picked cancel; right stays, and still
    // knows the name it was reached through.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(memcmp(shown[0]->object.id.hash, right.hash, content_id_size), 0);
    // The name is text kept by the walk, so it is read before the release.
    ASSERT_NE(shown[0]->extra, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(shown[0]->extra)), hex(right));
    walk_release(&walk);
}

} // namespace
