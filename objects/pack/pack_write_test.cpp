// Tests of the pack writing routines: entry headers, the index writer's
// versions and offset tables, the header and trailer fix-up, and the keep
// reply reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/locations/repo_locations.h"
#include "base/testing/program_state.h"
#include "base/testing/test_support.h"
#include "objects/hash/sha1.h"
#include "objects/pack/pack_format.h"
#include "objects/pack/pack_write.h"

namespace {

using test_support::read_file;
using test_support::scoped_location;
using test_support::scratch_dir;
using test_support::write_file;

// Gives the 20 raw bytes, not hex, so the result compares directly with a piece of a file.
std::string sha1_of(const std::string &bytes)
{
    sha1_state sha;
    sha1_start(&sha);
    sha1_feed(&sha, bytes.data(), bytes.size());
    unsigned char digest[sha1_digest_size];
    sha1_finish(digest, &sha);
    return std::string(reinterpret_cast<char *>(digest), sizeof digest);
}

uint32_t be32(const std::string &bytes, size_t at)
{
    return pack_get_be32(reinterpret_cast<const unsigned char *>(bytes.data()) + at);
}

// The sizes sit on the edges of the groups. 0x7ff leaves 0x7f after its low 4 bits, which still
// fits one further byte; 0x800 leaves 0x80 and needs two, 0x80 and 0x01.
TEST(PackEntryHeader, EncodesTypeAndSizeInSevenBitGroups)
{
    const struct {
        int type;
        uint64_t size;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {3, 15, {0x3f}},
        {3, 16, {0xb0, 0x01}},
        {1, 0, {0x10}},
        {7, 0x7ff, {0xff, 0x7f}},
        {2, 0x800, {0xa0, 0x80, 0x01}},
        {6, 0xffffffffu, {0xef, 0xff, 0xff, 0xff, 0x7f}},
        {4, ~uint64_t{0}, {0xcf, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x0f}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        // The largest size fills this buffer to the last byte: 4 bits, eight groups of 7 and a
        // last byte with the remaining 4.
        unsigned char out[pack_entry_header_max];
        size_t length = pack_encode_entry_header(c.type, c.size, out);
        EXPECT_EQ(std::vector<unsigned char>(out, out + length), c.bytes);
        // Sizes of up to 32 bits are also read back with the parser; the 64-bit one is checked by
        // its bytes alone.
        if (c.size <= 0xffffffffu) {
            uint64_t size = 0;
            size_t used = 0;
            EXPECT_EQ(pack_parse_entry_header(out, length, &size, &used), c.type);
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(used, length);
        }
    }
}

// 0 and 8 are the nearest values on either side of the allowed range. Each call runs in a child
// process, whose exit code and error text are compared.
TEST(PackEntryHeaderDeathTest, TypesOutsideOneToSevenAreFatal)
{
    unsigned char out[pack_entry_header_max];
    EXPECT_EXIT(pack_encode_entry_header(0, 1, out), testing::ExitedWithCode(128), "type 0");
    EXPECT_EXIT(pack_encode_entry_header(8, 1, out), testing::ExitedWithCode(128), "type 8");
}

// Gives each test six records and a made-up pack trailer, and puts the two global settings back
// afterwards.
struct IndexWriter : testing::Test {
    scratch_dir dir;
    // Read when the fixture is built, before a test body can change the settings. TearDown also
    // runs after a failed assertion, so later tests see the old values.
    int saved_version = packidx_version_cfg;
    uint32_t saved_limit = packidx_offset32_limit;
    std::vector<packidx_record> records;
    unsigned char checksum[sha1_digest_size];

    void SetUp() override
    {
        for (int i = 0; i < 6; i++) {
            packidx_record record{};
            // Ids out of order, two sharing a first byte.
            record.id.hash[0] = static_cast<unsigned char>((i * 97) % 5 * 40);
            record.id.hash[19] = static_cast<unsigned char>(i);
            record.crc32 = 0x1000u + i;
            // Offsets run from 12, just behind a pack header, to 512 in steps of 100.
            record.offset = 12 + 100 * i;
            records.push_back(record);
        }
        for (size_t i = 0; i < sizeof checksum; i++)
            checksum[i] = static_cast<unsigned char>(0xc0 + i);
    }
    void TearDown() override
    {
        packidx_version_cfg = saved_version;
        packidx_offset32_limit = saved_limit;
    }
    // Writes the index to a named file: its bytes; the pack id in *id.
    std::string write_index(std::string *id = nullptr)
    {
        // The writer sorts the pointers it is given; the records themselves stay in their order.
        std::vector<packidx_record *> pointers;
        for (auto &record : records)
            pointers.push_back(&record);
        std::string path = dir.at("out.idx");
        unsigned char sha1[sha1_digest_size];
        // The writer replaces the trailer it receives by the pack id. It works on a copy, because
        // expect_trailers still needs the original.
        std::copy(checksum, checksum + sizeof checksum, sha1);
        char *written = packidx_write(path.c_str(), pointers.data(),
                                      static_cast<uint32_t>(pointers.size()), sha1);
        EXPECT_EQ(std::string(written), path);
        free(written);
        if (id)
            id->assign(reinterpret_cast<char *>(sha1), sizeof sha1);
        return read_file(path);
    }
    // The expected order, worked out without the writer's own sort. The ids are distinct, so an
    // unstable sort has one possible result.
    std::vector<packidx_record> sorted() const
    {
        auto copy = records;
        std::sort(copy.begin(), copy.end(), [](const packidx_record &a, const packidx_record &b) {
            return memcmp(a.id.hash, b.id.hash, content_id_size) < 0;
        });
        return copy;
    }
    // The index's own checksum and the pack's trailer at the end.
    void expect_trailers(const std::string &index)
    {
        // Without this check a short index would make the subtractions below wrap around. A
        // failure leaves this helper only, not the calling test.
        ASSERT_GE(index.size(), 40u);
        EXPECT_EQ(index.substr(index.size() - 40, 20),
                  std::string(reinterpret_cast<char *>(checksum), 20));
        // The index's checksum covers everything before it, the copy of the pack's trailer
        // included.
        EXPECT_EQ(index.substr(index.size() - 20), sha1_of(index.substr(0, index.size() - 20)));
    }
};

TEST_F(IndexWriter, VersionOneHoldsOffsetsAndIdsInIdOrder)
{
    packidx_version_cfg = 1;
    std::string index = write_index();
    size_t n = records.size();
    // 1064 is the fan-out table of 1024 bytes and two hashes of 20; each record adds a 4-byte
    // offset and a 20-byte id. Six records make 1208.
    ASSERT_EQ(index.size(), 1064 + 24 * n);
    auto order = sorted();
    for (size_t i = 0; i < n; i++) {
        EXPECT_EQ(be32(index, 1024 + 24 * i), order[i].offset);
        EXPECT_EQ(index.substr(1024 + 24 * i + 4, 20),
                  std::string(reinterpret_cast<const char *>(order[i].id.hash), 20));
    }
    // Fan-out: entry b counts the ids whose first byte is at most b.
    for (unsigned b = 0; b < 256; b++) {
        // The counts are cumulative. With first bytes 0, 0, 40, 80, 120 and 160, entries 0 to 39
        // hold 2, entry 40 holds 3 and entry 255 holds all 6.
        uint32_t expected = static_cast<uint32_t>(std::count_if(
            records.begin(), records.end(), [b](const packidx_record &r) { return r.id.hash[0] <= b; }));
        EXPECT_EQ(be32(index, 4 * b), expected) << b;
    }
    expect_trailers(index);
}

TEST_F(IndexWriter, AnOffsetAtTwoGigabytesForcesVersionTwo)
{
    packidx_version_cfg = 1;
    // One more than the largest offset of 31 bits, so the version asked for has to give way.
    records[3].offset = uint64_t{1} << 31;
    std::string index = write_index();
    // A version 2 index opens with this mark and its version number, where version 1 starts
    // straight with the fan-out table.
    EXPECT_EQ(index.substr(0, 4), std::string("\xff\x74\x4f\x63"));
    EXPECT_EQ(be32(index, 4), 2u);
    expect_trailers(index);
}

TEST_F(IndexWriter, OffsetsAboveTheLimitGoToTheWideTableInIdOrder)
{
    packidx_version_cfg = 2;
    // A low limit brings ordinary small offsets into the wide table. 112 and 212 stay in the
    // narrow one, while 312, 412, 512 and the huge offset of record 0 move.
    packidx_offset32_limit = 250;
    records[0].offset = uint64_t{5} << 32; // beyond 32 bits whatever the limit
    std::string index = write_index();
    size_t n = records.size();
    auto order = sorted();
    // The tables follow one another behind 8 bytes of header and 1024 of fan-out: ids, CRCs,
    // narrow offsets, wide offsets. For six records they start at 1032, 1152, 1176 and 1200.
    size_t crc_at = 1032 + 20 * n, offset_at = 1032 + 24 * n, wide_at = 1032 + 28 * n;
    uint32_t wide = 0;
    for (size_t i = 0; i < n; i++) {
        EXPECT_EQ(be32(index, crc_at + 4 * i), order[i].crc32);
        uint32_t slot = be32(index, offset_at + 4 * i);
        if (order[i].offset > 250) {
            // The top bit marks the slot as a place in the wide table instead of an offset. Places
            // are given out in id order: record 0 gets 0, record 5 gets 1, record 3 gets 2 and
            // record 4 gets 3.
            EXPECT_EQ(slot, 0x80000000u | wide);
            uint64_t stored = (uint64_t{be32(index, wide_at + 8 * wide)} << 32) |
                              be32(index, wide_at + 8 * wide + 4);
            EXPECT_EQ(stored, order[i].offset);
            wide++;
        } else {
            EXPECT_EQ(slot, order[i].offset);
        }
    }
    EXPECT_EQ(wide, 4u);
    // 1072 is the 1032 bytes before the ids and the two closing hashes. Here the sum is 1072 + 168
    // + 32 = 1272.
    EXPECT_EQ(index.size(), 1072 + 28 * n + 8 * wide);
    expect_trailers(index);
}

TEST_F(IndexWriter, ThePackIdIsTheHashOfTheSortedIdsAlone)
{
    std::string first, second;
    write_index(&first);
    std::string joined;
    for (const auto &record : sorted())
        joined.append(reinterpret_cast<const char *>(record.id.hash), content_id_size);
    EXPECT_EQ(first, sha1_of(joined));
    // The second index differs in input order, offsets and version. Only the set of ids is the
    // same, and so must be the pack id.
    std::reverse(records.begin(), records.end());
    for (auto &record : records)
        record.offset += 1000;
    packidx_version_cfg = 1;
    write_index(&second);
    EXPECT_EQ(first, second);
}

// With no records, what remains is the fan-out table and two hashes, 1024 + 40 bytes, and in
// version 2 a header of 8 more.
TEST_F(IndexWriter, AnEmptyIndexHasItsMinimumSize)
{
    records.clear();
    packidx_version_cfg = 1;
    EXPECT_EQ(write_index().size(), 1064u);
    packidx_version_cfg = 2;
    std::string index = write_index();
    EXPECT_EQ(index.size(), 1072u);
    expect_trailers(index);
}

TEST_F(IndexWriter, WithoutAPathATemporaryFileInTheObjectDirectoryIsWritten)
{
    std::string objects = dir.at("objects");
    scoped_location object_dir(object_dir_variable, objects.c_str());
    std::vector<packidx_record *> pointers;
    for (auto &record : records)
        pointers.push_back(&record);
    unsigned char sha1[sha1_digest_size] = {};
    char *written = packidx_write(nullptr, pointers.data(), 6, sha1);
    std::string path = written;
    free(written);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(path.rfind(objects + "/pack/", 0), 0u) << path;
    // Relies on the version setting still being 2, its initial value; a version 1 index of six
    // records would have 1208 bytes, not 1240.
    EXPECT_EQ(read_file(path).size(), 1072 + 28 * 6u);
}

// A small pack: header, some entry bytes and the trailer.
std::string make_pack(uint32_t count, const std::string &body)
{
    std::string pack = "PACK";
    // The length is given because the text starts with a null byte, at which a plain conversion
    // would stop.
    pack += std::string("\0\0\0\2", 4);
    for (int shift = 24; shift >= 0; shift -= 8)
        pack.push_back(static_cast<char>(count >> shift));
    // The body need not hold real entries: the fix-up hashes the bytes after the header without
    // parsing them.
    pack += body;
    return pack + sha1_of(pack);
}

TEST(IndexRecordSort, OrdersByTheWholeIdAndKeepsTheOrderOfEqualIds)
{
    // Ids that share their first 0, 7, 8, 12 or 19 bytes, some listed twice:
    // the order must be that of a stable sort comparing all 20 bytes.
    for (size_t shared : {size_t{0}, size_t{7}, size_t{8}, size_t{12}, size_t{19}}) {
        std::vector<packidx_record> records(300);
        uint32_t seed = 12345;
        for (size_t i = 0; i < records.size(); i++) {
            for (size_t b = 0; b < content_id_size; b++) {
                // A fixed seed and wrapping 32-bit arithmetic give the same ids in every run. The
                // byte is taken from bits 16 and up, as the low bits of such a generator repeat
                // quickly.
                seed = seed * 1103515245u + 12345u;
                records[i].id.hash[b] = b < shared ? 0xa5 : static_cast<unsigned char>(seed >> 16);
            }
            // Makes repeated ids, some more than twice: record 9 takes the id of record 4, and
            // record 19 that of record 9.
            if (i % 10 == 9)
                records[i].id = records[i / 2].id;
            records[i].offset = i;
        }
        std::vector<packidx_record *> got, want;
        for (auto &record : records)
            got.push_back(&record);
        want = got;
        std::stable_sort(want.begin(), want.end(), [](const packidx_record *a, const packidx_record *b) {
            return memcmp(a->id.hash, b->id.hash, content_id_size) < 0;
        });
        packidx_sort_records(got.data(), static_cast<uint32_t>(got.size()));
        // Compares pointers, not ids, so two records of one id that changed places are noticed.
        // From 8 shared bytes on all sort keys are equal, and the rest of the id has to decide.
        EXPECT_EQ(got, want) << shared << " bytes shared";
    }
    // With a count of 0 the array is never touched, so a null pointer will do.
    packidx_sort_records(nullptr, 0);
}

TEST(PackFixHeader, AnUnchangedCountGivesTheSameTrailer)
{
    scratch_dir dir;
    std::string path = dir.at("p.pack");
    // Long enough for three reads after the header: 8180, 8192 and 3628 bytes.
    std::string pack = make_pack(3, std::string(20000, 'x'));
    // The trailer is left off because the fix-up appends one at the end of what it finds.
    write_file(path, pack.substr(0, pack.size() - 20));
    int fd = open(path.c_str(), O_RDWR);
    unsigned char trailer[sha1_digest_size];
    // Without an expected hash nothing is checked, and the prefix length has no effect.
    pack_fix_header_and_trailer(fd, trailer, path.c_str(), 3, nullptr, 0);
    close(fd);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(trailer), 20), pack.substr(pack.size() - 20));
    EXPECT_EQ(read_file(path), pack);
}

TEST(PackFixHeader, ChecksTheReceivedPartAndHashesTheRest)
{
    // Prefix lengths on both sides of the first block boundary.
    for (size_t body_length : {size_t{0}, size_t{100}, size_t{8180}, size_t{8181}, size_t{30000}}) {
        SCOPED_TRACE(body_length);
        scratch_dir dir;
        std::string path = dir.at("p.pack");
        std::string received = make_pack(2, std::string(body_length, 'r'));
        received.resize(received.size() - 20);
        std::string appended(9000, 'a');
        write_file(path, received + appended);
        int fd = open(path.c_str(), O_RDWR);
        std::string expected = sha1_of(received);
        unsigned char check[sha1_digest_size];
        // Goes in as the hash of the received part and comes back as the hash of the appended
        // part.
        memcpy(check, expected.data(), 20);
        unsigned char trailer[sha1_digest_size];
        pack_fix_header_and_trailer(fd, trailer, path.c_str(), 5, check, received.size());
        close(fd);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(check), 20), sha1_of(appended));
        std::string rewritten = received + appended;
        // Byte 11 is the lowest byte of the big-endian count, so 2 becomes 5 by changing it alone.
        rewritten[11] = 5;
        EXPECT_EQ(read_file(path), rewritten + sha1_of(rewritten));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(trailer), 20), sha1_of(rewritten));
    }
}

TEST(PackFixHeaderDeathTest, AReceivedPartThatChangedIsFatal)
{
    scratch_dir dir;
    std::string path = dir.at("p.pack");
    std::string received = make_pack(1, "body");
    received.resize(received.size() - 20);
    write_file(path, received + "tail");
    // Not the hash of the received bytes, which makes the pack look changed.
    unsigned char check[sha1_digest_size] = {1};
    unsigned char trailer[sha1_digest_size];
    int fd = open(path.c_str(), O_RDWR);
    EXPECT_EXIT(pack_fix_header_and_trailer(fd, trailer, path.c_str(), 2, check, received.size()),
                testing::ExitedWithCode(128), "changed");
    close(fd);
}

// One reply per rule: bytes after the 46th are left unread, while another word, a missing newline,
// a missing digit or a space for the tab gives null.
TEST(PackKeepReply, OnlyTheExactReplyOfAKeptPackNamesItsMarker)
{
    scoped_location object_dir(object_dir_variable, "/repo/objects");
    const std::string hex = "0123456789abcdef0123456789abcdef01234567";
    const struct {
        std::string reply;
        const char *path; // null: no marker
    } cases[] = {
        {"keep\t" + hex + "\n", "/repo/objects/pack/pack-0123456789abcdef0123456789abcdef01234567.keep"},
        {"keep\t" + hex + "\nmore bytes", "/repo/objects/pack/pack-0123456789abcdef0123456789abcdef01234567.keep"},
        {"pack\t" + hex + "\n", nullptr},
        {"keep\t" + hex + "x", nullptr},
        {"keep\t" + hex.substr(1) + "\n", nullptr},
        {"keep " + hex + "\n", nullptr},
        {"keep\t../../../../etc/passwd/xxxxxxxxxxxxxxx\n", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], c.reply.data(), c.reply.size()), ssize_t(c.reply.size()));
        // Closing the write end lets a reply that is too short end in end-of-file; the reader
        // would otherwise wait for the missing bytes.
        close(fds[1]);
        char *path = pack_read_keep_reply(fds[0]);
        close(fds[0]);
        if (c.path)
            EXPECT_STREQ(path, c.path);
        else
            EXPECT_EQ(path, nullptr);
        // The path is a new text owned by the caller, and freeing a null one does nothing.
        free(path);
    }
}

} // namespace
