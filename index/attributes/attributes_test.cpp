// Tests of path attributes: names, rule lines, precedence between the
// attribute files, macros, and the sources the files come from.

#include "index/attributes/attributes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "base/config/settings.h"
#include "base/locations/repo_locations.h"
#include "base/repo/setup.h"
#include "base/testing/program_state.h"
#include "base/testing/test_support.h"
#include "index/file/staging_index.h"
#include "objects/store/object_store.h"

namespace {

using test_support::scratch_dir;
using test_support::write_file;

// A set or unset attribute is told by the address of its marker, not by its text, so both
// comparisons come before the value is read as a string. The equals sign keeps a value apart from
// a state: the text "set" given as a value shows as "=set", and an empty value as "=".
std::string value_text(const char *value)
{
    if (value == attr_value_set)
        return "set";
    if (value == attr_value_unset)
        return "unset";
    if (!value)
        return "unspecified";
    return std::string("=") + value;
}

// A rule as text: "pattern P:" or "macro M:", then name=value per state.
std::string describe(const attr_match *match)
{
    // The flag decides which member is read: a macro rule is named by its attribute, a pattern
    // rule by its pattern text.
    std::string text = match->is_macro ? std::string("macro ") + match->macro->name
                                       : std::string("pattern ") + match->pattern;
    text += ":";
    // States are shown in the order they are stored, so the expected texts in the parser test also
    // fix that order.
    for (unsigned i = 0; i < match->state_count; i++)
        text += std::string(" ") + match->states[i].attr->name + " " +
                value_text(match->states[i].value);
    return text;
}

// Every attribute source starts over: changing the direction drops the
// stack, which the next lookup builds from the files as they are then.
void drop_stack()
{
    // Two calls are needed because setting the direction already in force keeps the stack.
    // Whatever the direction was before, at least one of these calls changes it, and the lookups
    // that follow start with the work tree first and no index.
    attr_set_source_order(attr_source_index_only, nullptr);
    attr_set_source_order(attr_source_worktree_first, nullptr);
}

// Interning gives one object per name, so attributes can be compared by pointer. A leading dash or
// exclamation mark is refused, as rule lines use these as prefixes, and so are the equals sign,
// the slash, spaces, the empty name and bytes outside ASCII.
TEST(AttrIntern, NamesAreValidatedAndInternedOnce)
{
    struct {
        const char *name;
        bool valid;
    } cases[] = {
        {"text", true},       {"a-b", true},   {"x.y_Z9", true}, {"9lives", true},
        {"-x", false},        {"a b", false},  {"", false},      {"a=b", false},
        {"!x", false},        {"a/b", false},  {"caf\xc3\xa9", false},
    };
    for (const auto &c : cases) {
        attr_name *first = attr_intern(c.name);
        EXPECT_EQ(first != nullptr, c.valid) << c.name;
        // A refused name has no object to look into.
        if (!first)
            continue;
        EXPECT_STREQ(first->name, c.name);
        EXPECT_EQ(attr_intern(c.name), first) << c.name;
    }
    // A name given by length need not end there.
    EXPECT_EQ(attr_intern_len("textual", 4), attr_intern("text"));
    // The length covers the NUL byte, so the name is refused as a whole and not cut down to "a".
    EXPECT_EQ(attr_intern_len("a\0b", 3), nullptr);
}

// The pointers are collected while the table fills and are checked afterwards, so an entry that
// moved or was replaced as the table grew would show up here.
TEST(AttrIntern, ManyNamesStayDistinctAndNumbered)
{
    std::vector<attr_name *> names;
    for (int i = 0; i < 1000; i++)
        names.push_back(attr_intern(("many" + std::to_string(i)).c_str()));
    // This second pass starts once all the names exist, so each call must find an existing entry
    // and not make a new one.
    for (int i = 0; i < 1000; i++) {
        std::string name = "many" + std::to_string(i);
        ASSERT_NE(names[i], nullptr);
        EXPECT_EQ(attr_intern(name.c_str()), names[i]);
        EXPECT_STREQ(names[i]->name, name.c_str());
        if (i) {
            // Numbers follow the order of first interning without gaps. This holds as long as no
            // other code in the process interned one of these names earlier.
            EXPECT_EQ(names[i]->number, names[i - 1]->number + 1);
        }
    }
}

TEST(AttrParse, LinesGiveRulesOrWarnings)
{
    // Each line goes through the parser alone. The first equals sign ends the name, so "a=b=c"
    // gives a the value "b=c", while "e=" gives an empty value, which is not the same as set.
    // After a dash or an exclamation mark a value is dropped: "-x=1" is plain unset. One bad name
    // discards the whole line, so "*.c text --x" leaves no rule for text either.
    struct {
        const char *line;
        int macros_allowed;
        const char *rule;    // null: no rule
        const char *warning; // expected in the warning; null: none
    } cases[] = {
        {"", 1, nullptr, nullptr},
        {"   # a comment", 1, nullptr, nullptr},
        {" \t ", 1, nullptr, nullptr},
        {"*.c text -crlf !ident eol=lf", 0,
         "pattern *.c: text set crlf unset ident unspecified eol =lf", nullptr},
        {"\t*.c\ttext\r", 0, "pattern *.c: text set", nullptr},
        {"lonely", 0, "pattern lonely:", nullptr},
        {"*.c a=b=c e=", 0, "pattern *.c: a =b=c e =", nullptr},
        {"*.c -x=1 !y=2", 0, "pattern *.c: x unset y unspecified", nullptr},
        {"[attr]bin -diff -text", 1, "macro bin: diff unset text unset", nullptr},
        {"  [attr]  bin diff", 1, "macro bin: diff set", nullptr},
        {"[attr]", 1, "pattern [attr]:", nullptr},
        {"[attr]bin -diff", 0, nullptr, "[attr]bin -diff not allowed: src:7"},
        {"[attr]-bin x", 1, nullptr, "-bin is not a valid attribute name: src:7"},
        {"[attr]   ", 1, nullptr, "is not a valid attribute name: src:7"},
        {"*.c text --x", 0, nullptr, "--x is not a valid attribute name: src:7"},
        {"*.c text -!x", 0, nullptr, "-!x is not a valid attribute name: src:7"},
        {"*.c =v", 0, nullptr, "=v is not a valid attribute name: src:7"},
        {"*.c a/b", 0, nullptr, "a/b is not a valid attribute name: src:7"},
    };
    for (const auto &c : cases) {
        // The element comes zeroed from the heap: that makes it an empty rule list, and
        // attr_stack_elem_free releases it at the end of the round.
        auto *elem = static_cast<attr_stack_elem *>(calloc(1, sizeof(attr_stack_elem)));
        testing::internal::CaptureStderr();
        // The source name and the line number 7 are passed in just to be found again in the
        // warnings as "src:7".
        attr_parse_line(elem, c.line, "src", 7, c.macros_allowed);
        std::string errors = testing::internal::GetCapturedStderr();
        if (c.rule) {
            EXPECT_EQ(elem->count, 1u) << c.line;
            // A failed count is reported without ending the test, so the first rule is read only
            // if there is one.
            if (elem->count) {
                EXPECT_EQ(describe(elem->matches[0]), c.rule) << c.line;
            }
        } else {
            EXPECT_EQ(elem->count, 0u) << c.line;
        }
        // A warning may hold more text than the part looked for, but a line without an expected
        // warning must print nothing at all.
        if (c.warning)
            EXPECT_NE(errors.find(c.warning), std::string::npos) << c.line << "\n" << errors;
        else
            EXPECT_EQ(errors, "") << c.line;
        attr_stack_elem_free(elem);
    }
}

// A work tree with its repository directory, entered for the test; lookups
// start from an empty stack.
class AttrLookup : public testing::Test {
protected:
    // The order of these members matters: the location and the current directory are built from
    // dir, and being declared later they are undone before dir goes away.
    scratch_dir dir;
    scratch_dir outside; // a directory links may lead to
    test_support::scoped_location repo{repo_dir_variable, dir.at(".vok").c_str()};
    test_support::scoped_current_dir cwd{dir.path};
    int saved_bare = 0;

    void SetUp() override
    {
        // The flag is global to the process, so its old value is kept for the tests that follow.
        saved_bare = bare_repo_setting;
        std::filesystem::create_directories(dir.at(".vok/info"));
        std::filesystem::create_directories(dir.at(".vok/objects"));
        // This comes before drop_stack, because choosing the work tree as a source ends the
        // process when the repository is bare.
        bare_repo_setting = 0;
        drop_stack();
    }

    void TearDown() override
    {
        // A test may have made the repository bare. Dropping the stack selects the work tree
        // again, so the flag is cleared first and gets its saved value back last.
        bare_repo_setting = 0;
        drop_stack();
        bare_repo_setting = saved_bare;
    }

    // Missing parent directories are made on the way, so a test can name a deep attribute file
    // directly.
    void write(const std::string &name, const std::string &text)
    {
        std::filesystem::path path = dir.at(name);
        std::filesystem::create_directories(path.parent_path());
        write_file(path, text);
    }

    // The attribute's value for path as text.
    static std::string lookup(const char *path, const char *name)
    {
        // The check starts with a null value, which reads as unspecified. The answer is returned
        // as a string of its own, so it stays usable after the stack has changed.
        attr_check check{attr_intern(name), nullptr};
        EXPECT_EQ(attr_lookup_path(path, 1, &check), 0);
        return value_text(check.value);
    }

    struct expectation {
        const char *path;
        const char *attribute;
        const char *value;
    };
    // Looks each one up in the order given, so that the stack moves between
    // directories as it does for a real sequence of paths.
    static void expect_all(const std::vector<expectation> &expected)
    {
        for (const auto &e : expected)
            EXPECT_EQ(lookup(e.path, e.attribute), e.value) << e.path << " " << e.attribute;
    }
};

// Within one file the last matching line decides, so a.c is unset at the top although the first
// line sets it. The second look at a.c comes after deeper paths and shows that their rules were
// taken off the stack again. The path subway/a.c begins with the letters of sub but does not lie
// in it, and "/top.txt" matches only beside its own file.
TEST_F(AttrLookup, LaterLinesAndDeeperFilesWin)
{
    write(".vokattributes", "*.c text\n*.c -text\n/top.txt eol=lf\n");
    write("sub/.vokattributes", "*.c text\n");
    write("sub/deep/.vokattributes", "*.c text=auto\n");
    expect_all({
        {"a.c", "text", "unset"},
        {"sub/a.c", "text", "set"},
        {"sub/deep/a.c", "text", "=auto"},
        {"sub/deep/more/a.c", "text", "=auto"},
        {"sub/other/a.c", "text", "set"},
        {"a.c", "text", "unset"},
        {"subway/a.c", "text", "unset"},
        {"sub/deep/a.c", "text", "=auto"},
        {"top.txt", "eol", "=lf"},
        {"sub/top.txt", "eol", "unspecified"},
        {"a.h", "text", "unspecified"},
    });
}

TEST_F(AttrLookup, RulesOfADirectoryApplyOnlyBelowIt)
{
    write("a/b/.vokattributes", "x text\nd/*.c diff\n/y merge\n");
    expect_all({
        {"a/b/x", "text", "set"},
        {"a/bc/x", "text", "unspecified"},
        {"a/b/q/x", "text", "set"},
        {"a/b/d/y.c", "diff", "set"},
        {"a/bc/d/y.c", "diff", "unspecified"},
        {"a/b/e/d/y.c", "diff", "unspecified"},
        {"a/b/y", "merge", "set"},
        {"a/b/q/y", "merge", "unspecified"},
        {"a/x", "text", "unspecified"},
        {"x", "text", "unspecified"},
    });
}

// The information file beats even the deepest file of the work tree, but only for attributes it
// mentions: eol still comes from the top-level file.
TEST_F(AttrLookup, InformationFileOutranksTheWorkTree)
{
    write(".vok/info/attributes", "*.c -text\n");
    write(".vokattributes", "*.c text eol=crlf\n");
    write("sub/.vokattributes", "*.c text\n");
    expect_all({
        {"a.c", "text", "unset"},
        {"sub/a.c", "text", "unset"},
        {"sub/a.c", "eol", "=crlf"},
    });
}

// An exclamation mark ends the search for that attribute instead of leaving it to weaker rules.
// For sub/x.bin the diff state that the built-in binary macro gives is therefore gone, while text,
// which the deeper file does not name for it, stays unset.
TEST_F(AttrLookup, UnspecifyingClearsLowerRulesAndBuiltIns)
{
    write(".vokattributes", "*.bin binary\n*.txt text\n");
    write("sub/.vokattributes", "*.bin !diff\n*.txt !text\n");
    expect_all({
        {"x.bin", "diff", "unset"},
        {"x.bin", "text", "unset"},
        {"x.bin", "binary", "set"},
        {"sub/x.bin", "diff", "unspecified"},
        {"sub/x.bin", "text", "unset"},
        {"sub/x.txt", "text", "unspecified"},
        {"x.txt", "text", "set"},
    });
}

// The two loop macros name each other, so expansion has to stop at an attribute that already has
// its state. The macro line in sub is refused, which leaves other as an ordinary attribute: it is
// set, but it does not bring eol=lf, and eol comes from mine.
TEST_F(AttrLookup, MacrosExpandOnlyWhereTheyMayBeDefined)
{
    write(".vokattributes",
          "[attr]mine text eol=crlf\n"
          "[attr]loop1 loop2\n[attr]loop2 loop1\n"
          "*.hex binary diff=hex\n"
          "*.loop loop1\n");
    write("sub/.vokattributes", "[attr]other eol=lf\n*.c mine other\n");
    // The refused macro line prints a warning as soon as the stack reads sub, so the capture
    // starts before the first lookup.
    testing::internal::CaptureStderr();
    expect_all({
        {"sub/a.c", "mine", "set"},
        {"sub/a.c", "other", "set"},
        {"sub/a.c", "text", "set"},
        {"sub/a.c", "eol", "=crlf"},
        // The rule's own states outrank what its macro gives.
        {"x.hex", "diff", "=hex"},
        {"x.hex", "merge", "unset"},
        {"x.loop", "loop1", "set"},
        {"x.loop", "loop2", "set"},
    });
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("not allowed: sub/.vokattributes:1"), std::string::npos) << errors;
}

// One call fills all the checks in place and in the caller's order. A name that no rule mentions
// comes back unspecified and does not disturb its neighbours.
TEST_F(AttrLookup, SeveralChecksAtOnce)
{
    write(".vokattributes", "*.c text eol=lf\n");
    attr_check checks[] = {
        {attr_intern("eol"), nullptr},
        {attr_intern("never-given"), nullptr},
        {attr_intern("text"), nullptr},
    };
    EXPECT_EQ(attr_lookup_path("dir/a.c", 3, checks), 0);
    EXPECT_EQ(value_text(checks[0].value), "=lf");
    EXPECT_EQ(value_text(checks[1].value), "unspecified");
    EXPECT_EQ(value_text(checks[2].value), "set");
}

// The attribute stands 3000 spaces after its pattern. A reader that took lines in shorter pieces
// would see text as the start of a new line, and x would lose its attribute.
TEST_F(AttrLookup, LongLinesStayWhole)
{
    write(".vokattributes", "x" + std::string(3000, ' ') + "text\n");
    expect_all({
        {"x", "text", "set"},
        {"text", "text", "unspecified"},
    });
}

// Attribute files of the work tree are read only when they are regular
// files reached without links: a pipe would never give an end of file, and
// a link may lead out of the tree. The lookups run in a child that an
// alarm ends should one of them wait.
TEST_F(AttrLookup, OnlyRegularFilesInTheTreeAreRead)
{
    // Both outside files give the same attribute, so following either the linked file or the
    // linked directory would show up as "outside" being set.
    std::filesystem::create_directories(outside.path + "/sub");
    write_file(outside.path + "/.vokattributes", "* outside\n");
    write_file(outside.path + "/sub/.vokattributes", "* outside\n");
    ASSERT_EQ(mkfifo(dir.at(".vokattributes").c_str(), 0644), 0);
    std::filesystem::create_directories(dir.at("sub"));
    std::filesystem::create_symlink(outside.path + "/.vokattributes", dir.at("sub/.vokattributes"));
    std::filesystem::create_symlink(outside.path, dir.at("link"));
    // This ordinary file is the counterpart: it shows that a lookup still reads what it may read,
    // even with a pipe as the top-level attribute file.
    write("plain/.vokattributes", "* inside\n");
    EXPECT_EXIT(
        {
            alarm(5);
            std::string seen = lookup("top", "outside") + " " + lookup("sub/f", "outside") + " " +
                               lookup("link/sub/f", "outside") + " " +
                               lookup("plain/f", "inside");
            if (seen != "unspecified unspecified unspecified set") {
                // The values go to the child's error output, so that a failed run shows which
                // lookup was wrong.
                fprintf(stderr, "%s\n", seen.c_str());
                exit(1);
            }
            exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// The work tree's files against the blobs of an index.
class AttrSources : public AttrLookup {
protected:
    staging_index index{};

    void TearDown() override
    {
        // The base class goes first, as it selects sources with a null index and so detaches the
        // lookups from this index before its entries are freed.
        AttrLookup::TearDown();
        // The name hash links the entries: it goes before they do.
        std::vector<staged_entry *> entries(index.entries, index.entries + index.count);
        idx_discard(&index);
        for (staged_entry *entry : entries)
            free(entry);
        free(index.entries);
    }

    void stage(const char *path, const std::string &text, int stage_number = 0,
               const char *type = "blob")
    {
        // The content goes into the object store of the scratch repository and the entry refers to
        // it by id. The entry's mode stays that of a regular file even if the object is given
        // another type.
        content_id id{};
        ASSERT_EQ(odb_write_object(text.data(), text.size(), type, &id), 0);
        staged_entry *entry = idx_entry_new(0100644, id, path, stage_number, 0);
        ASSERT_NE(entry, nullptr);
        ASSERT_EQ(idx_insert_entry(&index, entry, idx_insert_may_add), 0);
    }
};

// The top-level file exists in both places with opposite rules, so its result tells which source
// was asked first. The file below only exists in the index, and work tree first still finds it
// there as a fallback.
TEST_F(AttrSources, DirectionChoosesBetweenWorkTreeAndIndex)
{
    write(".vokattributes", "*.c -text\n");
    stage(".vokattributes", "*.c text"); // no newline at the end
    stage("only/.vokattributes", "*.c eol=lf\n");
    struct {
        int direction;
        const char *top_level;
        const char *below;
    } cases[] = {
        {attr_source_worktree_first, "unset", "=lf"},
        {attr_source_index_first, "set", "=lf"},
        {attr_source_index_only, "set", "=lf"},
    };
    for (const auto &c : cases) {
        attr_set_source_order(c.direction, &index);
        EXPECT_EQ(lookup("a.c", "text"), c.top_level) << c.direction;
        EXPECT_EQ(lookup("only/a.c", "eol"), c.below) << c.direction;
    }

    // The stack is kept until the direction changes.
    attr_set_source_order(attr_source_worktree_first, &index);
    EXPECT_EQ(lookup("a.c", "text"), "unset");
    // The rewritten file goes unnoticed, because the stack built by the lookup before it still
    // holds the old rule.
    write(".vokattributes", "*.c text=auto\n");
    EXPECT_EQ(lookup("a.c", "text"), "unset");
    std::filesystem::remove(dir.at(".vokattributes"));
    // With the file gone, switching to the index and back rebuilds the stack, and work tree first
    // then falls back to the staged blob, which sets text.
    attr_set_source_order(attr_source_index_only, &index);
    attr_set_source_order(attr_source_worktree_first, &index);
    EXPECT_EQ(lookup("a.c", "text"), "set");
}

// The index is empty here, so the work tree's rule for diff must not be seen, while merge still
// comes from the information file.
TEST_F(AttrSources, IndexOnlyIgnoresTheWorkTreeButNotTheInformationFile)
{
    write("sub/.vokattributes", "*.c diff\n");
    write(".vok/info/attributes", "*.c merge\n");
    attr_set_source_order(attr_source_index_only, &index);
    expect_all({
        {"sub/a.c", "diff", "unspecified"},
        {"sub/a.c", "merge", "set"},
    });
}

// Stages 1, 2 and 3 are the common base, our side and their side of a merge, and each has a
// different rule so that the one used can be told. An entry whose object is not a blob counts as
// absent: index only finds nothing for it, and index first goes on to the work tree.
TEST_F(AttrSources, UnmergedFilesUseOurVersionAndOnlyBlobsCount)
{
    stage("sub/.vokattributes", "*.c -text\n", 1);
    stage("sub/.vokattributes", "*.c text\n", 2);
    stage("sub/.vokattributes", "*.c text=auto\n", 3);
    stage("tree/.vokattributes", "", 0, "tree");
    write("tree/.vokattributes", "*.c eol=lf\n");
    attr_set_source_order(attr_source_index_only, &index);
    expect_all({
        {"sub/a.c", "text", "set"},
        {"tree/a.c", "eol", "unspecified"},
    });
    attr_set_source_order(attr_source_index_first, &index);
    EXPECT_EQ(lookup("tree/a.c", "eol"), "=lf");
}

TEST_F(AttrSources, WithoutAWorkTreeOnlyTheIndexIsRead)
{
    // A work tree already settled in this process would defeat the bare setting, so the test stops
    // here instead of giving a misleading result.
    ASSERT_EQ(repo_work_tree_path(), nullptr) << "another test decided a work tree";
    write(".vokattributes", "*.c -text\n");
    stage(".vokattributes", "*.c text\n");
    bare_repo_setting = 1;
    // The refusal ends the process with status 128, so it runs in a child. The parent's direction
    // is not changed by it.
    EXPECT_EXIT(attr_set_source_order(attr_source_worktree_first, &index),
                testing::ExitedWithCode(128), "work tree");
    EXPECT_EXIT(attr_set_source_order(attr_source_index_first, &index),
                testing::ExitedWithCode(128), "work tree");
    // This direction needs no work tree and is accepted. The staged rule sets text although the
    // file on disk says otherwise.
    attr_set_source_order(attr_source_index_only, &index);
    EXPECT_EQ(lookup("a.c", "text"), "set");
}

} // namespace
