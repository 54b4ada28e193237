/*
 * Checks how relative paths are joined to the current directory and how trailing components are
 * cut off. The current directory belongs to the whole process, so the tests change it through a
 * guard that puts it back when its scope ends. Each static result is compared before the next call
 * can reuse its buffer.
 */
#include "base/path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Guards may nest: each one saves the directory it finds, and the inner one is destroyed first.
struct cwd_guard {
    std::string saved;
    explicit cwd_guard(const char *directory)
    {
        char buffer[4096];
        saved = getcwd(buffer, sizeof(buffer));
        EXPECT_EQ(chdir(directory), 0);
    }
    ~cwd_guard() { EXPECT_EQ(chdir(saved.c_str()), 0); }
};

TEST(Path, MakeAbsolute)
{
    EXPECT_STREQ(path_make_absolute("/a/b"), "/a/b");
    unsetenv(path_logical_cwd_variable);
    cwd_guard in_root("/");
    // The root already ends in a separator, so the join must not give "//x".
    EXPECT_STREQ(path_make_absolute("x"), "/x");
    {
        cwd_guard in_tmp("/tmp");
        EXPECT_STREQ(path_make_absolute("x/y"), "/tmp/x/y");
    }
}

TEST(Path, TheLogicalDirectoryIsUsedWhenItIsTheSameDirectory)
{
    char dir[] = "/tmp/vok-path-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string link = std::string(dir) + "-link";
    ASSERT_EQ(symlink(dir, link.c_str()), 0);
    {
        cwd_guard in_dir(dir);
        setenv(path_logical_cwd_variable, link.c_str(), 1);
        EXPECT_EQ(path_make_absolute("f"), link + "/f");
        // "/" is not the current directory, so the variable is ignored and the real directory is
        // used.
        setenv(path_logical_cwd_variable, "/", 1);
        EXPECT_EQ(path_make_absolute("f"), std::string(dir) + "/f");
        unsetenv(path_logical_cwd_variable);
    }
    // The scope above has ended, so the process has left dir before it is removed.
    unlink(link.c_str());
    rmdir(dir);
}

TEST(PathDeathTest, TooLongResultsAreFatal)
{
    // 301 characters, over the limit of 258.
    std::string long_path = "/" + std::string(300, 'a');
    EXPECT_EXIT(path_make_absolute(long_path.c_str()), testing::ExitedWithCode(128), "too long");
}

TEST(Path, StripSuffixTakesWholeComponentsOnly)
{
    struct {
        const char *path, *suffix, *expected;
    } cases[] = {
        {"/usr/local/libexec/vok-core", "libexec/vok-core", "/usr/local"},
        {"/usr/local/bin", "bin", "/usr/local"},
        {"/usr/local//bin", "bin", "/usr/local"},
        {"/usr/local/bin/", "bin", nullptr},
        {"/usr/local/bin", "/bin", "/usr/local"},
        {"/opt/x//libexec///vok-core", "libexec/vok-core", "/opt/x"},
        {"/usr/local/sbin", "bin", nullptr},
        {"/usr/local/bin", "local", nullptr},
        {"bin", "bin", ""},
        {"in", "bin", nullptr},
    };
    // Runs of separators count as one, but a separator at the end of the path prevents a match.
    for (const auto &c : cases) {
        char *got = path_strip_suffix(c.path, c.suffix);
        if (!c.expected) {
            EXPECT_EQ(got, nullptr) << c.path << " - " << c.suffix;
        } else {
            ASSERT_NE(got, nullptr) << c.path << " - " << c.suffix;
            EXPECT_STREQ(got, c.expected) << c.path << " - " << c.suffix;
        }
        free(got);
    }
}

} // namespace
