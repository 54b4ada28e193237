// Tests of ignore-rule parsing, matching and the rule sources of a scan.

#include "index/worktree/dir_scan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/config/settings.h"
#include "base/config/settings_test_support.h"
#include "index/file/staging_index.h"
#include "index/worktree/worktree_test_support.h"
#include "objects/store/object_store.h"

namespace {

using worktree_test::scratch_worktree;

// Rules read from text, freed with the test.
struct rules_from_text {
    // The list's rules point into text, and into the base string given to the constructor, so the
    // caller's base must outlive this object.
    ignore_list list;
    char *text = nullptr;
    rules_from_text(scratch_worktree &tree, const std::string &content, const char *base)
    {
        tree.file("rules", content);
        EXPECT_EQ(ign_read_rules_file("rules", base, strlen(base), &text, &list, 0), 0);
    }
    ~rules_from_text()
    {
        // The list goes before the buffer, in the order the reader's contract asks for.
        ign_list_release(&list);
        free(text);
    }
};

TEST(IgnoreRules, LineGivesPatternDecisionAndFlags)
{
    // The flags follow from the text alone. "*.[oa]" lacks the ends-with flag because a wildcard
    // follows the star, and "/top" keeps its slash in the pattern because the matcher removes it.
    // Both "build/" forms count as slashless, since the final slash is dropped before that test.
    struct {
        const char *line;
        const char *pattern;
        int decision;
        unsigned flags;
    } cases[] = {
        {"build/", "build", 1, ign_rule_dir_only | ign_rule_owned | ign_rule_no_slash | ign_rule_literal},
        {"!build/", "build", 0, ign_rule_dir_only | ign_rule_owned | ign_rule_no_slash | ign_rule_literal},
        {"*.o", "*.o", 1, ign_rule_no_slash | ign_rule_ends_with},
        {"*.[oa]", "*.[oa]", 1, ign_rule_no_slash},
        {"a/*.o", "a/*.o", 1, 0},
        {"/top", "/top", 1, ign_rule_literal},
        {"!x?y", "x?y", 0, ign_rule_no_slash},
        {"doc/api/", "doc/api", 1, ign_rule_dir_only | ign_rule_owned | ign_rule_literal},
    };
    for (const auto &c : cases) {
        // A fresh list per case keeps the rule under test at index 0.
        ignore_list list;
        ign_add_rule(c.line, "", 0, &list);
        ASSERT_EQ(list.count, 1u);
        const ignore_rule &rule = list.rules[0];
        EXPECT_STREQ(rule.pattern, c.pattern) << c.line;
        EXPECT_EQ(rule.pattern_length, strlen(c.pattern)) << c.line;
        EXPECT_EQ(rule.decision, c.decision) << c.line;
        EXPECT_EQ(rule.flags, c.flags) << c.line;
        // Also frees the copied pattern that the directory-only cases own.
        ign_list_release(&list);
    }
}

TEST(IgnoreRules, MatchingOneList)
{
    // Marks a case as having no kind. It is turned into a null pointer at the call and is not
    // itself handed to the matcher.
    constexpr int no_kind = -1;
    // Expected values tell three outcomes apart: 1 is excluded, 0 is re-included by a '!' rule,
    // and -1 means no rule matched. The two cases with both "build/" and "!build" differ just in
    // line order and give opposite answers, which pins down that the last matching line wins.
    struct {
        const char *rules;
        const char *base;
        const char *path;
        int kind; // wt_kind_, or no_kind for no kind pointer
        int expected;
    } cases[] = {
        {"build/\n", "", "build", wt_kind_directory, 1},
        {"build/\n", "", "build", wt_kind_file, -1},
        {"build/\n", "", "x/build", wt_kind_directory, 1},
        {"build/\n!build\n", "", "build", wt_kind_directory, 0},
        {"!build\nbuild/\n", "", "build", wt_kind_directory, 1},
        {"*.o\n", "", "a/b/x.o", wt_kind_file, 1},
        {"*.o\n", "", "x.oo", wt_kind_file, -1},
        {"*.o\n", "", "o", wt_kind_file, -1},
        {"*.[oa]\n", "", "d/lib.a", wt_kind_file, 1},
        {"foo?\n", "", "x/fooa", wt_kind_file, 1},
        {"foo\n", "", "x/foo", wt_kind_file, 1},
        {"foo\n", "", "x/foobar", wt_kind_file, -1},
        {"a/*.o\n", "", "a/x.o", wt_kind_file, 1},
        {"a/*.o\n", "", "a/b/x.o", wt_kind_file, -1},
        {"a/*.o\n", "", "b/a/x.o", wt_kind_file, -1},
        {"/top.txt\n", "", "top.txt", wt_kind_file, 1},
        {"/top.txt\n", "", "sub/top.txt", wt_kind_file, -1},
        {"*.log\n!keep.log\n", "", "keep.log", wt_kind_file, 0},
        {"*.log\n!keep.log\n", "", "other.log", wt_kind_file, 1},
        {"# *.c\r\n\r\n*.tmp\r\n", "", "a.tmp", wt_kind_file, 1},
        {"# *.c\r\n\r\n*.tmp\r\n", "", "a.c", wt_kind_file, -1},
        {"*.tmp", "", "a.tmp", wt_kind_file, 1},  // no final newline
        // Rules of a file in directory "sub/".
        {"x/*.c\n", "sub/", "sub/x/a.c", wt_kind_file, 1},
        {"x/*.c\n", "sub/", "x/a.c", wt_kind_file, -1},
        {"/anchored\n", "sub/", "sub/anchored", wt_kind_file, 1},
        {"/anchored\n", "sub/", "sub/d/anchored", wt_kind_file, -1},
        {"d/e\n", "sub/", "sub/d/e", wt_kind_file, 1},
        {"d/e\n", "sub/", "subd/e", wt_kind_file, -1},
        // Without a kind a directory-only rule covers what lies below it.
        {"build/\n", "", "build", no_kind, 1},
        {"build/\n", "", "build/x.o", no_kind, 1},
        {"build/\n", "", "builder.c", no_kind, -1},
    };
    scratch_worktree tree;
    for (const auto &c : cases) {
        // Rewrites the same "rules" file for this case and reads it again, so cases do not see one
        // another's rules.
        rules_from_text rules(tree, c.rules, c.base);
        const char *slash = strrchr(c.path, '/');
        const char *base_name = slash ? slash + 1 : c.path;
        // A copy, because the matcher may write the kind it finds through the pointer.
        int kind = c.kind;
        int result = ign_match_list(c.path, strlen(c.path), base_name,
                                    c.kind == no_kind ? nullptr : &kind, &rules.list);
        EXPECT_EQ(result, c.expected) << "rules '" << c.rules << "' path " << c.path;
    }
}

// Passing wt_kind_none makes the matcher examine the tree itself and report what it found through
// the pointer.
TEST(IgnoreRules, DirectoryOnlyRuleLooksUpUnknownKind)
{
    scratch_worktree tree;
    tree.directory("build");
    tree.file("build.txt/x");
    tree.file("cache");
    rules_from_text rules(tree, "build/\ncache/\n", "");
    int kind = wt_kind_none;
    // Rules are tried from the end, so "cache/" triggers the lookup of "build" and fails on the
    // name. Then "build/" matches using the kind already stored.
    EXPECT_EQ(ign_match_list("build", 5, "build", &kind, &rules.list), 1);
    EXPECT_EQ(kind, wt_kind_directory);
    // Reset, since the previous call left the directory kind here and no new lookup would take
    // place.
    kind = wt_kind_none;
    EXPECT_EQ(ign_match_list("cache", 5, "cache", &kind, &rules.list), -1);
    EXPECT_EQ(kind, wt_kind_file);
}

TEST(IgnoreRules, ReadingFiles)
{
    scratch_worktree tree;
    ignore_list list;
    // A non-null start value shows that the reader clears the pointer even when opening the file
    // fails.
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(ign_read_rules_file("missing", "", 0, &text, &list, 0), -1);
    EXPECT_EQ(text, nullptr);

    tree.file("empty");
    // An empty file is a success without a buffer, in contrast to the missing file above.
    EXPECT_EQ(ign_read_rules_file("empty", "", 0, &text, &list, 0), 0);
    EXPECT_EQ(text, nullptr);
    tree.file("comments", "# one\n\n#two\n");
    EXPECT_EQ(ign_read_rules_file("comments", "", 0, &text, &list, 0), 0);
    // Two lines start with '#' and one is blank, so nothing becomes a rule, yet a buffer was
    // allocated and has to be freed.
    EXPECT_EQ(list.count, 0u);
    free(text);

    // A directory cannot be read as a file.
    tree.directory("adir");
    // The failure must leave the list as it was, without half-read rules.
    EXPECT_EQ(ign_read_rules_file("adir", "", 0, &text, &list, 0), -1);
    EXPECT_EQ(list.count, 0u);
    ign_list_release(&list);
}

TEST(IgnoreRulesDeathTest, FileOfFourGigabytesIsFatal)
{
    scratch_worktree tree;
    tree.file("huge");
    // Sets the length without writing data. 1 << 32 is 4294967296, one byte above the largest size
    // the reader accepts.
    ASSERT_EQ(truncate("huge", static_cast<off_t>(1) << 32), 0);
    ignore_list list;
    // A fatal exit ends the process, so the call runs as a death test. The message must name the
    // file.
    EXPECT_EXIT(ign_read_rules_file("huge", "", 0, nullptr, &list, 0),
                testing::ExitedWithCode(128), "huge");
}

TEST(IgnoreRules, MissingFileReadFromIndexWhenNotExpectedInWorkTree)
{
    scratch_worktree tree;
    // There is no final newline, so the reader has to add one before it can split lines.
    const char rules[] = "*.gen";
    content_id blob{};
    ASSERT_EQ(odb_write_object(rules, strlen(rules), "blob", &blob), 0);
    // Three entries start from the same blob, and one property is varied at a time: this one has
    // the sparse flag and a blob, the next lacks the flag, and the third is given a tree object
    // instead.
    tree.stage("sparse/.vokignore", 0100644, idx_flag_sparse)->id = blob;
    tree.stage("plain/.vokignore")->id = blob;
    tree.stage("tree/.vokignore", 0100644, idx_flag_sparse)->id = blob;
    content_id tree_id{};
    ASSERT_EQ(odb_write_object("", 0, "tree", &tree_id), 0);
    // Repoints the entry staged last, "tree/.vokignore", at an object that is not a blob.
    tree.staged.back()->id = tree_id;

    ignore_list list;
    char *text = nullptr;
    // The final argument 1 allows the fallback to the index. No such file exists on disk, so the
    // rule can come just from the staged blob.
    EXPECT_EQ(ign_read_rules_file("sparse/.vokignore", "sparse/", 7, &text, &list, 1), 0);
    ASSERT_EQ(list.count, 1u);
    EXPECT_STREQ(list.rules[0].pattern, "*.gen");
    EXPECT_EQ(ign_match_list("sparse/a.gen", 12, "a.gen", nullptr, &list), 1);
    char *other = nullptr;
    // The same path fails once the fallback is not requested.
    EXPECT_EQ(ign_read_rules_file("sparse/.vokignore", "", 0, &other, &list, 0), -1);
    EXPECT_EQ(ign_read_rules_file("plain/.vokignore", "", 0, &other, &list, 1), -1);
    EXPECT_EQ(ign_read_rules_file("tree/.vokignore", "", 0, &other, &list, 1), -1);
    // Nothing is staged under this name, so the index search itself fails.
    EXPECT_EQ(ign_read_rules_file("none/.vokignore", "", 0, &other, &list, 1), -1);
    EXPECT_EQ(other, nullptr);
    // The four failed reads added nothing to the rule from the first one.
    EXPECT_EQ(list.count, 1u);
    ign_list_release(&list);
    free(text);
}

TEST(IgnoreRules, SourcesAndPrecedence)
{
    scratch_worktree tree;
    // The two shared files contradict each other on purpose. "*.x" here is countered by "!a.x" in
    // the user's file, and "!keep.y" here by "*.y" there, so "a.x" and "keep.y" show which is read
    // later.
    tree.file(".vok/info/exclude", "*.x\n!keep.y\n");
    tree.file("user-excludes", "!a.x\n*.y\n");
    tree.file(".vokignore", "*.p\n");
    tree.file("sub/.vokignore", "!*.p\n/anchored\nd/*.q\n");
    tree.file("sub/deeper/.vokignore", "*.p\n");
    std::string user = tree.dir.at("user-excludes");
    setting_text_scope user_file(&user_excludes_path, user.c_str());

    dir_scan scan;
    // A string literal can be passed because the rule keeps just a pointer to it. Without this
    // rule "cmd.x" would be excluded by "*.x".
    ign_add_rule("!cmd.x", "", 0, &scan.lists[ign_list_command_line]);
    ign_add_standard_sources(&scan);
    EXPECT_STREQ(scan.per_dir_file_name, ".vokignore");

    // The order of the cases matters, as one scan answers them all and its directory stack moves
    // from path to path. "sub/f.p" is asked twice, before and after other directories, to show
    // that rules are dropped on leaving and read again on return.
    struct {
        const char *path;
        int expected;
    } cases[] = {
        {"sub/f.p", 0},          // the deeper file overrides the top one
        {"f.p", 1},
        {"sub/deeper/f.p", 1},
        {"sub/anchored", 1},
        {"sub/deeper/anchored", 0},
        {"anchored", 0},
        {"sub/d/z.q", 1},
        {"sub2/f.p", 1},         // "sub/" rules do not reach "sub2/"
        {"sub2/d/z.q", 0},
        {"sub/f.p", 0},          // back again after leaving the directory
        {"cmd.x", 0},            // command-line rules come first
        {"b.x", 1},              // the repository's exclude file
        {"a.x", 0},              // the user's file overrides it
        {"keep.y", 1},
        {"plain", 0},
    };
    for (const auto &c : cases) {
        int kind = wt_kind_file;
        EXPECT_EQ(ign_path_is_excluded(&scan, c.path, &kind), c.expected) << c.path;
    }
    dir_scan_release(&scan);
}

TEST(IgnoreRules, MissingSourcesAreSkipped)
{
    scratch_worktree tree;
    // Names a file that does not exist, and the test creates no repository exclude file either.
    // Both must be passed over without an error.
    setting_text_scope user_file(&user_excludes_path, "no-such-file");
    dir_scan scan;
    ign_add_standard_sources(&scan);
    EXPECT_EQ(scan.lists[ign_list_other_files].count, 0u);
    tree.file("extra", "*.e\n");
    // Sources can be added after the standard ones and go to the same list.
    ign_add_rules_from_file(&scan, "extra");
    EXPECT_EQ(scan.lists[ign_list_other_files].count, 1u);
    int kind = wt_kind_file;
    // Neither the top directory nor "d/" has an ignore file, so their frames hold no rules and the
    // answer comes from "extra".
    EXPECT_EQ(ign_path_is_excluded(&scan, "d/f.e", &kind), 1);
    dir_scan_release(&scan);
}

TEST(IgnoreRulesDeathTest, ExplicitFileMustExist)
{
    scratch_worktree tree;
    dir_scan scan;
    // A file named explicitly is required, while a missing standard source is skipped.
    EXPECT_EXIT(ign_add_rules_from_file(&scan, "absent"), testing::ExitedWithCode(128), "absent");
}

// The rules of a directory stay with it whatever the length of the next
// path asked about, and a directory deeper than 259 bytes has its own.
TEST(IgnoreRules, RulesEndWithTheirDirectoryAtAnyDepth)
{
    scratch_worktree tree;
    tree.file("a/.vokignore", "x\n");
    std::string deep;
    // Adds 61 bytes per round and stops at 305.
    while (deep.size() < 300)
        deep += std::string(60, 'd') + "/";
    tree.file(deep + ".vokignore", "y\n");
    // A directory path of 5003 bytes that is not created. Asking about it must still drop the
    // frame of "a/", or the rule "x" would wrongly apply there.
    const std::string too_deep = "b/" + std::string(5000, 'z') + "/";
    dir_scan scan;
    ign_add_standard_sources(&scan);
    // Moves between short, overlong and deep paths on one scan. The last case asks "a/y" right
    // after the deep directory, whose rule "y" must be gone by then.
    struct {
        std::string path;
        int expected;
    } cases[] = {
        {"a/x", 1},
        {too_deep + "x", 0}, // not a's rule
        {"a/x", 1},
        {deep + "y", 1},
        {deep + "x", 0},
        {"a/y", 0},
    };
    for (const auto &c : cases) {
        int kind = wt_kind_file;
        EXPECT_EQ(ign_path_is_excluded(&scan, c.path.c_str(), &kind), c.expected)
            << c.path.substr(0, 80);
    }
    dir_scan_release(&scan);
}

// Per-directory ignore files are read only when they are regular files
// reached without links; other rule files are read as they are. The reads
// run in a child that an alarm ends should one of them wait on a pipe.
TEST(IgnoreRulesDeathTest, OnlyRegularIgnoreFilesInTheTreeAreRead)
{
    worktree_test::outside_dir outside;
    scratch_worktree tree;
    tree.directory("fifo");
    // Opening a pipe for reading can block until a writer appears, which would hang the test
    // rather than fail it.
    ASSERT_EQ(mkfifo(tree.dir.at("fifo/.vokignore").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(tree.dir.at(".vokignore").c_str(), 0644), 0);
    tree.directory("linked");
    tree.symlink(outside.dir.at(".vokignore"), "linked/.vokignore");
    // Here a parent directory is the link, so a check of the last component alone would miss it.
    tree.symlink(outside.dir.path, "link");
    tree.file("plain/.vokignore", "*.o\n");
    EXPECT_EXIT(
        {
            alarm(5);
            dir_scan scan;
            ign_add_standard_sources(&scan);
            std::string seen;
            for (const char *path : {"top.o", "fifo/f", "linked/f", "link/sub/f", "plain/f.o"}) {
                int kind = wt_kind_file;
                // Collects one digit per path. The expected "00001" means that just "plain/f.o",
                // covered by a regular file's "*.o", is excluded.
                seen += std::to_string(ign_path_is_excluded(&scan, path, &kind));
            }
            ignore_list list;
            char *text = nullptr;
            int fifo_read = ign_read_rules_file("fifo/.vokignore", "", 0, &text, &list,
                                                ign_read_worktree_file);
            // The whole scan, with pipes at the top and below.
            scan.flags = 0;
            ign_scan_worktree(&scan, nullptr);
            if (seen != "00001" || fifo_read != -1) {
                // The child's failure is visible to the parent just through its exit code and this
                // output.
                fprintf(stderr, "%s %d\n", seen.c_str(), fifo_read);
                exit(1);
            }
            exit(0);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
