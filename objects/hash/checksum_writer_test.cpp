// Tests of the checksum writer: block gathering, trailer, CRC-32 ranges and
// the open-descriptor close.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <zlib.h>

#include "base/testing/test_support.h"
#include "objects/hash/checksum_writer.h"
#include "objects/hash/sha1.h"

namespace {

using test_support::read_file;
using test_support::scratch_dir;

// Repeatable bytes: the same length and seed give the same string. The unsigned arithmetic wraps,
// and bits 16 to 23 are kept because the low bits of such a generator repeat after short periods.
std::string pattern(size_t length, unsigned seed)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; i++) {
        seed = seed * 1103515245 + 12345;
        bytes[i] = static_cast<char>(seed >> 16);
    }
    return bytes;
}

// Hashes everything in one feed, so the result does not depend on how the writer splits its
// blocks. It is the raw digest, not hex, and can be appended to the data to form the expected
// file.
std::string sha1_of(const std::string &bytes)
{
    sha1_state sha;
    sha1_start(&sha);
    sha1_feed(&sha, bytes.data(), bytes.size());
    unsigned char digest[sha1_digest_size];
    sha1_finish(digest, &sha);
    return std::string(reinterpret_cast<char *>(digest), sizeof digest);
}

int create(const std::string &path)
{
    return open(path.c_str(), O_CREAT | O_RDWR | O_TRUNC, 0600);
}

TEST(ChecksumWriter, SmallAndLargeWritesGiveTheSameFileDigestAndTrailer)
{
    scratch_dir dir;
    // 196731 bytes: three whole blocks and a tail of 123.
    const std::string data = pattern(3 * ckw_buffer_size + 123, 7);
    std::string files[2], digests[2];
    for (int way = 0; way < 2; way++) {
        files[way] = dir.at("out" + std::to_string(way));
        checksum_writer *writer = ckw_open(create(files[way]), files[way].c_str());
        // Single bytes all pass through the buffer, while the one large write sends three blocks
        // in place and buffers only the tail.
        if (way == 0) {
            for (char c : data)
                ckw_write(writer, &c, 1);
        } else {
            ckw_write(writer, data.data(), data.size());
        }
        // Before this flush the tail is still buffered and total stands at 196608.
        ckw_flush(writer);
        EXPECT_EQ(writer->total, data.size());
        unsigned char digest[sha1_digest_size];
        EXPECT_EQ(ckw_close(writer, digest, ckw_close_trailer), 0);
        digests[way].assign(reinterpret_cast<char *>(digest), sizeof digest);
    }
    EXPECT_EQ(digests[0], digests[1]);
    EXPECT_EQ(digests[0], sha1_of(data));
    // The trailer follows the data and is not part of the digest.
    EXPECT_EQ(read_file(files[0]), data + digests[0]);
    EXPECT_EQ(read_file(files[1]), data + digests[0]);
}

TEST(ChecksumWriter, EarlyWriteBackLeavesTheBytesAsTheyAre)
{
    // Past several steps of early write-back, in pieces that do not fall
    // on their edges.
    scratch_dir dir;
    // 9441505 bytes leave in blocks of 64 KiB, so write-back is asked for at 4 MiB and again at 8
    // MiB; the remaining 1052897 bytes stay below a step.
    const std::string data = pattern((9u << 20) + 4321, 11);
    std::string path = dir.at("early");
    checksum_writer *writer = ckw_open(create(path), path.c_str());
    ckw_write_back_early(writer);
    // Nine full pieces leave 441478 bytes, and the minimum keeps the last piece inside data.
    for (size_t at = 0; at < data.size(); at += 1000003)
        ckw_write(writer, data.data() + at, std::min<size_t>(1000003, data.size() - at));
    unsigned char digest[sha1_digest_size];
    EXPECT_EQ(ckw_close(writer, digest, ckw_close_sync), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(digest), sizeof digest), sha1_of(data));
    EXPECT_EQ(read_file(path), data + sha1_of(data));
}

TEST(ChecksumWriter, TotalCountsTheTrailer)
{
    scratch_dir dir;
    std::string path = dir.at("out");
    checksum_writer *writer = ckw_open(create(path), path.c_str());
    ckw_write(writer, "abc", 3);
    // Puts the 3 buffered bytes ahead of the 20 written directly, which are as long as a digest;
    // without it total would be 20.
    ckw_flush(writer);
    ckw_write_through(writer, "0123456789abcdefghij", 20);
    EXPECT_EQ(writer->total, 23u);
    ckw_close(writer, nullptr, 0);
}

TEST(ChecksumWriter, CrcCoversExactlyTheBytesBetweenBeginAndEnd)
{
    // (bytes before, bytes covered): buffered, exactly in place, mixed.
    const struct {
        // For {100, 3 blocks} the covered bytes first fill the block with 65436, then two blocks
        // go in place and 100 stay buffered.
        size_t before, covered;
    } cases[] = {
        {0, 0}, {10, 100}, {0, ckw_buffer_size}, {0, 2 * ckw_buffer_size + 10},
        {ckw_buffer_size, ckw_buffer_size}, {100, 3 * ckw_buffer_size}, {8000, 500},
    };
    scratch_dir dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.before << " + " << c.covered);
        std::string path = dir.at("crc");
        // Each case reuses the path; O_TRUNC in create empties what the last one left.
        checksum_writer *writer = ckw_open(create(path), path.c_str());
        // Different seeds keep the two parts unlike, so a CRC that started too early or too late
        // would show.
        std::string before = pattern(c.before, 1), covered = pattern(c.covered, 2);
        ckw_write(writer, before.data(), before.size());
        ckw_crc_begin(writer);
        ckw_write(writer, covered.data(), covered.size());
        uint32_t crc = ckw_crc_end(writer);
        ckw_write(writer, "after", 5);
        uLong expected = crc32(0, reinterpret_cast<const Bytef *>(covered.data()),
                               static_cast<uInt>(covered.size()));
        EXPECT_EQ(crc, expected);
        ckw_close(writer, nullptr, ckw_close_trailer);
    }
}

TEST(ChecksumWriter, CloseWithoutFlagsLeavesTheFileOpenWithoutTrailer)
{
    scratch_dir dir;
    std::string path = dir.at("open");
    checksum_writer *writer = ckw_open(create(path), path.c_str());
    ckw_write(writer, "content", 7);
    unsigned char digest[sha1_digest_size];
    // The content is still buffered here, so the close has to flush it. The descriptor is then
    // positioned after 7 bytes, and the next write lands directly behind them.
    int fd = ckw_close(writer, digest, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(digest), sizeof digest), sha1_of("content"));
    EXPECT_EQ(write(fd, "!", 1), 1);
    close(fd);
    EXPECT_EQ(read_file(path), "content!");
}

TEST(ChecksumWriterDeathTest, AFailingWriteIsFatalNamingTheFile)
{
    // Every write to the full device fails with "no space".
    int fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    // Nothing was buffered, so the trailer is the first write and the one that fails. The
    // statement runs in a child process, which leaves the parent's descriptor open to be closed
    // below.
    EXPECT_EXIT(ckw_close(ckw_open(fd, "the-output"), nullptr, ckw_close_trailer),
                testing::ExitedWithCode(128), "the-output");
    close(fd);
}

} // namespace
