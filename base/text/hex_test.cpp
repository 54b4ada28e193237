/*
 * Checks the conversion between 20-byte ids and their 40-digit text in both directions. Fixed and
 * random ids are written as text and read back, then altered and shortened texts test where
 * reading stops and which output bytes stay untouched. The last test covers the buffers shared by
 * successive hex_from_content_id calls.
 */
#include "base/text/hex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

TEST(HexId, RoundTripsAndWritesLowerCase)
{
    // The constant seed makes a failure repeatable. The first three ids are set by hand and the
    // other 17 are random.
    std::mt19937 random(1234);
    std::vector<content_id> ids(20);
    memset(ids[0].hash, 0, content_id_size);
    memset(ids[1].hash, 0xff, content_id_size);
    for (size_t i = 0; i < content_id_size; i++)
        ids[2].hash[i] = static_cast<unsigned char>(0xa0 + i);  // every letter digit
    for (size_t k = 3; k < ids.size(); k++)
        for (auto &byte : ids[k].hash)
            byte = static_cast<unsigned char>(random());

    for (const content_id &id : ids) {
        const char *hex = hex_from_content_id(id);
        ASSERT_EQ(strlen(hex), content_id_hex_size);
        EXPECT_EQ(strspn(hex, "0123456789abcdef"), content_id_hex_size) << hex;
        content_id back;
        ASSERT_EQ(hex_to_content_id(hex, back.hash), 0) << hex;
        EXPECT_EQ(memcmp(back.hash, id.hash, content_id_size), 0) << hex;
    }
    EXPECT_STREQ(hex_from_content_id(ids[2]), "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3");
}

TEST(HexId, AcceptsUpperCaseAndLooksAtFortyCharactersOnly)
{
    content_id id;
    ASSERT_EQ(hex_to_content_id("0123456789ABCDEFabcdefABCDEF0123456789AB", id.hash), 0);
    EXPECT_STREQ(hex_from_content_id(id), "0123456789abcdefabcdefabcdef0123456789ab");

    // The space at index 40 is no digit, so reading beyond the fortieth character would make this
    // fail.
    ASSERT_EQ(hex_to_content_id("00112233445566778899aabbccddeeff00112233 trailing", id.hash), 0);
    EXPECT_EQ(id.hash[0], 0x00);
    EXPECT_EQ(id.hash[5], 0x55);
    EXPECT_EQ(id.hash[19], 0x33);
}

TEST(HexId, RejectsAtTheFirstBadPairAfterWritingTheBytesBeforeIt)
{
    const std::string good = "00112233445566778899aabbccddeeff00112233";
    struct {
        size_t position;  // character replaced
        char bad;
    } cases[] = {
        {0, 'g'}, {1, 'x'}, {6, ' '}, {7, '-'}, {20, 'G'},
        {39, 'z'}, {38, '\xff'}, {13, ':'}, {14, '/'}, {15, '@'}, {16, '`'},
    };
    // The characters : / @ ` g and G border the ranges of valid digits. '\xff' is negative where
    // char is signed, which would give a bad table index without a conversion to unsigned char.
    for (const auto &c : cases) {
        std::string text = good;
        text[c.position] = c.bad;
        SCOPED_TRACE(text);
        unsigned char out[content_id_size];
        memset(out, 0x5a, sizeof out);
        EXPECT_EQ(hex_to_content_id(text.c_str(), out), -1);
        // Position 13 is the second digit of pair 6, so bytes 0 to 5 are written and byte 6 keeps
        // its 0x5a.
        size_t pair = c.position / 2;
        for (size_t i = 0; i < pair; i++)
            EXPECT_EQ(out[i], static_cast<unsigned char>(i % 16 * 0x11)) << "byte " << i;
        EXPECT_EQ(out[pair], 0x5a) << "the bad pair is not written";
    }
}

TEST(HexId, ShortTextIsRejectedWithoutReadingPastItsEnd)
{
    // Exactly sized heap copies, so that an address checker sees any read
    // beyond the terminator.
    for (const char *text : {"", "a", "abc", "00112233445566778899aabbccddeeff0011223"}) {
        // The empty text ends where a first digit is due, the other three where a second one is.
        SCOPED_TRACE(text);
        std::vector<char> exact(text, text + strlen(text) + 1);
        unsigned char out[content_id_size];
        EXPECT_EQ(hex_to_content_id(exact.data(), out), -1);
    }
}

TEST(HexId, FourRotatingBuffers)
{
    content_id ids[5];
    for (int k = 0; k < 5; k++)
        memset(ids[k].hash, 0x11 * (k + 1), content_id_size);

    const char *results[5];
    for (int k = 0; k < 4; k++)
        results[k] = hex_from_content_id(ids[k]);
    // Four results in a row stay valid together.
    for (int k = 0; k < 4; k++) {
        // Compared after all four calls, so a buffer reused too early would show a later id's
        // digits.
        EXPECT_EQ(std::string(results[k]), std::string(40, "12345"[k]));
        for (int j = 0; j < k; j++)
            EXPECT_NE(results[j], results[k]);
    }
    results[4] = hex_from_content_id(ids[4]);
    // Four buffers in turn bring the fifth call back to the first one, wherever the rotation
    // began.
    EXPECT_EQ(results[4], results[0]);
    EXPECT_EQ(std::string(results[4]), std::string(40, '5'));
}

}  // namespace
