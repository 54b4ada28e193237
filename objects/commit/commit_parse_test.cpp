/*
 * Feeds commit texts to the parser directly, then loads commits through a scratch object store,
 * and checks the resulting records. The parser tests hold each text in a block of its exact size
 * and concentrate on input that ends early or breaks the header layout. The load tests follow the
 * path from id to stored object to record, including who keeps the text and how tags are peeled.
 * Records are shared by id and parsed once, so the parser cases use a fresh label each.
 */
#include "objects/commit/commit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "objects/records/record_test_support.h"
#include "objects/records/tag.h"

namespace {

using namespace record_test;

// The ids are plain repeated digits with no objects behind them; parsing makes records for the
// tree and parents without reading them from the store.
const std::string tree_hex = std::string(40, 'a');
const std::string parent1_hex = std::string(40, 'b');
const std::string parent2_hex = std::string(40, 'c');
const std::string author = "author A <a@example.com> 100 +0000\n";
const std::string committer = "committer C <c@example.com> 1700000000 +0000\n";

// Parses text from a block of exactly its size, so that any read past the
// end leaves the block.
int parse_exact(commit_rec *commit, const std::string &text)
{
    std::vector<char> block(text.begin(), text.end());
    return commit_parse_text(commit, block.data(), block.size());
}

// Walks the chain from its head, so the result shows the order of the parents as well as their
// ids.
std::vector<std::string> parent_hexes(const commit_rec *commit)
{
    std::vector<std::string> out;
    for (const commit_chain *node = commit->parents; node; node = node->next)
        out.push_back(hex(node->item->object.id));
    return out;
}

TEST(CommitParse, ReadsTreeParentsAndDateWithinTheGivenSize)
{
    // The expected parents and date are compared only for rows whose result is 0; for failing rows
    // they are placeholders.
    struct parse_case {
        const char *label;
        std::string text;
        int result;
        std::vector<std::string> parents;
        uint32_t date;
    };
    const std::string tree = "tree " + tree_hex + "\n";
    const std::string parent1 = "parent " + parent1_hex + "\n";
    const std::string parent2 = "parent " + parent2_hex + "\n";
    // Many rows sit on a size limit. A tree line alone is 46 bytes and fails, while one more byte
    // passes. A closing 48-byte parent line is accepted but yields no parent until a byte follows
    // it. An object ending in "committer " has just the 10 bytes needed to start the date search,
    // which then finds no newline and gives 0. In the last row the "> 77" lies in the message and
    // must not be read as a date.
    const parse_case cases[] = {
        {"tree line alone (46 bytes)", tree, -1, {}, 0},
        {"tree line and one byte", tree + "\n", 0, {}, 0},
        {"no tree keyword", "trie " + tree_hex + "\n\n", -1, {}, 0},
        {"tree line without its newline", "tree " + tree_hex + " \n", -1, {}, 0},
        {"bad tree digits", "tree " + std::string(39, 'a') + "g\n\n", -1, {}, 0},
        {"full commit", tree + parent1 + parent2 + author + committer + "\nmsg\n", 0,
         {parent1_hex, parent2_hex}, 1700000000},
        {"parent line ending the object", tree + parent1, 0, {}, 0},
        {"parent line and one byte", tree + parent1 + "\n", 0, {parent1_hex}, 0},
        {"bad parent digits", tree + "parent " + std::string(40, 'x') + "\n\n", -1, {}, 0},
        {"parent line too long", tree + "parent " + parent1_hex + "b\n\n", -1, {}, 0},
        {"no author line", tree + committer + "\n", 0, {}, 0},
        {"committer line ending the object", tree + author + committer, 0, {}, 0},
        {"committer line cut short", tree + author + "committer C <c@e> 17", 0, {}, 0},
        {"object ends after the committer keyword", tree + author + "committer ", 0, {}, 0},
        {"object ends inside the author line", tree + "author A <a@e> 1", 0, {}, 0},
        {"date too large for 32 bits", tree + author + "committer C <c@e> 99999999999 +0000\n\n",
         0, {}, UINT32_MAX},
        {"white space before the date", tree + author + "committer C <c@e>   42 +0000\n\n", 0,
         {}, 42},
        {"no '>' on the committer line", tree + author + "committer C c@e 42\n\n> 77\n", 0, {}, 0},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // A record that is already parsed would return 0 without looking at the text, so the
        // counter gives each case a new id.
        commit_rec *commit = commit_find_or_make(label_id("parse case " + std::to_string(n++)));
        testing::internal::CaptureStderr();
        int result = parse_exact(commit, c.text);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.result);
        // Holds for failing texts too, since the flag is set before any check.
        EXPECT_EQ(commit->object.parsed, 1u);
        if (result < 0) {
            EXPECT_NE(err.find(hex(commit->object.id)), std::string::npos) << err;
            // A failed parse may stop before the tree or parents are set, so the fields below are
            // checked for successful rows alone.
            continue;
        }
        EXPECT_EQ(err, "");
        ASSERT_NE(commit->tree, nullptr);
        EXPECT_EQ(hex(commit->tree->object.id), tree_hex);
        EXPECT_EQ(parent_hexes(commit), c.parents);
        EXPECT_EQ(commit->date, c.date);
        // commit_parse_text does not keep the bytes it is given; attaching them to the record is
        // left to commit_load. Here that matters, as the block is gone once parse_exact returns.
        EXPECT_EQ(commit->text, nullptr);
    }
}

TEST(CommitParse, ParsesOnceAndSkipsParentsOfAnotherKind)
{
    commit_rec *commit = commit_find_or_make(label_id("parse once"));
    // Registering the id as a blob first is what makes it unusable as a parent. The parse reports
    // it, leaves it out, still returns 0 and goes on to the next parent.
    std::string blob_parent = hex(blob_find_or_make(label_id("parent that is a blob"))->object.id);
    std::string text = "tree " + tree_hex + "\nparent " + blob_parent + "\nparent " + parent1_hex +
                       "\n" + author + committer + "\n";
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_exact(commit, text), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(blob_parent), std::string::npos) << err;
    EXPECT_EQ(parent_hexes(commit), std::vector<std::string>{parent1_hex});
    // A second parse changes nothing, even with other text.
    EXPECT_EQ(parse_exact(commit, "garbage"), 0);
    EXPECT_EQ(parent_hexes(commit), std::vector<std::string>{parent1_hex});

    // A failed parse is not retried either.
    commit_rec *bad = commit_find_or_make(label_id("parse fails once"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_exact(bad, "tree"), -1);
    testing::internal::GetCapturedStderr();
    // The 0 comes from the parsed flag, not from reading this valid text, and the null tree on the
    // next line proves it.
    EXPECT_EQ(parse_exact(bad, "tree " + tree_hex + "\n\n"), 0);
    EXPECT_EQ(bad->tree, nullptr);
}

TEST(CommitLoad, ReadsKeepsOrFreesTheText)
{
    scratch_repo repo;
    content_id tree = repo.write("tree", "");
    content_id root = repo.write("commit", commit_text(tree, {}, 500, "commit load: root\n"));
    // The child names the root as its parent, so loading it creates a record for the root that the
    // steps below can load in turn.
    std::string child_text = commit_text(tree, {root}, 600, "commit load: child\n");
    content_id child = repo.write("commit", child_text);

    EXPECT_EQ(commit_load(nullptr), -1);
    commit_rec *record = commit_find_or_make(child);
    ASSERT_EQ(commit_load(record), 0);
    EXPECT_EQ(record->date, 600u);
    ASSERT_NE(record->text, nullptr);
    EXPECT_EQ(std::string(record->text), child_text);
    ASSERT_EQ(commit_chain_length(record->parents), 1u);
    commit_rec *parent = record->parents->item;
    EXPECT_EQ(content_id_compare(parent->object.id, root), 0);
    // Loading a commit makes records for its parents but does not load them, so history is read
    // one commit at a time.
    EXPECT_EQ(parent->object.parsed, 0u);

    // With the flag off the bytes are freed after parsing, so the date is filled in while text
    // stays null. The flag is global and is restored before the checks.
    keep_commit_texts = 0;
    EXPECT_EQ(commit_load(parent), 0);
    keep_commit_texts = 1;
    EXPECT_EQ(parent->text, nullptr);
    EXPECT_EQ(parent->date, 500u);

    testing::internal::CaptureStderr();
    content_id missing = label_id("commit load: missing");
    // An id with no object and an id stored as a blob both give -1, and both ids have to show up
    // in the captured errors.
    EXPECT_EQ(commit_load(commit_find_or_make(missing)), -1);
    content_id blob = repo.write("blob", "commit load: a blob\n");
    EXPECT_EQ(commit_load(commit_find_or_make(blob)), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(hex(missing)), std::string::npos) << err;
    EXPECT_NE(err.find(hex(blob)), std::string::npos) << err;
}

TEST(CommitLoad, FromIdPeelsTags)
{
    scratch_repo repo;
    content_id tree = repo.write("tree", "");
    content_id commit = repo.write("commit", commit_text(tree, {}, 700, "commit peel\n"));
    content_id tag = repo.write(
        "tag", "object " + hex(commit) + "\ntype commit\ntag peel-me\ntagger T <t@e> 1 +0000\n\n");
    // A tag pointing at a tag, so that reaching the commit takes two steps.
    content_id outer = repo.write("tag", "object " + hex(tag) +
                                             "\ntype tag\ntag outer\ntagger T <t@e> 2 +0000\n\n");
    commit_rec *direct = commit_from_id_peeled(commit, 0);
    ASSERT_NE(direct, nullptr);
    // Compares pointers: a commit reached through two tags must be the very record found by its
    // own id, not a second copy.
    EXPECT_EQ(commit_from_id_peeled(outer, 0), direct);
    EXPECT_EQ(commit_from_id_or_error(tag), direct);

    testing::internal::CaptureStderr();
    // A tree is an object that exists but does not peel to a commit. Quiet mode returns null
    // without a message, while commit_from_id_or_error also returns null but names the id.
    EXPECT_EQ(commit_from_id_peeled(tree, 1), nullptr);
    std::string quiet = testing::internal::GetCapturedStderr();
    EXPECT_EQ(quiet, "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(commit_from_id_or_error(tree), nullptr);
    std::string loud = testing::internal::GetCapturedStderr();
    EXPECT_NE(loud.find(hex(tree)), std::string::npos) << loud;
    // An id with no object behind it gives null rather than ending the program.
    EXPECT_EQ(commit_from_id_peeled(label_id("peel: nothing"), 1), nullptr);
}

TEST(CommitParse, FirstBodyLine)
{
    struct body_case {
        const char *text;
        int length;
        // The header "tree x\n\n" takes 8 bytes, so a body starts at offset 8. In the row without
        // a blank line, offset 21 is the length of the text, which is where its NUL stands.
        size_t start; // offset of *start
    } cases[] = {
        {"tree x\n\nsubject\nbody\n", 7, 8},
        {"tree x\n\nsubject", 7, 8},
        {"tree x\n\n\nsecond paragraph\n", 0, 8},
        {"tree x\n\n", 0, 8},
        {"tree x\nno blank line\n", 0, 21},
        {"", 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const char *start = nullptr;
        EXPECT_EQ(commit_first_body_line(c.text, &start), c.length);
        // Compares addresses, not characters: start has to point into the text that was passed in.
        EXPECT_EQ(start, c.text + c.start);
    }
}

} // namespace
