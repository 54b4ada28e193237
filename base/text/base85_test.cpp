/*
 * Checks the base-85 encoder and decoder against each other and against numbers worked out here
 * from the alphabet alone, so a mistake shared by both directions still shows. The round-trip test
 * packs the input bytes itself and compares them with the value of each encoded group. Further
 * tests pin known texts, the output limit inside a group, and the two grounds for refusal: a
 * foreign character and a value above 32 bits.
 */
#include "base/text/base85.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string encode(const std::vector<unsigned char> &data)
{
    // Five bytes start two groups, so they need 2 * 5 + 1 = 11 characters. The '?' fill makes a
    // missing NUL visible in the last place.
    std::vector<char> out((data.size() + 3) / 4 * 5 + 1, '?');
    b85_encode(out.data(), data.data(), data.size());
    EXPECT_EQ(out.back(), '\0');
    // The conversion stops at the first NUL, so one written too early gives a shorter string than
    // callers expect.
    return out.data();
}

// The value a group of five characters stands for, worked out from each
// character's position in the alphabet.
uint64_t group_value(const std::string &group)
{
    uint64_t value = 0;
    for (char c : group) {
        // strchr also finds the terminating NUL of the alphabet, hence the separate test of c
        // below.
        const char *at = strchr(b85_alphabet, c);
        EXPECT_TRUE(c && at) << "character " << int(c) << " outside the alphabet";
        // Five digits reach 85^5 - 1 = 4437053124, which is above 2^32, so the sum needs 64 bits.
        value = value * 85 + uint64_t(at ? at - b85_alphabet : 0);
    }
    return value;
}

TEST(Base85, AlphabetIs85DistinctCharacters)
{
    ASSERT_EQ(strlen(b85_alphabet), 85u);
    // strchr returns the first occurrence, so a repeated character would give an earlier address
    // than its own.
    for (int i = 0; i < 85; i++)
        EXPECT_EQ(strchr(b85_alphabet, b85_alphabet[i]), b85_alphabet + i) << b85_alphabet[i];
    EXPECT_EQ(strncmp(b85_alphabet, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 62), 0);
    EXPECT_STREQ(b85_alphabet + 62, "!#$%&()*+-;<=>?@^_`{|}~");
}

TEST(Base85, RoundTripsEveryLengthUpTo64)
{
    std::mt19937 random(85);
    for (size_t length = 0; length <= 64; length++) {
        SCOPED_TRACE(length);
        std::vector<unsigned char> data(length);
        for (auto &byte : data)
            byte = static_cast<unsigned char>(random());
        std::string text = encode(data);
        size_t groups = (length + 3) / 4;
        ASSERT_EQ(text.size(), groups * 5);

        // Each group is its bytes packed big-endian, low bytes zero in a
        // short last group, written as five digits most significant first.
        for (size_t g = 0; g < groups; g++) {
            uint64_t packed = 0;
            for (size_t k = 0; k < 4; k++) {
                size_t at = g * 4 + k;
                packed = packed << 8 | (at < length ? data[at] : 0);
            }
            EXPECT_EQ(group_value(text.substr(g * 5, 5)), packed) << "group " << g;
        }

        // Four guard bytes follow the wanted length; a decoder that stored its last group whole
        // would overwrite up to three of them.
        std::vector<unsigned char> back(length + 4, 0xa5);
        ASSERT_EQ(b85_decode(back.data(), text.c_str(), length), 0);
        EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin()));
        for (size_t k = length; k < back.size(); k++)
            EXPECT_EQ(back[k], 0xa5) << "written past the output length at " << k;
    }
}

TEST(Base85, KnownEncodings)
{
    struct {
        std::vector<unsigned char> data;
        const char *text;
    } cases[] = {
        {{0, 0, 0, 0}, "00000"},
        {{0xff, 0xff, 0xff, 0xff}, "|NsC0"},
        {{1, 2, 3, 4}, "0RjUA"},
        {{'a'}, "VE_OC"},
        {{'v', 'o', 'k', '!', 0xff, 0xff, 0xff, 0xff}, "c5iDT|NsC0"},
    };
    for (const auto &c : cases) {
        // The single 'a' packs as 0x61000000 = 1627389952, whose base-85 digits 31, 14, 79, 24 and
        // 12 select V, E, _, O and C.
        EXPECT_EQ(encode(c.data), c.text);
        std::vector<unsigned char> back(c.data.size());
        EXPECT_EQ(b85_decode(back.data(), c.text, back.size()), 0);
        EXPECT_EQ(back, c.data);
    }
}

TEST(Base85, OneByteIsFiveCharactersAndComesBack)
{
    const unsigned char byte = 0xc3;
    char text[6];
    memset(text, 'x', sizeof text);
    b85_encode(text, &byte, 1);
    EXPECT_EQ(strlen(text), 5u);

    unsigned char back[2] = {0, 0x77};
    ASSERT_EQ(b85_decode(back, text, 1), 0);
    EXPECT_EQ(back[0], byte);
    EXPECT_EQ(back[1], 0x77);
}

TEST(Base85, EveryGroupUsesFiveCharactersEvenWhenFewerBytesAreWanted)
{
    // Five wanted bytes take both groups; the sixth byte onwards is dropped.
    unsigned char back[8];
    // The dropped bytes would be 0xff, so zeros left after the fifth byte prove they were not
    // stored.
    memset(back, 0, sizeof back);
    ASSERT_EQ(b85_decode(back, "0RjUA|NsC0", 5), 0);
    const unsigned char expected[8] = {1, 2, 3, 4, 0xff, 0, 0, 0};
    EXPECT_EQ(memcmp(back, expected, sizeof back), 0);
}

TEST(Base85, RejectsCharactersOutsideTheAlphabet)
{
    const char *cases[] = {
        "0000 ",   // space
        "\"0000",  // the quote is not in the alphabet
        "00'00", "000,0", "0.000", "0000/", "000:0", "00[00", "0]000", "000\\0",
        "0000\x80",
        "0000",    // the text ends inside the group
        "",
    };
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        unsigned char out[4];
        // Four wanted bytes require one full group, so the two short texts make the decoder meet
        // the NUL, which is no digit.
        EXPECT_EQ(b85_decode(out, text, sizeof out), -1);
    }

    // Output of the groups before the bad one stays written.
    unsigned char out[8];
    memset(out, 0, sizeof out);
    EXPECT_EQ(b85_decode(out, "0RjUA0R.UA", sizeof out), -1);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
}

TEST(Base85, RejectsGroupsAbove32Bits)
{
    // "|NsC0" is 2^32 - 1, the largest group; "|NsC1" would be 2^32.
    unsigned char out[4];
    ASSERT_EQ(b85_decode(out, "|NsC0", 4), 0);
    // The AND is 0xff just when all four bytes are 0xff.
    EXPECT_EQ(out[0] & out[1] & out[2] & out[3], 0xff);

    // In "~0000" the first digit alone gives 84 * 85^4 = 4384852500, already past the limit. The
    // ten-character text asks for eight bytes, so its overflow lies in the second group.
    for (const char *text : {"|NsC1", "|NsC~", "|NsD0", "~~~~~", "~0000", "|NsC0~~~~~"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(b85_decode(out, text, strlen(text) / 5 * 4), -1);
    }
}

}  // namespace
