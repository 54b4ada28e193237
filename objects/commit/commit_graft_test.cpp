/*
 * Exercises the graft table from line parsing through to its effect on parsed commits. The table
 * is global and outlives a single test, so the tests use labels of their own and take their
 * entries out again with drop_graft. Sorting, duplicate handling and file reading are checked
 * through lookups and positions. The later tests insert entries directly, then parse a commit text
 * against them or write out the shallow markers.
 */
#include "objects/commit/commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "objects/records/record_test_support.h"

namespace {

using namespace record_test;

// Takes the graft of id out of the table and frees it, if there is one.
void drop_graft(const content_id &id)
{
    int position = commit_graft_find_pos(id);
    if (position < 0)
        return;
    // Removal does not free the entry or return it, so the pointer has to be fetched while the id
    // is still in the table.
    graft_entry *graft = commit_graft_lookup(id);
    commit_graft_remove(id);
    free(graft);
}

// A shallow marker has a count of -1, so the loop does not run and the list comes back empty, as
// for a graft with no parents.
std::vector<std::string> graft_parents(const graft_entry *graft)
{
    std::vector<std::string> out;
    for (int i = 0; i < graft->parent_count; i++)
        out.push_back(hex(graft->parents[i]));
    return out;
}

TEST(CommitGraft, ParsesGraftFileLines)
{
    const std::string a(40, 'a'), b(40, 'b'), c3(40, 'c');
    // The failing rows stop at different checks. A short id or an extra digit fails the length
    // test: 82 characters plus 1 leaves 1 over 41. The tab and the bad parent digit have a valid
    // length and fail in the loop over the parents.
    struct line_case {
        const char *label;
        std::string line;
        bool entry;
        bool error;
        std::vector<std::string> parents;
    } cases[] = {
        {"empty line", "\n", false, false, {}},
        {"white space only", " \t\r\n", false, false, {}},
        {"comment", "# " + a + "\n", false, false, {}},
        {"no parents", a + "\n", true, false, {}},
        {"two parents, trailing blanks", a + " " + b + " " + c3 + "  \r\n", true, false, {b, c3}},
        {"tab between the ids", a + "\t" + b + "\n", false, true, {}},
        {"short id", a.substr(1) + "\n", false, true, {}},
        {"one digit too many", a + " " + b + "b\n", false, true, {}},
        {"bad digit in a parent", a + " " + std::string(39, 'b') + "x\n", false, true, {}},
        {"bad digit in the commit", "x" + a.substr(1) + "\n", false, true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // The parser writes NULs over trailing white space, so each case hands it a copy it may
        // change.
        std::string line = c.line;
        testing::internal::CaptureStderr();
        graft_entry *graft = commit_graft_parse_line(line.data(), line.size());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(graft != nullptr, c.entry);
        EXPECT_EQ(!err.empty(), c.error) << err;
        if (c.error) {
            // c_str() is searched for rather than the whole string because line keeps its old size
            // after trimming. Reading up to the first NUL gives the trimmed text, which is what
            // the message contains.
            EXPECT_NE(err.find(line.c_str()), std::string::npos) << err;
        }
        if (graft) {
            EXPECT_EQ(hex(graft->id), a);
            EXPECT_EQ(graft_parents(graft), c.parents);
            free(graft);
        }
    }
}

TEST(CommitGraft, KeepsTheArraySortedAndHonoursTheKeepFlag)
{
    std::vector<content_id> ids;
    for (const char *label : {"sorted 1", "sorted 2", "sorted 3", "sorted 4", "sorted 5"})
        ids.push_back(label_id(label));
    for (const auto &id : ids)
        EXPECT_EQ(commit_graft_insert(commit_graft_new(id, 0), 1), 0);
    for (const auto &id : ids)
        EXPECT_GE(commit_graft_find_pos(id), 0);
    // Uses the same comparison as the table, so the sorted ids must be found at rising positions.
    std::sort(ids.begin(), ids.end(), [](const content_id &x, const content_id &y) {
        return content_id_compare(x, y) < 0;
    });
    // Compares neighbours by order instead of expecting fixed indexes, so other entries in the
    // table would not upset the check.
    for (size_t i = 1; i < ids.size(); i++)
        EXPECT_LT(commit_graft_find_pos(ids[i - 1]), commit_graft_find_pos(ids[i]));

    // With keep set, the new two-parent entry is freed and the stored pointer stays. With keep
    // clear, the stored entry is freed and the replacement takes its slot, so kept must not be
    // dereferenced from then on. Both calls return 1 because the id was present.
    graft_entry *kept = commit_graft_lookup(ids[0]);
    EXPECT_EQ(commit_graft_insert(commit_graft_new(ids[0], 2), 1), 1);
    EXPECT_EQ(commit_graft_lookup(ids[0]), kept);
    graft_entry *replacement = commit_graft_new(ids[0], -1);
    EXPECT_EQ(commit_graft_insert(replacement, 0), 1);
    EXPECT_EQ(commit_graft_lookup(ids[0]), replacement);

    content_id absent = label_id("sorted absent");
    int position = commit_graft_find_pos(absent);
    EXPECT_LT(position, 0);
    // An id that is not in the table is refused with -1, and the array is left as it was.
    EXPECT_EQ(commit_graft_remove(absent), -1);
    // Entries left behind would reach later tests. The entry for ids[0] is now a shallow marker,
    // which would also raise the count that EmitsShallowMarkers expects.
    for (const auto &id : ids)
        drop_graft(id);
    for (const auto &id : ids)
        EXPECT_EQ(commit_graft_lookup(id), nullptr);
}

TEST(CommitGraft, ReadsAFileKeepingTheFirstOfDuplicates)
{
    scratch_repo repo;
    content_id one = label_id("graft file one"), two = label_id("graft file two");
    content_id parent = label_id("graft file parent");
    std::string path = repo.dir.at("grafts");
    // The bad line sits between good ones to show that reading goes on after an error. The last
    // line repeats the first id without a parent, so finding the parent afterwards proves that the
    // first entry was kept.
    test_support::write_file(path, "# grafts\n" + hex(one) + " " + hex(parent) + "\n" + hex(two) +
                                       "\nnot a graft\n" + hex(one) + "\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(commit_graft_read_file(path.c_str()), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // Two messages are expected in one capture: the malformed line is quoted as it stands, and the
    // duplicate is reported with its id.
    EXPECT_NE(err.find("not a graft"), std::string::npos) << err;
    EXPECT_NE(err.find(hex(one)), std::string::npos) << err;
    ASSERT_NE(commit_graft_lookup(one), nullptr);
    EXPECT_EQ(graft_parents(commit_graft_lookup(one)), std::vector<std::string>{hex(parent)});
    ASSERT_NE(commit_graft_lookup(two), nullptr);
    EXPECT_EQ(commit_graft_lookup(two)->parent_count, 0);
    drop_graft(one);
    drop_graft(two);

    testing::internal::CaptureStderr();
    // A file that cannot be opened gives -1 and prints nothing, which lets a repository without a
    // graft file pass quietly.
    EXPECT_EQ(commit_graft_read_file(repo.dir.at("no such file").c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(CommitGraft, GraftsReplaceOrExtendParentsWhenParsing)
{
    const std::string tree = "tree " + std::string(40, 'd') + "\n";
    content_id text_parent = label_id("grafted: text parent");
    content_id graft_parent = label_id("grafted: graft parent");
    // The same text serves all cases, so differences in the parents come from the graft and the
    // override flag. The blank line at the end matters: a committer line whose newline is the last
    // byte would give date 0 instead of 2.
    std::string text = tree + "parent " + hex(text_parent) + "\n" +
                       "author A <a@e> 1 +0000\ncommitter C <c@e> 2 +0000\n\n";
    // With the override on, a graft's parents stand in for those in the text; with it off, they
    // follow them. A shallow marker drops the text's parent under either setting.
    struct graft_case {
        const char *label;
        int count; // -1 shallow
        int override_on;
        std::vector<content_id> parents;
    } cases[] = {
        {"graft of no parents", 0, 1, {}},
        {"shallow marker", -1, 1, {}},
        {"shallow marker without override", -1, 0, {}},
        {"graft replaces the parents", 1, 1, {graft_parent}},
        {"graft adds to the parents", 1, 0, {text_parent, graft_parent}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // A record is parsed once only, so each case needs a commit id of its own.
        content_id id = label_id("grafted commit " + std::to_string(n++));
        graft_entry *graft = commit_graft_new(id, c.count);
        if (c.count > 0)
            graft->parents[0] = graft_parent;
        commit_graft_insert(graft, 0);
        graft_parents_override = c.override_on;
        commit_rec *commit = commit_find_or_make(id);
        EXPECT_EQ(commit_parse_text(commit, text.data(), text.size()), 0);
        // Put back straight after the parse, because the ASSERT below can leave the test and the
        // flag is shared by the whole program.
        graft_parents_override = 1;
        std::vector<commit_rec *> got = chain_items(commit->parents);
        ASSERT_EQ(got.size(), c.parents.size());
        for (size_t i = 0; i < got.size(); i++)
            EXPECT_EQ(content_id_compare(got[i]->object.id, c.parents[i]), 0);
        EXPECT_EQ(commit->date, 2u);
        drop_graft(id);
    }
}

TEST(CommitGraft, EmitsShallowMarkers)
{
    content_id shallow_one = label_id("emit shallow one");
    content_id shallow_two = label_id("emit shallow two");
    content_id grafted = label_id("emit grafted");
    commit_graft_insert(commit_graft_new(shallow_one, -1), 0);
    commit_graft_insert(commit_graft_new(grafted, 0), 0);
    commit_graft_insert(commit_graft_new(shallow_two, -1), 0);
    // The markers come out in table order, which is id order and not the order of insertion, so
    // the expected lines are arranged by comparing the ids.
    bool one_first = content_id_compare(shallow_one, shallow_two) < 0;
    const content_id &first = one_first ? shallow_one : shallow_two;
    const content_id &second = one_first ? shallow_two : shallow_one;

    text_buf plain;
    tbuf_scope release_plain(plain);
    // The exact count of 2 holds only if no other shallow marker is in the table. The graft with
    // no parents has count 0 and must be passed over.
    EXPECT_EQ(commit_emit_shallow_ids(&plain), 2);
    EXPECT_EQ(std::string(plain.data), hex(first) + "\n" + hex(second) + "\n");

    for (const auto &id : {shallow_one, shallow_two, grafted})
        drop_graft(id);
    text_buf none;
    tbuf_scope release_none(none);
    // With the three entries gone there is nothing to emit, and the buffer must stay empty.
    EXPECT_EQ(commit_emit_shallow_ids(&none), 0);
    EXPECT_EQ(none.length, 0u);
}

} // namespace
