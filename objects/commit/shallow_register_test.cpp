/*
 * Checks the two parts of the shallow code that work on commit records: registering markers in the
 * graft table, and walking to the boundary at a given depth. Graft table, shallow_state, marks and
 * distance counters all outlive a single call, so the tests remove or reset what they set. Most
 * commits are built in memory; the tag test writes real objects to a scratch repository.
 */
#include "objects/commit/shallow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "objects/commit/commit.h"
#include "objects/records/record_test_support.h"
#include "objects/records/tag.h"

namespace {

using namespace record_test;

// The graft is looked up first, because after the removal the table can no longer supply the
// pointer to free. It is freed only if the removal reports success.
void drop_graft(const content_id &id)
{
    graft_entry *graft = commit_graft_lookup(id);
    if (graft && commit_graft_remove(id) == 0)
        free(graft);
}

// Gives -1 for a commit without a counter, since 0 is the distance of a head.
int32_t distance(const commit_rec *commit)
{
    return commit->extra ? *static_cast<const int32_t *>(commit->extra) : -1;
}

TEST(ShallowRegister, MakesAShallowMarkerAndCutsParsedParents)
{
    commit_rec *parent = memory_commit("register: parent", 1);
    commit_rec *parsed = memory_commit("register: parsed", 2, {parent});
    content_id unparsed_id = label_id("register: unparsed");
    commit_rec *unparsed = commit_find_or_make(unparsed_id);

    // 0 means no graft was there before; the second registration below returns 1 because it
    // replaces one.
    EXPECT_EQ(shallow_register(parsed->object.id), 0);
    EXPECT_EQ(parsed->parents, nullptr);
    graft_entry *graft = commit_graft_lookup(parsed->object.id);
    ASSERT_NE(graft, nullptr);
    EXPECT_EQ(graft->parent_count, -1);

    // An existing graft is replaced.
    graft_entry *earlier = commit_graft_new(unparsed_id, 0);
    commit_graft_insert(earlier, 0);
    EXPECT_EQ(shallow_register(unparsed_id), 1);
    EXPECT_EQ(commit_graft_lookup(unparsed_id)->parent_count, -1);

    // Parsed afterwards, its text's parents are ignored.
    std::string text = "tree " + std::string(40, 'f') + "\nparent " + hex(parent->object.id) +
                       "\nauthor A <a@e> 1 +0000\ncommitter C <c@e> 3 +0000\n\n";
    // The text names a parent, but the marker registered before parsing wins.
    ASSERT_EQ(commit_parse_text(unparsed, text.data(), text.size()), 0);
    EXPECT_EQ(unparsed->parents, nullptr);
    drop_graft(parsed->object.id);
    drop_graft(unparsed_id);
}

TEST(ShallowRegister, LoadsTheShallowFileOnce)
{
    scratch_repo repo;
    // Forces a fresh look, as an earlier test may already have settled the state.
    shallow_state = -1;
    content_id one = label_id("shallow file one"), two = label_id("shallow file two");
    test_support::write_file(repo.dir.at("shallow"), hex(one) + "\n" + hex(two) + "\n");
    EXPECT_EQ(shallow_load_file(), 1);
    ASSERT_NE(commit_graft_lookup(one), nullptr);
    EXPECT_EQ(commit_graft_lookup(two)->parent_count, -1);
    drop_graft(one);
    drop_graft(two);
    // The file now holds a third id. A second reading would put it into the graft table, so its
    // absence below proves the file was left alone.
    test_support::write_file(repo.dir.at("shallow"), hex(label_id("shallow file three")) + "\n");
    EXPECT_EQ(shallow_load_file(), 1);
    EXPECT_EQ(commit_graft_lookup(label_id("shallow file three")), nullptr);
    // Lets later tests in this process look for their own file.
    shallow_state = -1;
}

TEST(ShallowBoundary, CutsTheHistoryAtTheDepth)
{
    constexpr unsigned shallow_mark = 1u << 10;
    constexpr unsigned deep_mark = 1u << 11;
    // r <- a <- b <- c (head one); r <- d <- head two, whose parents are
    // (c, d): c is reached at distance 1 from head two.
    commit_rec *r = memory_commit("boundary r", 1);
    commit_rec *a = memory_commit("boundary a", 2, {r});
    commit_rec *b = memory_commit("boundary b", 3, {a});
    commit_rec *c = memory_commit("boundary c", 4, {b});
    commit_rec *d = memory_commit("boundary d", 5, {r});
    commit_rec *two = memory_commit("boundary two", 6, {c, d});
    repo_object *blob = &blob_find_or_make(label_id("boundary blob"))->object;

    object_vector heads{};
    obj_vector_append(&c->object, "one", &heads);
    // A head that is not a commit must be skipped without ending the walk, so it sits between the
    // two real heads.
    obj_vector_append(blob, "not a commit", &heads);
    obj_vector_append(&two->object, "two", &heads);

    // From c, b is reached at 1 and joins the boundary. From two, c already has distance 0 and is
    // skipped, while d is reached at 1. The newest addition comes first, which gives d, b.
    commit_chain *depth_one = shallow_boundary(&heads, 1, shallow_mark, deep_mark);
    // With depth 1 the heads' parents are the boundary, except c, which is
    // a head itself.
    std::vector<commit_rec *> got = chain_items(depth_one);
    commit_chain_release(depth_one);
    EXPECT_EQ(got, (std::vector<commit_rec *>{d, b}));
    EXPECT_TRUE(c->object.marks & deep_mark);
    EXPECT_TRUE(two->object.marks & deep_mark);
    EXPECT_FALSE(b->object.marks & deep_mark);
    EXPECT_TRUE(b->object.marks & shallow_mark);

    // Clears marks and counters between the walks. The old counter of b is 1, so without this the
    // second walk would skip b when coming from c.
    for (commit_rec *commit : {r, a, b, c, d, two}) {
        commit->object.marks = 0;
        free(commit->extra);
        commit->extra = nullptr;
    }
    heads.count = 0;
    // The order is reversed on purpose: c is first reached from two at distance 1 and then starts
    // again as a head at 0.
    obj_vector_append(&two->object, "two", &heads);
    obj_vector_append(&c->object, "one", &heads);
    commit_chain *depth_two = shallow_boundary(&heads, 2, shallow_mark, deep_mark);
    got = chain_items(depth_two);
    commit_chain_release(depth_two);
    // From two: c and d at 1, b and r at 2. From c (distance reset to 0):
    // b at 1 is followed again and a at 2 joins the boundary.
    EXPECT_EQ(got, (std::vector<commit_rec *>{a, b, r}));
    EXPECT_EQ(distance(b), 1);
    EXPECT_EQ(distance(a), 2);
    EXPECT_EQ(distance(r), 2);
    // b joined the boundary at distance 2 and was walked later at distance 1, so it is in the
    // result and has the deep mark too.
    EXPECT_TRUE(b->object.marks & deep_mark);
    free(heads.entries);
}

TEST(ShallowBoundary, PeelsTagsAndDiesOnUnreadableCommits)
{
    scratch_repo repo;
    content_id tree = repo.write("tree", "");
    content_id root = repo.write("commit", commit_text(tree, {}, 1, "boundary tag: root\n"));
    content_id tip = repo.write("commit", commit_text(tree, {root}, 2, "boundary tag: tip\n"));
    content_id tag = repo.write("tag", "object " + hex(tip) +
                                           "\ntype commit\ntag b\ntagger T <t@e> 3 +0000\n\n");
    object_vector heads{};
    // The head is the tag, which must be peeled to tip before the walk starts; root is then one
    // step away and forms the boundary.
    obj_vector_append(obj_load_by_id(tag), "tag", &heads);
    commit_chain *boundary = shallow_boundary(&heads, 1, 1u << 10, 1u << 11);
    ASSERT_EQ(commit_chain_length(boundary), 1u);
    EXPECT_EQ(content_id_compare(boundary->item->object.id, root), 0);
    commit_chain_release(boundary);

    heads.count = 0;
    // A record with an id but no stored object: it passes the type check as a commit and fails
    // when it is loaded.
    obj_vector_append(&commit_find_or_make(label_id("boundary: unreadable"))->object, "x", &heads);
    EXPECT_EXIT(shallow_boundary(&heads, 1, 1u << 10, 1u << 11), testing::ExitedWithCode(128), "");
    free(heads.entries);
}

} // namespace
