// Files read in mapped windows: the pieces make up the file, a window
// boundary falls where it should, and a file that shrank ends early.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "base/testing/test_support.h"
#include "objects/store/file_views.h"
#include "platform/platform.h"

namespace {

// Inside a run of 4093 bytes the letters repeat every 26 bytes, and each new run shifts them by
// one, so bytes taken from a wrong offset tend to show. Byte 4093 gives (28651 + 1) % 26 = 0, an
// 'a', where the plain cycle would give 'z'.
std::string patterned(size_t size)
{
    std::string data(size, 'a');
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    return data;
}

// The pieces of the first length bytes of the file, joined; the number of
// pieces and the last result in *count and *last.
std::string read_all(const std::string &path, uint64_t length, size_t *count, long *last)
{
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    file_view_reader reader;
    fview_start(&reader, fd, length);
    std::string joined;
    *count = 0;
    // Both the end (0) and a negative result leave the loop uncounted, so callers must check *last
    // to tell them apart. Each piece is copied into joined before the next call, so no earlier
    // piece has to stay readable.
    for (;;) {
        const char *piece = nullptr;
        *last = fview_next(&reader, &piece);
        if (*last <= 0)
            break;
        joined.append(piece, size_t(*last));
        ++*count;
    }
    fview_end(&reader);
    close(fd);
    return joined;
}

TEST(FileViews, PiecesMakeUpTheFileInWindows)
{
    test_support::scratch_dir dir;
    const size_t span = file_view_span;
    // Sizes on both sides of a window boundary: exactly span bytes must not yield an empty second
    // piece, span + 1 leaves one byte for the second, and 2 * span + 4097 ends in a partly filled
    // third.
    struct {
        size_t size;
        size_t pieces;
    } cases[] = {
        {1, 1},
        {100000, 1},
        {span, 1},
        {span + 1, 2},
        {2 * span + 4097, 3},
    };
    for (const auto &c : cases) {
        std::string data = patterned(c.size);
        std::string path = dir.at("f" + std::to_string(c.size));
        test_support::write_file(path, data);
        size_t count;
        long last;
        std::string joined = read_all(path, c.size, &count, &last);
        EXPECT_EQ(last, 0) << c.size;
        EXPECT_EQ(count, c.pieces) << c.size;
        // Comparing inside EXPECT_TRUE keeps a failure from printing both whole strings; the size
        // names the case instead.
        EXPECT_TRUE(joined == data) << c.size;
    }
}

TEST(FileViews, AFileShorterThanTheLengthEndsEarly)
{
    test_support::scratch_dir dir;
    // The file runs out in the first window, inside the second, and exactly at the end of the
    // third, where the one missing byte would need a fourth window with no file data behind it.
    struct {
        size_t size;
        uint64_t length;
    } cases[] = {
        {1000, 1010},
        {file_view_span + 5, file_view_span + 6},
        {3 * file_view_span, 3 * file_view_span + 1},
    };
    for (const auto &c : cases) {
        std::string data = patterned(c.size);
        std::string path = dir.at("short");
        test_support::write_file(path, data);
        size_t count;
        long last;
        std::string joined = read_all(path, c.length, &count, &last);
        // Running out of file is reported as a normal end, not as a negative result.
        EXPECT_EQ(last, 0) << c.size;
        EXPECT_TRUE(joined == data) << c.size;
    }
}

TEST(FileViews, OnlyTheFirstLengthBytesAreHandedOut)
{
    test_support::scratch_dir dir;
    std::string data = patterned(file_view_span + 300);
    std::string path = dir.at("long");
    test_support::write_file(path, data);
    size_t count;
    long last;
    // The second window is cut by the length, not by the file: it hands out 100 bytes, and the
    // file's last 200 stay unread.
    std::string joined = read_all(path, file_view_span + 100, &count, &last);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(count, 2u);
    EXPECT_TRUE(joined == data.substr(0, file_view_span + 100));
}

} // namespace
