/*
 * Exercises the command-name lists, the column printer, the page-name lookup and the viewer-name
 * check with small fixed inputs. Two helpers turn plain strings into a cmdname_list and back, so
 * an expectation shows both the content and the order of a list. The directory scan runs against
 * real files in a scratch directory, and the column output is captured from standard output while
 * COLUMNS holds the width under test.
 */
#include "cli/commands/help.h"
#include "base/env/env_var.h"
#include "cli/usage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/process/command_names.h"
#include "base/testing/test_support.h"

namespace {

namespace fs = std::filesystem;

// Keeps the list's own order, so comparing the result also checks sorting.
std::vector<std::string> names_of(const cmdname_list &list)
{
    std::vector<std::string> names;
    for (int i = 0; i < list.count; i++)
        names.emplace_back(list.entries[i]->name);
    return names;
}

// Adds the names in the given order, duplicates included. The caller releases the list with
// help_cmdlist_free.
cmdname_list list_of(const std::vector<std::string> &names)
{
    cmdname_list list;
    for (const std::string &name : names)
        help_cmdlist_add(&list, name.c_str(), static_cast<int>(name.size()));
    return list;
}

TEST(HelpCommandNames, SortDedupSubtractAndMerge)
{
    cmdname_list list = list_of({"pull", "add", "zap", "add", "log", "pull"});
    // Nothing is sorted yet, so entry 0 is still "pull", whose stored length is 4.
    EXPECT_EQ(list.entries[0]->length, 4);
    EXPECT_TRUE(help_cmdlist_has(&list, "zap"));
    // A beginning of a stored name is not a match; the whole name must agree.
    EXPECT_FALSE(help_cmdlist_has(&list, "za"));

    help_cmdlist_sort(&list, help_cmdlist_cmp_name);
    // Sorting has just brought the two "add" and the two "pull" entries side by side, and one of
    // each remains.
    help_cmdlist_dedup(&list);
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"add", "log", "pull", "zap"}));

    // Both lists are in name order. "aaa", "mmm" and "zzz" match nothing and fall before, between
    // and after the list's names, so the subtraction has to step past unmatched names on either
    // side.
    cmdname_list exclusions = list_of({"aaa", "log", "mmm", "zap", "zzz"});
    help_cmdlist_subtract(&list, &exclusions);
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"add", "pull"}));

    // Merging appends without sorting, which is why "aaa" comes after "pull", and it leaves the
    // source list empty.
    help_cmdlist_merge_into(&list, &exclusions);
    EXPECT_EQ(exclusions.count, 0);
    EXPECT_EQ(names_of(list),
              (std::vector<std::string>{"add", "pull", "aaa", "log", "mmm", "zap", "zzz"}));
    help_cmdlist_free(&list);
    help_cmdlist_free(&exclusions);
    EXPECT_EQ(list.count, 0);
}

TEST(HelpCommandNames, DistanceOrderBreaksTiesByName)
{
    cmdname_list list = list_of({"c", "b", "a", "d"});
    // The length field doubles as the distance for this comparison. In list order c=2, b=1, a=2
    // and d=0, so d and b lead, and the tie at 2 puts a before c.
    int distances[] = {2, 1, 2, 0};
    for (int i = 0; i < 4; i++)
        list.entries[i]->length = distances[i];
    help_cmdlist_sort(&list, help_cmdlist_cmp_distance);
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"d", "b", "a", "c"}));
    help_cmdlist_free(&list);
}

// A scratch directory of candidate programs.
struct program_dir : test_support::scratch_dir {
    // The owner's execute permission is what separates the two kinds of file; the content is the
    // same.
    void file(const std::string &name, bool runnable) const
    {
        test_support::write_file(at(name), "#!/bin/sh\n");
        fs::permissions(at(name), runnable ? fs::perms::owner_all
                                           : fs::perms::owner_read | fs::perms::owner_write);
    }
};

TEST(HelpScanDir, OnlyRunnableRegularFilesWithThePrefix)
{
    program_dir dir;
    dir.file("vok-hello", true);
    dir.file("vok-notrun", false);
    dir.file("other-tool", true);
    dir.file("vok-", true);
    fs::create_directory(dir.at("vok-subdir"));
    fs::create_symlink(dir.at("vok-hello"), dir.at("vok-linked"));

    cmdname_list list;
    // A null prefix selects "vok-", and the stored names have it removed. The file without execute
    // permission, the directory and "other-tool" are left out.
    help_cmdlist_scan_dir(&list, dir.path.c_str(), nullptr);
    help_cmdlist_sort(&list, help_cmdlist_cmp_name);
    // A link to a runnable file counts; the bare prefix gives an empty name.
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"", "hello", "linked"}));
    help_cmdlist_free(&list);

    // The list is filled again straight after being freed, so freeing must leave it empty and
    // usable.
    help_cmdlist_scan_dir(&list, dir.path.c_str(), "other-");
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"tool"}));
    help_cmdlist_free(&list);

    // A directory that cannot be opened adds nothing and is not an error.
    help_cmdlist_scan_dir(&list, dir.at("missing").c_str(), nullptr);
    EXPECT_EQ(list.count, 0);
}

// A null columns value tests the case without the variable. COLUMNS is unset again before
// returning, so one call's width does not reach the next.
std::string columns_output(const cmdname_list &list, int longest, const char *columns)
{
    if (columns)
        env_set_var("COLUMNS", columns, 1);
    else
        unsetenv("COLUMNS");
    testing::internal::CaptureStdout();
    help_print_columns(&list, longest);
    unsetenv("COLUMNS");
    return test_support::captured_stdout();
}

TEST(HelpColumns, NamesRunDownColumnsWithinTheWidth)
{
    // The longest name has 9 characters, hence the 9 passed below; one space of separation makes
    // each column 10 wide.
    cmdname_list list = list_of({"a", "bb", "ccc", "dddd", "eeeee", "ffffff", "ggggggg",
                                 "hhhhhhhh", "iiiiiiiii", "j"});
    // Width 40 holds four columns of 10: three rows; the last name of a row
    // is not padded.
    EXPECT_EQ(columns_output(list, 9, "41"), "  a         dddd      ggggggg   j\n"
                                             "  bb        eeeee     hhhhhhhh\n"
                                             "  ccc       ffffff    iiiiiiiii\n");
    // No usable variable: 79 columns, seven of 10, two rows.
    std::string wide = "  a         ccc       eeeee     ggggggg   iiiiiiiii\n"
                       "  bb        dddd      ffffff    hhhhhhhh  j\n";
    // Seven columns would fit, but ten names in two rows fill only five of them.
    EXPECT_EQ(columns_output(list, 9, nullptr), wide);
    EXPECT_EQ(columns_output(list, 9, "0"), wide);
    EXPECT_EQ(columns_output(list, 9, "junk"), wide);
    // Narrower than one column: one name per row.
    std::string narrow;
    // The expected text has no trailing padding, since each name is also the last of its row.
    for (int i = 0; i < list.count; i++)
        narrow += std::string("  ") + list.entries[i]->name + "\n";
    EXPECT_EQ(columns_output(list, 9, "5"), narrow);
    help_cmdlist_free(&list);
}

struct page_case {
    const char *word;
    const char *page;
};

TEST(HelpPageName, CommandsTopicsAndOwnPages)
{
    // A command gets "vok-" in front, a word that already begins with "vok" stays as it is, and
    // any other word is taken as a topic and gets "vok" without a dash. Null gives the main page.
    const page_case cases[] = {
        {nullptr, "vok"},
        {"log", "vok-log"},
        {"version", "vok-version"},
        {"vok-log", "vok-log"},
        {"vokglossary", "vokglossary"},
        {"glossary", "vokglossary"},
    };
    for (const page_case &c : cases) {
        char *page = help_page_name(c.word);
        EXPECT_STREQ(page, c.page) << (c.word ? c.word : "(none)");
        // The page name is a new allocation owned by the caller.
        free(page);
    }
}

TEST(HelpViewerKnown, BeginningsOfTheBuiltInViewersIgnoringCase)
{
    // A shortened name such as "konq" counts, but one that runs past a built-in name, such as
    // "mann", does not.
    struct {
        const char *name;
        int known;
    } cases[] = {
        {"man", 1}, {"MA", 1}, {"wo", 1}, {"Woman", 1}, {"konq", 1},
        {"konqueror", 1}, {"mann", 0}, {"konquerors", 0}, {"less", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(help_viewer_known(c.name, strlen(c.name)), c.known) << c.name;
}

} // namespace
