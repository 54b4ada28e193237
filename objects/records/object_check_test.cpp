/*
 * Runs the object checks and the link walk on records built in memory and on objects written to a
 * scratch repository, and compares the outcome with tables of cases. A check's outcome is seen
 * twice: as the returned sum, and as the reports that collect appends to the shared problems list,
 * so a test clears that list before the calls whose reports it counts. Records live in one
 * process-wide table, which is why cases use labels of their own: an id keeps its record, and the
 * kind once given to it, across tests.
 */
#include "objects/records/object_check.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "objects/records/record_test_support.h"
#include "objects/records/tag.h"
#include "objects/tree/tree.h"

namespace {

using namespace record_test;

// A report as collect received it, with the format already expanded, since the variable arguments
// are gone once the callback returns.
struct problem {
    int severity;
    std::string text;
};

std::vector<problem> problems;

// Returns 10 plus the severity, so that a test can tell a sum of callback results from a sum of
// severities: an error and a warning give 11 + 12 = 23, not 3.
int collect(repo_object *, int severity, const char *format, ...)
{
    // vsnprintf cuts a text after 511 characters and still ends it with a NUL, so a word that a
    // test looks for must come before that.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    problems.push_back({severity, text});
    return 10 + severity;
}

// Leaves the texts out, so that one vector comparison covers the number, the severities and the
// order of the reports.
std::vector<int> severities()
{
    std::vector<int> out;
    for (const auto &p : problems)
        out.push_back(p.severity);
    return out;
}

// Builds a raw tree entry: mode, space, name, NUL, then the id as plain bytes, not hex. The NUL is
// appended as a char because a string literal holding just a NUL would append nothing.
std::string entry(const std::string &mode, const std::string &name, unsigned char fill = 1)
{
    return mode + ' ' + name + '\0' + std::string(content_id_size, static_cast<char>(fill));
}

// A parsed tree record of a label holding a copy of bytes.
tree_rec *memory_tree(const std::string &label, const std::string &bytes)
{
    // The record comes from the shared table, so a label used twice would hand back the same tree
    // instead of a fresh one.
    tree_rec *tree = tree_find_or_make(label_id(label));
    // malloc(0) may return null, so an empty tree still gets one byte; the size given to the
    // record stays 0.
    void *buffer = malloc(bytes.size() ? bytes.size() : 1);
    memcpy(buffer, bytes.data(), bytes.size());
    tree_set_buffer(tree, buffer, static_cast<uint32_t>(bytes.size()));
    return tree;
}

// Trees differ from commits and identity lines in that the check goes through the whole tree and
// reports several kinds of problem, each kind once.
TEST(ObjectCheck, TreeProblemsAreReportedOnceEachInAFixedOrder)
{
    struct tree_case {
        const char *label;
        std::string bytes;
        int strict;
        std::vector<int> severities; // of the reports, in order
        std::vector<std::string> words; // one per report
    };
    // Names compare as bytes, a directory as if its name ended in '/'. File a therefore sorts
    // before a.c, but directory a sorts after it, because '.' (0x2e) is less than '/' (0x2f). In
    // the case with everything at once, z/ before b and b before a both break the order, yet one
    // order report is expected, and the reports follow a fixed sequence of kinds, not the sequence
    // of the entries.
    const tree_case cases[] = {
        {"empty tree", "", 1, {}, {}},
        {"well-formed entries",
         entry("100644", "a") + entry("100755", "b") + entry("120000", "c") +
             entry("40000", "d") + entry("160000", "e"),
         1, {}, {}},
        {"file a.c before file a", entry("100644", "a.c") + entry("100644", "a"), 0, {1},
         {"order"}},
        {"file a before a.c", entry("100644", "a") + entry("100644", "a.c"), 0, {}, {}},
        {"directory a after a.c", entry("100644", "a.c") + entry("40000", "a"), 0, {}, {}},
        {"directory a before a.c", entry("40000", "a") + entry("100644", "a.c"), 0, {1},
         {"order"}},
        {"three of one name", entry("100644", "x") + entry("100644", "x") + entry("100644", "x"),
         0, {1}, {"same name"}},
        {"file and directory of one name", entry("100644", "x") + entry("40000", "x"), 0, {1},
         {"same name"}},
        {"group-writable file, lenient", entry("100664", "g"), 0, {}, {}},
        {"group-writable file, strict", entry("100664", "g"), 1, {2}, {"mode"}},
        {"unknown mode", entry("100600", "m"), 0, {2}, {"mode"}},
        {"zero-padded directory mode", entry("040000", "d"), 1, {2}, {"leading zero"}},
        {"slash in a name", entry("100644", "dir/file"), 0, {2}, {"slash"}},
        {"everything at once",
         entry("100644", "z/") + entry("0100644", "b") + entry("100600", "b") +
             entry("100644", "a"),
         0, {2, 2, 2, 1, 1}, {"slash", "leading zero", "mode", "same name", "order"}},
        {"corrupt entries", "100644 short", 0, {1}, {"corrupt"}},
    };
    // Numbers the labels so that no case meets the tree record of an earlier one.
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        tree_rec *tree = memory_tree("check tree " + std::to_string(n++), c.bytes);
        problems.clear();
        int result = objchk_check_object(&tree->object, c.strict, collect);
        EXPECT_EQ(severities(), c.severities);
        // For the case with everything at once this is 3 * 12 + 2 * 11 = 58.
        int expected = 0;
        for (int severity : c.severities)
            expected += 10 + severity;
        EXPECT_EQ(result, expected);
        // Bounded by both sizes: a wrong number of reports has already failed above and must not
        // lead to reading past either vector.
        for (size_t i = 0; i < problems.size() && i < c.words.size(); i++)
            EXPECT_NE(problems[i].text.find(c.words[i]), std::string::npos) << problems[i].text;
    }
}

// A commit record of a label parsed from text, the text kept.
commit_rec *kept_commit(const std::string &label, const std::string &text)
{
    // The parse result is ignored on purpose, since several cases are malformed and the check must
    // still cope with the half-filled record.
    commit_rec *commit = commit_find_or_make(label_id(label));
    // Keeps the parser's messages about malformed cases out of the test output. Google Test allows
    // one stderr capture at a time, so this one has to end before the caller starts its own.
    testing::internal::CaptureStderr();
    commit_parse_text(commit, text.data(), text.size());
    testing::internal::GetCapturedStderr();
    // Parsing does not store the text, so a copy is attached by hand for the check to read; it has
    // to outlive the argument.
    commit->text = strdup(text.c_str());
    return commit;
}

TEST(ObjectCheck, CommitsStopAtTheFirstProblem)
{
    const std::string tree = "tree " + hex(label_id("check: commit tree")) + "\n";
    const std::string parent = "parent " + hex(label_id("check: commit parent")) + "\n";
    const std::string author = "author A U <wren@example.org> 1600000000 +0000\n";
    const std::string committer = "committer C O <piet@example.net> 1600000001 -0100\n";
    // Entering the id as a blob first makes the table refuse it as a tree later, which is how a
    // well-formed tree line can still name something unusable.
    const std::string blob_tree =
        "tree " + hex(blob_find_or_make(label_id("check: tree that is a blob"))->object.id) + "\n";
    // Apart from the last case, the fault lies in the text alone. The 40 x characters have the
    // length of an id but are not hex, and the parent line with an extra 0 has a valid id with the
    // newline one byte late. The date 99999999999 is all digits without a leading zero, so just
    // its range can be at fault.
    struct commit_case {
        const char *label;
        std::string text;
        const char *word; // null: no problem
    } cases[] = {
        {"well formed", tree + parent + author + committer + "\nmessage\n", nullptr},
        {"root commit", tree + author + committer + "\n", nullptr},
        {"no tree line", "tree\n" + author + committer + "\n", "tree line"},
        {"bad parent id", tree + "parent " + std::string(40, 'x') + "\n" + author + committer,
         "parent line"},
        {"parent line one byte long",
         tree + "parent " + hex(label_id("x")) + "0\n" + author + committer, "parent line"},
        {"no author", tree + committer + "\n", "author"},
        {"no committer", tree + author + "\n", "committer"},
        {"bad author identity", tree + "author A U <wren@example.org> 1600000000 +01000\n" +
                                    committer + "\n",
         "time zone"},
        {"bad committer identity", tree + author + "committer C O <piet@example.net> 012 +0000\n\n",
         "leading zero"},
        {"committer date out of range",
         tree + author + "committer C <c@e> 99999999999 +0000\n\n", "date"},
        {"tree known as a blob", blob_tree + author + committer + "\n", "tree"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        commit_rec *commit = kept_commit("check commit " + std::to_string(n++), c.text);
        problems.clear();
        testing::internal::CaptureStderr();
        int result = objchk_check_object(&commit->object, 0, collect);
        testing::internal::GetCapturedStderr();
        if (!c.word) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(problems.empty());
            continue;
        }
        // A single error gives 11; going on to a second problem would make the sum at least 22.
        EXPECT_EQ(result, 11);
        // An assertion that ends the test, because the next lines index the first problem.
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].severity, 1);
        EXPECT_NE(problems[0].text.find(c.word), std::string::npos) << problems[0].text;
    }

    // Parents that the record lacks, with and without a graft.
    content_id skipped = blob_find_or_make(label_id("check: parent that is a blob"))->object.id;
    // The text has one parent line, but its id is already held as a blob, so the record ends up
    // with fewer parents than the text names.
    commit_rec *short_of_parents =
        kept_commit("check: parent missing", tree + "parent " + hex(skipped) + "\n" + author +
                                                 committer + "\n");
    problems.clear();
    EXPECT_EQ(objchk_check_object(&short_of_parents->object, 0, collect), 11);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].text.find("parents"), std::string::npos) << problems[0].text;

    content_id grafted_id = label_id("check: grafted");
    // The graft lists one parent while the text below names two. It is inserted before the parse
    // so that the record is filled with the graft in force.
    graft_entry *graft = commit_graft_new(grafted_id, 1);
    graft->parents[0] = label_id("check: graft parent");
    commit_graft_insert(graft, 0);
    commit_rec *grafted = commit_find_or_make(grafted_id);
    std::string two_parents = tree + parent + "parent " + hex(label_id("check: second")) + "\n" +
                              author + committer + "\n";
    ASSERT_EQ(commit_parse_text(grafted, two_parents.data(), two_parents.size()), 0);
    grafted->text = strdup(two_parents.c_str());
    problems.clear();
    // Passing here shows that, with a graft, the record's parents are compared with the graft and
    // not with the two lines of the text.
    EXPECT_EQ(objchk_check_object(&grafted->object, 0, collect), 0);
    // The record now holds the text's two parents where the graft says one.
    commit_chain_push(commit_find_or_make(label_id("check: extra")), &grafted->parents);
    EXPECT_EQ(objchk_check_object(&grafted->object, 0, collect), 11);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].text.find("graft"), std::string::npos) << problems[0].text;
    // Grafts are shared by the whole process, so this one is taken out for the tests that follow,
    // and before it is freed, so that no lookup can reach freed memory.
    commit_graft_remove(grafted_id);
    free(graft);
}

TEST(ObjectCheck, IdentityLines)
{
    // The valid lines include the extremes: an empty e-mail and a date of exactly 0, which does
    // not count as a leading zero. A time zone needs a sign, four digits and the newline, so
    // +01000, 0100, +010 and a line that ends without '\n' all fail on it. A text that stops
    // within the date fails on the date instead.
    struct identity_case {
        const char *line;
        const char *word; // null: valid
    } cases[] = {
        {"Wren Halloway <wren@example.org> 1600000000 +0100\n", nullptr},
        {"A <> 0 -1200\n", nullptr},
        {"Wren Halloway <wren@example.org> 1600000000 +01000\n", "time zone"},
        {"Wren Halloway <wren@example.org> 1600000000 0100\n", "time zone"},
        {"Wren Halloway <wren@example.org> 1600000000 +010\n", "time zone"},
        {"<wren@example.org> 1 +0000\n", "space"},
        {"\n", "space"},
        {">a 1 +0000\n", "space"},
        {"Halloway<wren@example.org> 1 +0000\n", "space"},
        {"Wren Halloway wren@example.org\n", "space"},
        {"Wren Halloway <wren@example.org 1 +0000\n", "e-mail"},
        {"Wren Halloway <wren@example.org>1 +0000\n", "space before the date"},
        {"Wren Halloway <wren@example.org> 0123 +0000\n", "leading zero"},
        {"Wren Halloway <wren@example.org> 12x3 +0000\n", "malformed date"},
        {"Wren Halloway <wren@example.org> 1600000000 +0100", "time zone"},
        {"Wren Halloway <wren@example.org> 16", "malformed date"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        problems.clear();
        const char *cursor = c.line;
        // A null object is allowed, as the identity check just passes it on to the report and
        // collect ignores it.
        int result = objchk_check_identity(&cursor, nullptr, collect);
        if (!c.word) {
            EXPECT_EQ(result, 0);
            // The lines hold one '\n' at their end, so moving past it leaves the cursor on the
            // final NUL.
            EXPECT_EQ(cursor, c.line + strlen(c.line));
            continue;
        }
        EXPECT_EQ(result, 11);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].text.find(c.word), std::string::npos) << problems[0].text;
        // After a problem the cursor must still be at the start of the line, so a caller cannot
        // rely on it to skip a bad line.
        EXPECT_EQ(cursor, c.line);
    }
}

TEST(ObjectCheck, TagsBlobsAndNoObject)
{
    problems.clear();
    // Having no object at all is itself a reported error and not a crash.
    EXPECT_EQ(objchk_check_object(nullptr, 0, collect), 11);
    EXPECT_EQ(objchk_check_object(&blob_find_or_make(label_id("check: blob"))->object, 1, collect),
              0);
    tag_rec *tag = tag_find_or_make(label_id("check: tag without target"));
    // Set by hand so that the record counts as parsed although no tag text was read. Records come
    // zeroed, so tagged is still null here.
    tag->object.parsed = 1;
    EXPECT_EQ(objchk_check_object(&tag->object, 0, collect), 11);
    // A target of unknown kind is enough; the check wants a target, not a parsed one.
    tag->tagged = obj_find_or_make_untyped(label_id("check: tag target"));
    EXPECT_EQ(objchk_check_object(&tag->object, 0, collect), 0);
    // The list was cleared once at the top, so it holds the null object and the tag without a
    // target, and nothing from the calls that passed.
    EXPECT_EQ(severities(), (std::vector<int>{1, 1}));
}

struct link {
    repo_object *object;
    int type;
};

// Returning 0 keeps the walk going and leaves its result at 0.
int collect_link(repo_object *object, int type, void *data)
{
    auto *links = static_cast<std::vector<link> *>(data);
    links->push_back({object, type});
    return 0;
}

// Gives -7 on the call that brings the counter to 2 and 5 on the others. A counter that starts at
// 2 or more therefore never stops the walk.
int stop_at_second(repo_object *, int, void *data)
{
    int *calls = static_cast<int *>(data);
    return ++*calls == 2 ? -7 : 5;
}

TEST(ObjectCheck, LinksOfEachKind)
{
    scratch_repo repo;
    content_id file = repo.write("blob", "links: file\n");
    content_id sub = repo.write("tree", "");
    // Entries f and l share one blob id, n has a made-up id that was never written, and s is a
    // directory. The NULs are added as one-character strings, because one inside a literal would
    // end it early.
    std::string tree_bytes = "100644 f" + std::string(1, '\0') +
                             std::string(reinterpret_cast<const char *>(file.hash), 20) +
                             "120000 l" + std::string(1, '\0') +
                             std::string(reinterpret_cast<const char *>(file.hash), 20) +
                             "160000 n" + std::string(1, '\0') + std::string(20, '\x07') +
                             "40000 s" + std::string(1, '\0') +
                             std::string(reinterpret_cast<const char *>(sub.hash), 20);
    content_id tree = repo.write("tree", tree_bytes);
    content_id parent = repo.write("commit", commit_text(tree, {}, 1, "links: parent\n"));
    content_id commit = repo.write("commit", commit_text(tree, {parent}, 2, "links: child\n"));
    content_id tag = repo.write("tag", "object " + hex(commit) +
                                           "\ntype commit\ntag links\ntagger T <t@e> 3 +0000\n\n");

    std::vector<link> links;
    // The tree must come before the parents.
    EXPECT_EQ(objchk_for_each_link(&commit_find_or_make(commit)->object, collect_link, &links), 0);
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(content_id_compare(links[0].object->id, tree), 0);
    EXPECT_EQ(links[0].type, obj_type_tree);
    EXPECT_EQ(content_id_compare(links[1].object->id, parent), 0);
    EXPECT_EQ(links[1].type, obj_type_commit);

    links.clear();
    EXPECT_EQ(objchk_for_each_link(&tree_find_or_make(tree)->object, collect_link, &links), 0);
    // Four entries give three links: the 160000 entry names a commit of another repository and is
    // passed over, while the symbolic link counts as a blob.
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].type, obj_type_blob);
    EXPECT_EQ(links[1].type, obj_type_blob);
    // Equal pointers, since the table keeps one record per id.
    EXPECT_EQ(links[1].object, links[0].object);
    EXPECT_EQ(links[2].type, obj_type_tree);
    EXPECT_EQ(content_id_compare(links[2].object->id, sub), 0);

    links.clear();
    EXPECT_EQ(objchk_for_each_link(&tag_find_or_make(tag)->object, collect_link, &links), 0);
    ASSERT_EQ(links.size(), 1u);
    // The tag's text says its target is a commit, but the walk passes the target on without
    // claiming a type.
    EXPECT_EQ(links[0].type, obj_link_any_type);
    EXPECT_EQ(content_id_compare(links[0].object->id, commit), 0);

    EXPECT_EQ(objchk_for_each_link(&blob_find_or_make(file)->object, collect_link, &links), 0);
    EXPECT_EQ(objchk_for_each_link(nullptr, collect_link, &links), -1);

    // The first non-zero result is kept; a negative one stops at once.
    int calls = 0;
    // The first call returns 5, which is remembered; the second returns -7, which replaces it and
    // ends the walk before the third link.
    EXPECT_EQ(objchk_for_each_link(&tree_find_or_make(tree)->object, stop_at_second, &calls), -7);
    EXPECT_EQ(calls, 2);
    // Starting at 5, the two calls count to 6 and 7 and both return 5. The result must be that
    // first 5, not the sum 10.
    calls = 5;
    EXPECT_EQ(objchk_for_each_link(&commit_find_or_make(commit)->object, stop_at_second, &calls),
              5);

    // An entry of an unknown mode makes the result -1 but the walk goes on.
    std::string odd = "100644 a" + std::string(1, '\0') +
                      std::string(reinterpret_cast<const char *>(file.hash), 20) + "70000 b" +
                      std::string(1, '\0') + std::string(20, '\x09') + "100644 c" +
                      std::string(1, '\0') +
                      std::string(reinterpret_cast<const char *>(file.hash), 20);
    tree_rec *odd_tree = memory_tree("links: odd mode", odd);
    links.clear();
    // The error text is kept, as it must name both the bad mode and the tree that holds it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(objchk_for_each_link(&odd_tree->object, collect_link, &links), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(links.size(), 2u);
    EXPECT_NE(err.find("70000"), std::string::npos) << err;
    EXPECT_NE(err.find(hex(odd_tree->object.id)), std::string::npos) << err;
}

TEST(ObjectCheck, DefaultReportPrintsTheObjectAndTheProblem)
{
    repo_object *object = obj_find_or_make_untyped(label_id("check: printed"));
    testing::internal::CaptureStderr();
    // The severity passed is a warning, yet the result is 1, so the default report counts every
    // problem alike.
    EXPECT_EQ(objchk_print_problem(object, 2, "problem number %d", 42), 1);
    // Covers a null object and a text far longer than usual. Just a short run of y is looked for,
    // so the text may be shortened in print.
    EXPECT_EQ(objchk_print_problem(nullptr, 1, "%s", std::string(5000, 'y').c_str()), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(hex(object->id)), std::string::npos) << err;
    EXPECT_NE(err.find("problem number 42"), std::string::npos) << err;
    EXPECT_NE(err.find("yyyy"), std::string::npos) << err;
}

} // namespace
