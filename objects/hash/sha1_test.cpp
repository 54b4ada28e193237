/*
 * Checks the SHA-1 code against fixed known digests and against the output of the sha1sum program.
 * The Sha1Forms tests run once per block function: SetUp forces the choice through the
 * process-wide switch and TearDown restores it. Separate tests compare the two block functions
 * directly, toggle the switch, and feed more than 4 GiB. Random input comes from generators with
 * fixed seeds, so a failing case can be run again.
 */
#include "objects/hash/sha1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/testing/shell_command.h"
#include "base/testing/test_support.h"

namespace {

// Reads exactly sha1_digest_size bytes and writes the high half of each first, so 0x0a becomes
// "0a" and the text has 40 characters.
std::string to_hex(const unsigned char *digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < sha1_digest_size; i++) {
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

std::string sha1_hex(const void *data, size_t length)
{
    sha1_state state;
    sha1_start(&state);
    sha1_feed(&state, data, length);
    unsigned char digest[sha1_digest_size];
    sha1_finish(digest, &state);
    return to_hex(digest);
}

std::string sha1_hex(const std::string &data)
{
    return sha1_hex(data.data(), data.size());
}

// Each byte keeps the low 8 bits of one generator output, so a call moves the generator on by
// length outputs and changes what later calls return.
std::string random_bytes(std::mt19937 &random, size_t length)
{
    std::string data(length, '\0');
    for (char &byte : data)
        byte = static_cast<char>(random());
    return data;
}

enum class sha1_form { portable, accelerated };

// Every test of this fixture runs once with each block function; the
// accelerated run is skipped on processors without the SHA instructions.
class Sha1Forms : public testing::TestWithParam<sha1_form> {
protected:
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, though TearDown still does.
        if (GetParam() == sha1_form::accelerated && !sha1_accelerated_available())
            GTEST_SKIP() << "this processor has no SHA instructions";
        sha1_force_portable(GetParam() == sha1_form::portable);
        // Confirms that the switch took effect; otherwise both runs could exercise the same
        // function and still pass.
        ASSERT_EQ(sha1_current_blocks(), GetParam() == sha1_form::portable
                                             ? sha1_blocks_portable
                                             : sha1_blocks_accelerated);
    }
    // The choice outlives the test, so it is put back for whatever runs next in this process.
    void TearDown() override { sha1_force_portable(false); }
};

INSTANTIATE_TEST_SUITE_P(, Sha1Forms, testing::Values(sha1_form::portable, sha1_form::accelerated),
                         [](const testing::TestParamInfo<sha1_form> &form) {
                             return form.param == sha1_form::portable ? "Portable" : "Accelerated";
                         });

// The messages are 0, 3, 56, 112 and 1000000 bytes long. The 56-byte one leaves no room for the
// length in its first block, so its padding runs into a second.
TEST_P(Sha1Forms, PublishedVectors)
{
    struct {
        std::string message;
        const char *digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
         "mnopqrstnopqrstu",
         "a49b2446a02c645bf419f995b67091253a04a259"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sha1_hex(c.message), c.digest) << "message of " << c.message.size() << " bytes";

    // The million 'a's fed in pieces that never line up with the blocks.
    sha1_state state;
    sha1_start(&state);
    // 999 bytes are 15 blocks and 39 bytes over, so bytes stay pending between calls; 1001 full
    // pieces leave a last one of 1 byte.
    std::string piece(999, 'a');
    for (size_t left = 1000000; left > 0; left -= std::min(left, piece.size()))
        sha1_feed(&state, piece.data(), std::min(left, piece.size()));
    unsigned char digest[sha1_digest_size];
    sha1_finish(digest, &state);
    EXPECT_EQ(to_hex(digest), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// The 200 bytes are three blocks and 8 bytes over, and the two loops try 201 * 202 / 2 = 20301
// cuts.
TEST_P(Sha1Forms, AnySplitOfTheInputGivesTheSameDigest)
{
    std::mt19937 random(200);
    std::string message = random_bytes(random, 200);
    std::string whole = sha1_hex(message);

    // Three pieces cut at every pair of offsets, empty pieces included, so
    // that the pending block is filled, completed and bypassed in every way.
    for (size_t first = 0; first <= message.size(); first++) {
        for (size_t second = first; second <= message.size(); second++) {
            sha1_state state;
            sha1_start(&state);
            sha1_feed(&state, message.data(), first);
            sha1_feed(&state, message.data() + first, second - first);
            sha1_feed(&state, message.data() + second, message.size() - second);
            unsigned char digest[sha1_digest_size];
            sha1_finish(digest, &state);
            ASSERT_EQ(to_hex(digest), whole) << "cut at " << first << " and " << second;
        }
    }

    sha1_state state;
    sha1_start(&state);
    // One byte per call sends every block through pending, so the direct path for whole blocks is
    // not used here.
    for (char byte : message)
        sha1_feed(&state, &byte, 1);
    unsigned char digest[sha1_digest_size];
    sha1_finish(digest, &state);
    EXPECT_EQ(to_hex(digest), whole) << "byte by byte";
}

// Writes files of the given lengths with random content into a temporary
// directory, asks sha1sum for their digests in one run, and compares.
TEST_P(Sha1Forms, AgreesWithSha1sumOnRandomLengths)
{
    // Different seeds give the two forms different contents to hash.
    std::mt19937 random(GetParam() == sha1_form::portable ? 1 : 2);
    // Every length up to 130 (each place the padding can fall in the first
    // two blocks), then random ones.
    std::vector<size_t> lengths;
    for (size_t length = 0; length <= 130; length++)
        lengths.push_back(length);
    std::uniform_int_distribution<size_t> any_length(0, 10000);
    for (int i = 0; i < 200; i++)
        lengths.push_back(any_length(random));

    test_support::scratch_dir dir;
    std::vector<std::string> contents;
    // Files are named by their index and passed in that order, and sha1sum prints one line per
    // file in argument order, so line i belongs to contents[i].
    std::string command = "cd '" + dir.path + "' && sha1sum";
    for (size_t i = 0; i < lengths.size(); i++) {
        contents.push_back(random_bytes(random, lengths[i]));
        test_support::write_file(dir.at(std::to_string(i)), contents[i]);
        command += " " + std::to_string(i);
    }

    test_support::shell_result sums = test_support::run_shell(command);
    EXPECT_EQ(sums.status, 0);
    std::vector<std::string> lines;
    for (size_t at = 0, end; at < sums.output.size(); at = end + 1) {
        // For a last line without a newline, find returns npos, which min cuts to the end of the
        // output; at then moves past the size and the loop stops.
        end = std::min(sums.output.find('\n', at), sums.output.size());
        lines.push_back(sums.output.substr(at, end - at));
    }
    // Stops the test on a mismatch, because the loop below uses positions in lengths to index
    // lines.
    ASSERT_EQ(lines.size(), lengths.size());
    for (size_t i = 0; i < lengths.size(); i++)
        EXPECT_EQ(sha1_hex(contents[i]), lines[i].substr(0, 40)) << lengths[i] << " bytes";
}

TEST(Sha1BlockFunctions, AcceleratedMatchesPortable)
{
    if (!sha1_accelerated_available())
        GTEST_SKIP() << "this processor has no SHA instructions";
    std::mt19937 random(77);
    for (int round = 0; round < 200; round++) {
        // Ranges from 0 to 39, so a run of no blocks is compared too.
        size_t count = random() % 40;
        std::string data = random_bytes(random, count * sha1_block_size + 1);
        uint32_t start[5];
        // Random chaining words take the place of the fixed starting values, as they would after
        // earlier blocks.
        for (uint32_t &word : start)
            word = static_cast<uint32_t>(random());
        uint32_t portable[5], accelerated[5];
        memcpy(portable, start, sizeof start);
        memcpy(accelerated, start, sizeof start);
        // Offset by one byte: the block functions take unaligned data.
        const unsigned char *blocks = reinterpret_cast<const unsigned char *>(data.data()) + 1;
        sha1_blocks_portable(portable, blocks, count);
        sha1_blocks_accelerated(accelerated, blocks, count);
        ASSERT_EQ(memcmp(portable, accelerated, sizeof portable), 0) << count << " blocks";
    }
}

// Ends with the switch off, which leaves the best function chosen for later tests.
TEST(Sha1BlockFunctions, ForcingPortableAndBack)
{
    sha1_force_portable(true);
    EXPECT_EQ(sha1_current_blocks(), sha1_blocks_portable);
    sha1_force_portable(false);
    EXPECT_EQ(sha1_current_blocks(), sha1_accelerated_available() ? sha1_blocks_accelerated
                                                                  : sha1_blocks_portable);
}

// More than 4 GiB: the byte count must carry past 32 bits, or the length
// coded into the padding is wrong.
TEST(Sha1LargeInput, CountsPastFourGibibytes)
{
    // 4096 pieces of 2^20 bytes make 2^32, and the one byte after them leaves a count whose low 32
    // bits are just 1.
    std::vector<unsigned char> zeros(1 << 20);
    sha1_state state;
    sha1_start(&state);
    for (int i = 0; i < 4096; i++)
        sha1_feed(&state, zeros.data(), zeros.size());
    sha1_feed(&state, zeros.data(), 1);
    // Checked before sha1_finish, whose padding also raises byte_count.
    EXPECT_EQ(state.byte_count, (uint64_t{1} << 32) + 1);
    unsigned char digest[sha1_digest_size];
    sha1_finish(digest, &state);
    EXPECT_EQ(to_hex(digest), "e7d747b75f76e0e41e83b75bce4642816136304f");
}

}  // namespace
