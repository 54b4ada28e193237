#include "base/locations/path_buffers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "base/locations/repo_locations.h"
#include "base/testing/program_state.h"

namespace {

using test_support::scoped_location;

TEST(PathBuffers, FourResultsStayValid)
{
    const char *results[4];
    results[0] = path_fmt("first/%d", 1);
    results[1] = path_in_repo("second");
    results[2] = path_in_subrepo("sub", "third");
    results[3] = path_fmt("fourth");
    EXPECT_STREQ(results[0], "first/1");
    EXPECT_STREQ(results[1], ".vok/second");
    EXPECT_STREQ(results[2], "sub/.vok/third");
    EXPECT_STREQ(results[3], "fourth");
    // The fifth call, of any of the three, takes the first buffer again.
    const char *fifth = path_in_repo("fifth");
    EXPECT_EQ(fifth, results[0]);
    EXPECT_STREQ(results[0], ".vok/fifth");
    EXPECT_STREQ(results[1], ".vok/second");
}

TEST(PathBuffers, FormattedPaths)
{
    std::string longest(258, 'a');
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
        char buffer[300];
        EXPECT_STREQ(path_fmt_into(buffer, sizeof(buffer), "%s", c.text), c.expected) << c.text;
    }
    std::string too_long(259, 'a');
    EXPECT_STREQ(path_fmt("%s", too_long.c_str()), path_bad_text);
    EXPECT_STREQ(path_fmt("%s/%s", longest.c_str(), "x"), path_bad_text);
}

TEST(PathBuffers, IntoACallersBufferTheBadTextIsBounded)
{
    char buffer[8];
    EXPECT_STREQ(path_fmt_into(buffer, sizeof(buffer), "%s", "1234567"), "1234567");
    EXPECT_EQ(path_fmt_into(buffer, sizeof(buffer), "%s", "12345678"), buffer);
    EXPECT_EQ(std::string(buffer), std::string(path_bad_text).substr(0, 7));
}

TEST(PathBuffers, PathsInTheRepository)
{
    std::string dir159(159, 'r');
    std::string dir160(160, 'r');
    std::string name255(255, 'n');
    std::string name256(256, 'n');
    struct {
        const char *dir;
        const char *name;
        std::string expected;
        std::string into_expected = ""; // when the caller's-buffer forms differ
    } cases[] = {
        {".vok", "HEAD", ".vok/HEAD"},
        {"/work/.vok/", "HEAD", "/work/.vok/HEAD"},
        {"", "./objects", "objects"},
        {".", "config", "config"},
        {"./.vok", "refs/heads", ".vok/refs/heads"},
        {dir159.c_str(), "x", dir159 + "/x"},
        // Only the rotating form limits the directory itself.
        {dir160.c_str(), "x", path_bad_text, dir160 + "/x"},
        {"/r", name255.c_str(), "/r/" + name255},
        {"/r", name256.c_str(), path_bad_text},
    };
    for (const auto &c : cases) {
        scoped_location in_repo(repo_dir_variable, c.dir);
        EXPECT_EQ(path_in_repo("%s", c.name), c.expected) << c.dir << " + " << c.name;
        const std::string &into_expected = c.into_expected.empty() ? c.expected : c.into_expected;
        char buffer[259];
        EXPECT_EQ(path_in_repo_into(buffer, sizeof(buffer), "%s", c.name), buffer);
        EXPECT_EQ(std::string(buffer), into_expected) << c.dir << " + " << c.name;
        char *copy = path_in_repo_dup("%s", c.name);
        EXPECT_EQ(std::string(copy), into_expected);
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
    EXPECT_EQ(std::string(path_in_repo_into(buffer, 10, "%s", "HEAD")), bad.substr(0, 9));
    EXPECT_EQ(std::string(path_in_repo_into(buffer, 6, "%s", "")), bad.substr(0, 5));
}

TEST(PathBuffers, PathsInANestedRepository)
{
    std::string tree159(159, 't');
    std::string tree160(160, 't');
    std::string name248(248, 'n');
    std::string name249(249, 'n');
    struct {
        const char *work_tree;
        const char *name;
        std::string expected;
    } cases[] = {
        {"lib/sub", "config", "lib/sub/.vok/config"},
        {"lib/sub/", "HEAD", "lib/sub/.vok/HEAD"},
        {tree159.c_str(), "x", tree159 + "/.vok/x"},
        {tree160.c_str(), "x", path_bad_text},
        // 4 + 1 + 4 + 1 + 248 = 258 characters fit, one more does not.
        {"subm", name248.c_str(), "subm/.vok/" + name248},
        {"subm", name249.c_str(), path_bad_text},
    };
    for (const auto &c : cases)
        EXPECT_EQ(path_in_subrepo(c.work_tree, "%s", c.name), c.expected) << c.work_tree;
}

} // namespace
