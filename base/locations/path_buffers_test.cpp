/*
 * Pins down the path formatters by comparing their results with literal texts. The cases cover how
 * long a rotating buffer's result survives, which leading "./" is dropped, and at which length the
 * bad-path text takes over. Lengths are built from path_max_length, so a limit is tried with the
 * longest text that fits and with one character more. Tests that depend on a particular repository
 * directory put it in place with scoped_location before they format.
 */
#include "base/locations/path_buffers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "base/files/path.h"
#include "base/locations/repo_locations.h"
#include "base/testing/program_state.h"

namespace {

using test_support::scoped_location;

TEST(PathBuffers, FourResultsStayValid)
{
    const char *results[4];
    results[0] = path_fmt("first/%d", 1);
    // The expected ".vok/" relies on the default repository directory being in force when this
    // test runs.
    results[1] = path_in_repo("second");
    results[2] = path_in_subrepo("sub", "third");
    results[3] = path_fmt("fourth");
    // The results are read only after the fourth call: a buffer reused too early would show a
    // later call's text here.
    EXPECT_STREQ(results[0], "first/1");
    EXPECT_STREQ(results[1], ".vok/second");
    EXPECT_STREQ(results[2], "sub/.vok/third");
    EXPECT_STREQ(results[3], "fourth");
    // The fifth call, of any of the three, takes the first buffer again.
    const char *fifth = path_in_repo("fifth");
    // Both sides are plain pointers, so this compares addresses and proves that the buffer itself
    // is reused, not just that the texts agree.
    EXPECT_EQ(fifth, results[0]);
    EXPECT_STREQ(results[0], ".vok/fifth");
    EXPECT_STREQ(results[1], ".vok/second");
}

TEST(PathBuffers, FormattedPaths)
{
    std::string longest(path_max_length, 'a');
    // Only a "./" at the very start goes, together with the slashes after it: ".///a/b" becomes
    // "a/b", while "../a", ".a" and "a/./b" stay as they are.
    struct {
        const char *text;
        const char *expected;
    } cases[] = {
        {"a/b", "a/b"},
        {"./a", "a"},
        {".///a/b", "a/b"},
        {"./", ""},
        {"../a", "../a"},
        {"a/./b", "a/./b"},
        {".a", ".a"},
        {longest.c_str(), longest.c_str()},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(path_fmt("%s", c.text), c.expected) << c.text;
        char buffer[path_max_length + 42];
        EXPECT_STREQ(path_fmt_into(buffer, sizeof(buffer), "%s", c.text), c.expected) << c.text;
    }
    // With its NUL this text needs path_max_length + 2 bytes, one more than a rotating buffer has.
    std::string too_long(path_max_length + 1, 'a');
    EXPECT_STREQ(path_fmt("%s", too_long.c_str()), path_bad_text);
    // The first argument fits by itself; "/x" makes the result two characters too long, so the
    // limit applies to the formatted text.
    EXPECT_STREQ(path_fmt("%s/%s", longest.c_str(), "x"), path_bad_text);
}

TEST(PathBuffers, IntoACallersBufferTheBadTextIsBounded)
{
    // Eight bytes hold seven characters and the NUL, so "1234567" just fits and "12345678" does
    // not.
    char buffer[8];
    EXPECT_STREQ(path_fmt_into(buffer, sizeof(buffer), "%s", "1234567"), "1234567");
    EXPECT_EQ(path_fmt_into(buffer, sizeof(buffer), "%s", "12345678"), buffer);
    // The bad-path text is itself cut to the buffer, here to 7 characters.
    EXPECT_EQ(std::string(buffer), std::string(path_bad_text).substr(0, 7));
}

TEST(PathBuffers, PathsInTheRepository)
{
    // The directory may take path_max_length - 99 characters in the
    // rotating form; "/r/" and a name fill the whole length.
    std::string dir_longest(path_max_length - 99, 'r');
    std::string dir_too_long(path_max_length - 98, 'r');
    std::string name_longest(path_max_length - 3, 'n');
    std::string name_too_long(path_max_length - 2, 'n');
    struct {
        const char *dir;
        const char *name;
        std::string expected;
        // Empty stands for "same as expected", so a case cannot ask for an empty text from the
        // caller's-buffer forms alone.
        std::string into_expected = ""; // when the caller's-buffer forms differ
    } cases[] = {
        {".vok", "HEAD", ".vok/HEAD"},
        {"/work/.vok/", "HEAD", "/work/.vok/HEAD"},
        {"", "./objects", "objects"},
        {".", "config", "config"},
        {"./.vok", "refs/heads", ".vok/refs/heads"},
        {dir_longest.c_str(), "x", dir_longest + "/x"},
        // Only the rotating form limits the directory itself.
        {dir_too_long.c_str(), "x", path_bad_text, dir_too_long + "/x"},
        {"/r", name_longest.c_str(), "/r/" + name_longest},
        {"/r", name_too_long.c_str(), path_bad_text},
    };
    for (const auto &c : cases) {
        scoped_location in_repo(repo_dir_variable, c.dir);
        // The expected side is a std::string, so texts are compared here; the check of
        // path_in_repo_into below compares two pointers, that is, the returned buffer.
        EXPECT_EQ(path_in_repo("%s", c.name), c.expected) << c.dir << " + " << c.name;
        const std::string &into_expected = c.into_expected.empty() ? c.expected : c.into_expected;
        // This is as large as a rotating buffer, so the differing result for dir_too_long comes
        // from the limit on the directory and not from less room.
        char buffer[path_max_length + 1];
        EXPECT_EQ(path_in_repo_into(buffer, sizeof(buffer), "%s", c.name), buffer);
        EXPECT_EQ(std::string(buffer), into_expected) << c.dir << " + " << c.name;
        char *copy = path_in_repo_dup("%s", c.name);
        EXPECT_EQ(std::string(copy), into_expected);
        // The copy belongs to the caller.
        free(copy);
    }
}

TEST(PathBuffers, IntoACallersBufferABackslashIsAnOrdinaryByte)
{
    scoped_location in_repo(repo_dir_variable, "C:\\repo\\");
    char buffer[64];
    EXPECT_STREQ(path_in_repo_into(buffer, sizeof(buffer), "%s", "HEAD"), "C:\\repo\\/HEAD");
    // The rotating form adds its '/' after anything but '/'.
    EXPECT_STREQ(path_in_repo("HEAD"), "C:\\repo\\/HEAD");

    // "/repo/HEAD" needs 11 bytes; the directory and its '/' alone need 7.
    scoped_location short_buffer(repo_dir_variable, "/repo");
    std::string bad = path_bad_text;
    EXPECT_STREQ(path_in_repo_into(buffer, 11, "%s", "HEAD"), "/repo/HEAD");
    // One byte short: the whole path gives way to the first 9 characters of the bad-path text.
    EXPECT_EQ(std::string(path_in_repo_into(buffer, 10, "%s", "HEAD")), bad.substr(0, 9));
    // Even an empty name fails, because the room runs out before the formatted text is reached.
    EXPECT_EQ(std::string(path_in_repo_into(buffer, 6, "%s", "")), bad.substr(0, 5));
}

TEST(PathBuffers, PathsInANestedRepository)
{
    // With "/.vok/x" this makes path_max_length - 92 characters, well within a buffer; the tree
    // one character longer is therefore refused for its own length, not for the total.
    std::string tree_longest(path_max_length - 99, 't');
    std::string tree_too_long(path_max_length - 98, 't');
    std::string name_longest(path_max_length - 10, 'n');
    std::string name_too_long(path_max_length - 9, 'n');
    struct {
        const char *work_tree;
        const char *name;
        std::string expected;
    } cases[] = {
        {"lib/sub", "config", "lib/sub/.vok/config"},
        {"lib/sub/", "HEAD", "lib/sub/.vok/HEAD"},
        {tree_longest.c_str(), "x", tree_longest + "/.vok/x"},
        {tree_too_long.c_str(), "x", path_bad_text},
        // "subm/.vok/" and the name fill the whole length, one more does not.
        {"subm", name_longest.c_str(), "subm/.vok/" + name_longest},
        {"subm", name_too_long.c_str(), path_bad_text},
    };
    for (const auto &c : cases)
        EXPECT_EQ(path_in_subrepo(c.work_tree, "%s", c.name), c.expected) << c.work_tree;
}

} // namespace
