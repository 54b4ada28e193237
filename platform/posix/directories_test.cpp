// Tests of directory listing on POSIX: each entry's type agrees with lstat
// where the file system reports types (devices, pipes and sockets stay
// unknown), and the end of the listing leaves errno alone.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

TEST(PosixListing, TypesAgreeWithLstatAndTheEndKeepsErrno)
{
    char scratch[] = "/tmp/vok-listing-XXXXXX";
    ASSERT_TRUE(mkdtemp(scratch));
    std::string root = scratch;
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0777), 0);
    FILE *file = fopen((root + "/plain").c_str(), "w");
    ASSERT_TRUE(file);
    fclose(file);
    ASSERT_EQ(symlink("plain", (root + "/link").c_str()), 0);
    ASSERT_EQ(symlink("sub", (root + "/dirlink").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0600), 0);

    dir_stream *stream = win_dir_open(root.c_str());
    ASSERT_TRUE(stream);
    std::map<std::string, unsigned char> seen;
    errno = 0;
    while (dir_entry *entry = win_dir_next_entry(stream))
        seen[entry->name] = entry->type;
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(win_dir_close(stream), 0);

    ASSERT_EQ(seen.size(), 7u);
    for (const auto &[name, type] : seen) {
        if (type == dir_type_unknown)
            continue; // a file system that reports no types
        struct stat st;
        ASSERT_EQ(lstat((root + "/" + name).c_str(), &st), 0) << name;
        if (type == dir_type_directory)
            EXPECT_TRUE(S_ISDIR(st.st_mode)) << name;
        else if (type == dir_type_regular)
            EXPECT_TRUE(S_ISREG(st.st_mode)) << name;
        else
            EXPECT_TRUE(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) << name;
    }
    // No link is ever a plain file of the listing.
    EXPECT_NE(seen["link"], dir_type_regular);
    EXPECT_NE(seen["dirlink"], dir_type_regular);
    // A link to a directory is no directory of the listing, as lstat says.
    EXPECT_NE(seen["dirlink"], dir_type_directory);
    // A pipe is neither: left to the stat family.
    EXPECT_EQ(seen["fifo"], dir_type_unknown);

    for (const char *name : {"plain", "link", "dirlink", "fifo"})
        unlink((root + "/" + name).c_str());
    rmdir((root + "/sub").c_str());
    rmdir(root.c_str());
}

TEST(PosixListing, OpenFailures)
{
    errno = 0;
    EXPECT_FALSE(win_dir_open("/nonexistent-vok-directory/x"));
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_FALSE(win_dir_open("/dev/null"));
    EXPECT_EQ(errno, ENOTDIR);
}

} // namespace
