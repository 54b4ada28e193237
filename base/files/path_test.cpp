/*
 * Checks the path functions mainly through tables of inputs and expected texts, on a host where
 * '/' is the only separator and drives do not exist. The tests for permissions and parent
 * directories work on real files below a scratch directory and read the outcome back with stat.
 * Some tests change process-wide state, namely the current directory, environment variables and
 * shared_repo_mode, so the order of steps inside them matters. Fatal paths run as death tests, in
 * a child process that must exit with code 128.
 */
#include "base/files/path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "base/testing/program_state.h"
#include "base/testing/scoped_env.h"
#include "base/testing/scratch_dir.h"

namespace {

using test_support::scoped_current_dir;

TEST(Path, MakeAbsolute)
{
    EXPECT_STREQ(path_make_absolute("/a/b"), "/a/b");
    // With the variable gone, current_directory has just the real directory to return, so the
    // results below depend on the directory change alone.
    unsetenv(path_logical_cwd_variable);
    scoped_current_dir in_root("/");
    // The root already ends in a separator, so none is added.
    EXPECT_STREQ(path_make_absolute("x"), "/x");
    {
        // This base has no trailing separator, which exercises the branch that adds one.
        scoped_current_dir in_tmp("/tmp");
        EXPECT_STREQ(path_make_absolute("x/y"), "/tmp/x/y");
    }
}

TEST(Path, TheLogicalDirectoryIsUsedWhenItIsTheSameDirectory)
{
    test_support::scratch_dir scratch;
    std::string dir = scratch.at("real");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::string link = scratch.at("link");
    ASSERT_EQ(symlink(dir.c_str(), link.c_str()), 0);
    {
        scoped_current_dir in_dir(dir);
        // The link and the directory share device and inode, so the logical name wins and the
        // result keeps the link's spelling.
        setenv(path_logical_cwd_variable, link.c_str(), 1);
        EXPECT_EQ(path_make_absolute("f"), link + "/f");
        // "/" is absolute and exists but is a different directory, so the real one is used.
        setenv(path_logical_cwd_variable, "/", 1);
        EXPECT_EQ(path_make_absolute("f"), dir + "/f");
        unsetenv(path_logical_cwd_variable);
    }
}

TEST(PathDeathTest, TooLongResultsAreFatal)
{
    // One '/' plus path_max_length + 42 characters is 43 over the limit, and being absolute it
    // meets the check made before the plain copy.
    std::string long_path = "/" + std::string(path_max_length + 42, 'a');
    EXPECT_EXIT(path_make_absolute(long_path.c_str()), testing::ExitedWithCode(128), "too long");
}

TEST(Path, StripSuffixTakesWholeComponentsOnly)
{
    // The null rows fail in different ways. "/usr/local/bin/" has a '/' where the suffix has 'n';
    // "/usr/local/sbin" matches all of "bin" but leaves 's' before the cut; "in" runs out while
    // 'b' is still unmatched. An empty result, as for "bin" and "bin", is a success and not null.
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
    for (const auto &c : cases) {
        char *got = path_strip_suffix(c.path, c.suffix);
        if (!c.expected) {
            EXPECT_EQ(got, nullptr) << c.path << " - " << c.suffix;
        } else {
            // Stops the test on null, since the text comparison after it needs a real string.
            ASSERT_NE(got, nullptr) << c.path << " - " << c.suffix;
            EXPECT_STREQ(got, c.expected) << c.path << " - " << c.suffix;
        }
        // Runs for the null rows as well, where free does nothing.
        free(got);
    }
}

TEST(Path, SkipDotSlash)
{
    // One leading "./" is removed per call, so "././a" keeps its second one. "../a" stays whole
    // because its second character is not '/'.
    struct {
        const char *path, *expected;
    } cases[] = {
        {"./a", "a"}, {".//a/b", "a/b"}, {"./", ""}, {"a/./b", "a/./b"},
        {"../a", "../a"}, {".", "."}, {".a", ".a"}, {"././a", "./a"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(path_skip_dot_slash(c.path), c.expected) << c.path;
}

TEST(Path, Normalise)
{
    // The first row passes through "a/", "a/b/", "a/b/" again for ".", "a/b/c/", back to "a/b/"
    // for "..", and ends as "a/b/d". "C:/.." gives an empty text because "C:" is a plain component
    // here, which ".." removes.
    struct {
        const char *path, *expected; // null: fails
    } cases[] = {
        {"a//b/./c/../d", "a/b/d"},
        {"../x", nullptr},
        {"/..", nullptr},
        {"/../x", nullptr},
        {"a/../..", nullptr},
        // Drive letters and backslashes are ordinary bytes on this host.
        {"C:/..", ""},
        {"D:\\x\\y", "D:\\x\\y"},
        {"D:x/../y", "y"},
        {"//a///b", "/a/b"},
        {"\\\\a\\b", "\\\\a\\b"},
        {"a/b/", "a/b/"},
        {"a/b//", "a/b/"},
        {"a/.", "a/"},
        {"a/./", "a/"},
        {"./a", "a"},
        {".", ""},
        {"a/..", ""},
        {"a/b/..", "a/"},
        {"/a/b/../..", "/"},
        {"/a/../b", "/b"},
        {"/", "/"},
        {"", ""},
        {"..a/.b/c..", "..a/.b/c.."},
        {"a/.../b", "a/.../b"},
    };
    for (const auto &c : cases) {
        // The output is never longer than the input, so 300 bytes hold either result of these
        // short rows.
        char separate[300];
        char in_place[300];
        strcpy(in_place, c.path);
        int result = path_normalise(separate, c.path);
        // Source and destination are the same buffer here, which must give the same answer as two
        // separate ones.
        int in_place_result = path_normalise(in_place, in_place);
        if (!c.expected) {
            // The buffers are not compared for a failing row: path_normalise returns before it
            // writes a terminator.
            EXPECT_EQ(result, -1) << c.path;
            EXPECT_EQ(in_place_result, -1) << c.path;
            continue;
        }
        // These must stop the test on failure, because the buffer named separate would then hold
        // no terminated text to compare.
        ASSERT_EQ(result, 0) << c.path;
        ASSERT_EQ(in_place_result, 0) << c.path;
        EXPECT_STREQ(separate, c.expected) << c.path;
        EXPECT_STREQ(in_place, c.expected) << c.path;
    }
}

TEST(Path, RelativeTo)
{
    // "/a" against "/" gives "a" although no separator follows the matched part, because the base
    // itself ends in one. "C:\\w\\t" is not below "C:/w" here: the base has a separator where the
    // path has the name byte '\\'.
    struct {
        const char *path, *base, *expected;
    } cases[] = {
        {"/a/b/c", "/a/b", "c"},
        {"/a/b/c", "/a/b/", "c"},
        {"/a/b//c/d", "/a//b", "c/d"},
        {"/a/b", "/a/b", "."},
        {"/a/b/", "/a/b", "."},
        {"/a/b", "/a/b/", "/a/b"},
        {"/a/bc", "/a/b", "/a/bc"},
        {"/a/b", "/a/b/c", "/a/b"},
        {"/x/y", "/a", "/x/y"},
        {"C:\\w\\t", "C:/w", "C:\\w\\t"},
        {"/a/b", "", "/a/b"},
        {"/a/b", nullptr, "/a/b"},
        {"/a", "/", "a"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(path_relative_to(c.path, c.base), c.expected)
            << c.path << " against " << (c.base ? c.base : "(null)");
}

// The list with ';' turned into the platform's list separator.
std::string listed(std::string list)
{
    for (char &ch : list)
        if (ch == ';')
            ch = compat_path_list_separator;
    return list;
}

TEST(Path, LongestAncestor)
{
    // An entry must be at most one character longer than a path text.
    std::string longest = "/" + std::string(path_max_length, 'a');
    // The string longest has path_max_length + 1 characters and just fits the candidate buffer
    // with its terminator; this one is a character longer and is passed over.
    std::string too_long = longest + "a";
    // The table keeps raw c_str pointers into this string and the next, so both must outlive it
    // unmodified.
    std::string below_longest = longest + "/b";
    std::string below_too_long = too_long + "/b";
    // "/..;/a/b/.." shows that an entry that cannot be normalised is skipped and the search goes
    // on: the second entry becomes "/a", length 2. "/a/b" against itself gives -1, since an
    // ancestor must be followed by '/' in the path.
    struct {
        const char *path;
        std::string list;
        int expected;
    } cases[] = {
        {"/a/b/c", "/a;/a/b;/x", 4},
        {"/a/b/c", "/x;/a", 2},
        {"/a/b/c", "/a/;/a/b/", 4},
        {"/a/b", "/a/b", -1},
        {"/a/bc/d", "/a/b", -1},
        {"/a/b", "/", 0},
        {"/", "/", -1},
        {"/a/b/c", "a;b;/a", 2},
        {"/a/b/c", ";;/a;", 2},
        {"/b/c", "/a/../b", 2},
        {"/a/c", "/..;/a/b/..", 2},
        {"/a/b/c", "//a//b", 4},
        {"/a/b", "", -1},
        {below_longest.c_str(), longest, static_cast<int>(path_max_length + 1)},
        {below_too_long.c_str(), too_long, -1},
    };
    // The string made by listed lives until the end of the full expression, so its c_str pointer
    // is valid during the call.
    for (const auto &c : cases)
        EXPECT_EQ(path_longest_ancestor(c.path, listed(c.list).c_str()), c.expected)
            << c.path << " in " << c.list;
}

TEST(Path, IsPlainAbsolute)
{
    // 0 means accepted. "/a/.b/..c" passes since its dots are parts of longer names, while "~/.."
    // fails on its second component.
    struct {
        const char *path;
        int expected;
    } cases[] = {
        {"/a/b", 0}, {"~/x", 0}, {"~user/repo", 0}, {"/", 0}, {"/a/.b/..c", 0},
        {"/a/./b", -1}, {"/a/../b", -1}, {"/a/..", -1}, {"/.", -1}, {"~/..", -1},
        {"a/b", -1}, {"./a", -1}, {"", -1}, {nullptr, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(path_is_plain_absolute(c.path), c.expected) << (c.path ? c.path : "(null)");
}

TEST(Path, PrefixedNames)
{
    // The prefix length, not the prefix's terminator, decides how much is used, as the second case
    // shows by taking 2 of 4 bytes.
    EXPECT_STREQ(path_prefix_name("a/b/", 4, "x"), "a/b/x");
    EXPECT_STREQ(path_prefix_name("a/b/", 2, "x"), "a/x");
    EXPECT_STREQ(path_prefix_name("a/", 2, "/abs/x"), "/abs/x");
    EXPECT_STREQ(path_prefix_name(nullptr, 0, "x"), "x");
    // Here '\' is a byte of a file name.
    EXPECT_STREQ(path_prefix_name("a/", 2, "x\\y"), "a/x\\y");
    // Two prefix bytes plus path_max_length equal the buffer size, leaving no byte for the
    // terminator. This is the shortest total that is fatal.
    std::string long_name(path_max_length, 'n');
    EXPECT_EXIT(path_prefix_name("a/", 2, long_name.c_str()), testing::ExitedWithCode(128),
                "too long path");
}

TEST(Path, ExpandHome)
{
    test_support::scoped_env home("HOME", "/home/me");
    struct {
        // "~" alone has an empty rest, so the result is the bare home directory. A '~' further
        // inside a path is left alone.
        const char *path, *expected;
    } cases[] = {
        {"~", "/home/me"},
        {"~/repo.vok", "/home/me/repo.vok"},
        {"~user/repo", nullptr},
        {"/srv/~/x", "/srv/~/x"},
        {"rel", "rel"},
    };
    for (const auto &c : cases) {
        char *got = path_expand_home(c.path);
        if (!c.expected)
            EXPECT_EQ(got, nullptr) << c.path;
        else
            EXPECT_STREQ(got, c.expected) << c.path;
        free(got);
    }
    // Has to follow the loop, whose rows need the variable. The null result next leaves nothing to
    // free, and "/x" still succeeds because a path without a leading '~' is copied before the home
    // directory is asked for.
    unsetenv("HOME");
    EXPECT_EQ(path_expand_home("~/x"), nullptr);
    char *plain = path_expand_home("/x");
    EXPECT_STREQ(plain, "/x");
    free(plain);
}

// Sets shared_repo_mode for one scope. The destructor puts the old value back even when a failed
// ASSERT leaves the test early.
struct shared_mode_guard {
    // Initialised before the constructor body runs, so it holds the value from before the change.
    int saved = shared_repo_mode;
    explicit shared_mode_guard(int mode) { shared_repo_mode = mode; }
    ~shared_mode_guard() { shared_repo_mode = saved; }
};

TEST(Path, ApplySharedMode)
{
    test_support::scratch_dir scratch;
    const std::string &dir = scratch.path;
    // In the last row the file has 0644 but the given mode is 0100600, so the result is built from
    // 0600 | 0660 = 0660. The row for 0664 on a directory of mode 0755 yields 0775: read bits 0444
    // shifted right by two add 0111 to 0664.
    struct {
        int shared;
        bool directory;
        unsigned initial;
        int given;
        unsigned expected;
    } cases[] = {
        {0, false, 0600, 0, 0600},
        {0, false, 0600, 0100640, 0640},
        {0660, false, 0600, 0, 0660},
        {0660, false, 0666, 0, 0666},
        {0664, false, 0644, 0, 0664},
        {0664, false, 0400, 0, 0444},     // read-only stays read-only
        {0660, false, 0700, 0, 0770},     // executable for whoever may read it
        {-0640, false, 0666, 0, 0640},    // an exact mode replaces the bits
        {-0640, false, 0700, 0, 0750},
        {-0600, false, 0644, 0, 0600},
        {0660, true, 0700, 0, 0770},
        {0660, true, 0600, 0, 0770},      // a directory may be entered
        {0664, true, 0755, 0, 0775},
        {0660, false, 0644, 0100600, 0660}, // a given mode is always applied
    };
    int index = 0;
    for (const auto &c : cases) {
        // A fresh name for each row keeps the permissions of one from affecting the next.
        std::string path = std::string(dir) + "/entry" + std::to_string(index++);
        if (c.directory)
            ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        else
            ASSERT_EQ(close(open(path.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
        // The modes passed to mkdir and open are narrowed by the umask; chmod sets the starting
        // bits exactly.
        ASSERT_EQ(chmod(path.c_str(), c.initial), 0);
        shared_mode_guard mode(c.shared);
        EXPECT_EQ(path_apply_shared_mode(path.c_str(), c.given), 0) << path;
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The mask drops the file-type bits that stat reports along with the permissions.
        EXPECT_EQ(st.st_mode & 07777, c.expected)
            << std::oct << "shared " << c.shared << " initial " << c.initial;
    }

    std::string missing = std::string(dir) + "/missing";
    {
        shared_mode_guard mode(0660);
        // With no mode given the file must be read first, so a missing one fails at lstat and not
        // at chmod.
        EXPECT_EQ(path_apply_shared_mode(missing.c_str(), 0), -1);
    }
    // A dangling link: lstat works, chmod (which follows it) does not. With
    // every bit already set nothing is changed; an exact mode must be set.
    std::string link = std::string(dir) + "/link";
    ASSERT_EQ(symlink(missing.c_str(), link.c_str()), 0);
    {
        shared_mode_guard mode(0660);
        EXPECT_EQ(path_apply_shared_mode(link.c_str(), 0), 0);
    }
    {
        shared_mode_guard mode(-0660);
        EXPECT_EQ(path_apply_shared_mode(link.c_str(), 0), -2);
    }
}

} // namespace

namespace {

TEST(Path, MakeParentDirs)
{
    test_support::scratch_dir scratch;
    std::string base = scratch.path;
    struct stat st;

    // The doubled '/' checks that a separator run counts as one boundary and produces no extra
    // component.
    std::string deep = base + "/a//b/c/file";
    EXPECT_EQ(path_make_parent_dirs_copy(deep.c_str()), 0);
    EXPECT_EQ(stat((base + "/a/b/c").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The last component is the caller's to create.
    EXPECT_NE(stat((base + "/a/b/c/file").c_str(), &st), 0);

    // A trailing '/' ends the work: the last component is not made.
    std::string trailing = base + "/x/y/";
    // path_make_parent_dirs edits its argument, so it gets a writable copy with its own
    // terminator.
    std::vector<char> edited(trailing.begin(), trailing.end());
    edited.push_back('\0');
    EXPECT_EQ(path_make_parent_dirs(edited.data()), 0);
    // The text must come back whole although it was cut at separators during the walk.
    EXPECT_EQ(std::string(edited.data()), trailing);
    EXPECT_EQ(stat((base + "/x").c_str(), &st), 0);
    EXPECT_NE(stat((base + "/x/y").c_str(), &st), 0);

    // A leading component that is a file.
    FILE *f = fopen((base + "/plain").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // The walk stops at "plain", which exists as a regular file, before it tries to make "sub".
    EXPECT_EQ(path_make_parent_dirs_copy((base + "/plain/sub/file").c_str()), -3);
}

} // namespace
