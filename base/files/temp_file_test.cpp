/*
 * Tests the creation of uniquely named files and directories on the real file system. Templates go
 * into writable buffers, since a successful call writes the chosen name there and a failed one
 * empties it. The tests then compare the name, the permissions and errno with what the template
 * asked for. Most files are made under a scratch directory, with the temporary-directory variable
 * pointed there or unset where that lookup is under test.
 */
#include "base/files/temp_file.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/testing/test_support.h"

namespace {

namespace fs = std::filesystem;

using test_support::scoped_env;
using test_support::scratch_dir;

// Sets the process's umask for a scope and restores the old one at its end. The system clears the
// umask's bits from the mode of a new file, so a mask of 022 would turn 0640 into 0640 but 0666
// into 0644; exact comparisons therefore use a mask of 0.
struct umask_guard {
    mode_t saved;
    explicit umask_guard(mode_t mask) : saved(umask(mask)) {}
    ~umask_guard() { umask(saved); }
};

unsigned permissions_of(const std::string &path)
{
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    // Drops the file type bits and keeps the permissions with the set-id and sticky bits.
    return st.st_mode & 07777;
}

TEST(TempFile, ThePlaceholderIsReplacedAndTheRestKept)
{
    scratch_dir dir;
    umask_guard mask(0);
    struct {
        const char *pattern;
        int suffix_length;
        int mode;
    } cases[] = {
        {"objXXXXXX", 0, 0600},
        {"patchXXXXXX.diff", 5, 0600},
        {"XXXXXX", 0, 0644},
        {"XXXXXXXX", 2, 0444},
        {"pack-XXXXXX.idx", 4, 0600},
    };
    // The pattern with eight placeholder characters and a suffix length of 2 shows that position
    // decides: its first six are replaced and the last two stay as they are.
    for (const auto &c : cases) {
        std::string name = dir.path + "/" + c.pattern;
        char buffer[256];
        strcpy(buffer, name.c_str());
        int fd = temp_make_from_template(buffer, c.suffix_length, c.mode);
        ASSERT_GE(fd, 0) << c.pattern;
        close(fd);
        std::string made = buffer;
        ASSERT_EQ(made.size(), name.size()) << c.pattern;
        // For "patchXXXXXX.diff" with suffix length 5, the unique part starts 16 - 5 - 6 = 5
        // characters into the pattern, right after "patch".
        size_t unique_at = name.size() - c.suffix_length - 6;
        EXPECT_EQ(made.substr(0, unique_at), name.substr(0, unique_at));
        EXPECT_EQ(made.substr(unique_at + 6), name.substr(unique_at + 6));
        std::string unique = made.substr(unique_at, 6);
        EXPECT_NE(unique, "XXXXXX");
        for (char ch : unique)
            EXPECT_TRUE(isalnum(static_cast<unsigned char>(ch))) << made;
        EXPECT_EQ(permissions_of(made), static_cast<unsigned>(c.mode)) << c.pattern;
    }
}

TEST(TempFile, TheShortFormsUseMode0600AndNoSuffix)
{
    scratch_dir dir;
    umask_guard mask(0);
    std::string name = dir.path + "/aXXXXXX.s";
    char buffer[256];
    strcpy(buffer, name.c_str());
    int fd = temp_make_file(buffer, 2);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(permissions_of(buffer), 0600u);

    name = dir.path + "/bXXXXXX";
    strcpy(buffer, name.c_str());
    fd = temp_make_file_mode(buffer, 0640);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(permissions_of(buffer), 0640u);
}

TEST(TempFile, NamesAreUnique)
{
    scratch_dir dir;
    std::set<std::string> names;
    for (int i = 0; i < 300; i++) {
        std::string name = dir.path + "/tmp_XXXXXX";
        char buffer[256];
        strcpy(buffer, name.c_str());
        int fd = temp_make_file(buffer, 0);
        ASSERT_GE(fd, 0);
        close(fd);
        names.insert(buffer);
    }
    // The set would shrink if a name came back twice; the directory count shows that each name
    // also has its own file.
    EXPECT_EQ(names.size(), 300u);
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(dir.path),
                                                fs::directory_iterator())),
              300u);
}

TEST(TempFile, AMisplacedPlaceholderFailsWithEinval)
{
    struct {
        const char *pattern;
        int suffix_length;
    } cases[] = {
        {"objXXXXX", 0},         // five placeholder characters
        {"objXXXXXX.tmp", 3},    // suffix length one short
        {"objXXXXXX.tmp", 5},    // suffix length one long
        {"XXXXXX", 1},           // shorter than placeholder and suffix
        {"", 0},
        {"objxxxxxx", 0},
    };
    // With suffix length 3, the six characters checked in "objXXXXXX.tmp" are "XXXXX."; with 5
    // they are "bXXXXX". "XXXXXX" with suffix length 1 is refused by length, 6 being less than 7,
    // before the comparison could start ahead of the buffer.
    for (const auto &c : cases) {
        char buffer[64];
        strcpy(buffer, c.pattern);
        errno = 0;
        EXPECT_EQ(temp_make_file(buffer, c.suffix_length), -1) << c.pattern;
        EXPECT_EQ(errno, EINVAL) << c.pattern;
        EXPECT_STREQ(buffer, "") << c.pattern;
    }
}

TEST(TempFile, AFailedCreationEmptiesTheTemplate)
{
    char buffer[] = "/nonexistent-vok-dir/fileXXXXXX";
    errno = 0;
    EXPECT_EQ(temp_make_file(buffer, 0), -1);
    // An error other than EEXIST ends the search for a name at once, and emptying the template
    // leaves errno as the creation set it.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_STREQ(buffer, "");
}


TEST(TempFile, FilesInTheTemporaryDirectory)
{
    scratch_dir dir;
    scoped_env in_dir(temp_dir_variable, dir.path.c_str());
    char buffer[256];
    int fd = temp_make_in_tmpdir_suffixed(buffer, sizeof(buffer), "msgXXXXXX.txt", 4);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string made = buffer;
    EXPECT_EQ(made.rfind(dir.path + "/msg", 0), 0u);
    EXPECT_EQ(made.substr(made.size() - 4), ".txt");
    EXPECT_TRUE(fs::exists(made));

    fd = temp_make_in_tmpdir(buffer, sizeof(buffer), "objXXXXXX");
    ASSERT_GE(fd, 0);
    close(fd);
    made = buffer;
    EXPECT_EQ(made.rfind(dir.path + "/obj", 0), 0u);
    EXPECT_EQ(permissions_of(made), 0600u);

    // One byte short of the directory, '/', the pattern and the NUL.
    size_t needed = dir.path.size() + 1 + strlen("objXXXXXX") + 1;
    // The unary plus turns each lambda into a plain function pointer, giving both the one type
    // that the braced list needs.
    for (auto make : {+[](char *b, size_t s) { return temp_make_in_tmpdir(b, s, "objXXXXXX"); },
                      +[](char *b, size_t s) {
                          return temp_make_in_tmpdir_suffixed(b, s, "objXXXXXX", 0);
                      }}) {
        errno = 0;
        EXPECT_EQ(make(buffer, needed - 1), -1);
        EXPECT_EQ(errno, ENAMETOOLONG);
        fd = make(buffer, needed);
        EXPECT_GE(fd, 0);
        close(fd);
    }
}

TEST(TempFile, TheTemporaryDirectoryDefaultsToTmp)
{
    scoped_env unset(temp_dir_variable, nullptr);
    char buffer[256];
    int fd = temp_make_in_tmpdir_suffixed(buffer, sizeof(buffer), "vok-test-XXXXXX", 0);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(std::string(buffer).rfind(std::string(temp_dir_default) + "/vok-test-", 0), 0u);
    // This file lies outside any scratch directory, so the test removes it itself.
    unlink(buffer);
}

} // namespace

TEST(TempFile, DirectoriesAreNewPrivateAndNeverReused)
{
    scratch_dir dir;
    // With no mask bits set, the 0700 seen below comes from the requested mode and not from the
    // umask.
    umask_guard mask(0);
    std::string taken = dir.path + "/scratch-taken";
    ASSERT_EQ(mkdir(taken.c_str(), 0755), 0);
    std::set<std::string> names;
    for (int i = 0; i < 50; i++) {
        char buffer[256];
        snprintf(buffer, sizeof buffer, "%s/scratch-XXXXXX", dir.path.c_str());
        ASSERT_EQ(temp_make_dir(buffer), 0);
        EXPECT_TRUE(fs::is_directory(buffer)) << buffer;
        EXPECT_EQ(permissions_of(buffer), 0700u) << buffer;
        EXPECT_TRUE(fs::is_empty(buffer)) << buffer;
        names.insert(buffer);
    }
    EXPECT_EQ(names.size(), 50u);
    EXPECT_EQ(names.count(taken), 0u);

    // The last six characters are "-XXXXX", one placeholder character short.
    char misplaced[] = "scratch-XXXXX";
    errno = 0;
    EXPECT_EQ(temp_make_dir(misplaced), -1);
    EXPECT_EQ(errno, EINVAL);
    char missing[] = "/nonexistent-vok-dir/scratch-XXXXXX";
    EXPECT_EQ(temp_make_dir(missing), -1);
    // The template is well formed, so the error comes from creating the directory under a missing
    // parent.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_STREQ(missing, "");
}
