#include "history/format/pretty.h"

#include <gtest/gtest.h>

#include <string>

#include "history/format/user_format.h"

namespace {

std::string q_encoded(const std::string &bytes)
{
    text_buf buffer;
    tbuf_scope release(buffer);
    pretty_append_q_encoded(&buffer, bytes.data(), bytes.size(), "UTF-8");
    return std::string(buffer.data, buffer.length);
}

TEST(PrettyQEncoding, OnlyTextThatNeedsItIsEncoded)
{
    const struct {
        std::string bytes;
        std::string encoded;
    } cases[] = {
        {"plain subject line", "plain subject line"},
        // '=' alone is fine; '=' before '?' would open an encoded word.
        {"a=b", "a=b"},
        {"a=?b", "=?UTF-8?q?a=3D=3Fb?="},
        {"caf\xc3\xa9 au lait", "=?UTF-8?q?caf=C3=A9=20au=20lait?="},
        {"under_score\x1b", "=?UTF-8?q?under=5Fscore=1B?="},
    };
    for (const auto &c : cases)
        EXPECT_EQ(q_encoded(c.bytes), c.encoded) << c.bytes;
}

std::string mail_name(const std::string &bytes)
{
    text_buf buffer;
    tbuf_scope release(buffer);
    pretty_append_mail_name(&buffer, bytes.data(), bytes.size(), "UTF-8");
    return std::string(buffer.data, buffer.length);
}

TEST(PrettyQEncoding, ControlBytesAreNeverRaw)
{
    EXPECT_EQ(q_encoded("line\rbreak"), "=?UTF-8?q?line=0Dbreak?=");
    EXPECT_EQ(q_encoded("tab\tstays"), "tab\tstays");
}

TEST(PrettyQEncoding, LongTextIsSplitIntoShortWordsBetweenCharacters)
{
    std::string text;
    for (int i = 0; i < 40; i++)
        text += "\xc3\xa5"; // a two-byte character, six bytes encoded
    std::string encoded = q_encoded(text);
    size_t start = 0, words = 0;
    std::string decoded;
    while (start < encoded.size()) {
        size_t end = encoded.find("\n ", start);
        if (end == std::string::npos)
            end = encoded.size();
        std::string word = encoded.substr(start, end - start);
        EXPECT_LE(word.size(), 75u) << word;
        ASSERT_EQ(word.rfind("=?UTF-8?q?", 0), 0u) << word;
        ASSERT_EQ(word.substr(word.size() - 2), "?=");
        // Every word holds whole characters.
        EXPECT_EQ((word.size() - 12) % 6, 0u) << word;
        for (size_t i = 10; i + 2 < word.size(); i += 3)
            decoded += static_cast<char>(std::stoi(word.substr(i + 1, 2), nullptr, 16));
        words++;
        start = end == encoded.size() ? end : end + 2;
    }
    EXPECT_GT(words, 1u);
    EXPECT_EQ(decoded, text);
}

TEST(PrettyMailName, SpecialsAreQuotedAndEightBitNamesEncoded)
{
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"Mira Okafor", "Mira Okafor"},
        {"Okafor, Mira", "\"Okafor, Mira\""},
        {"M. Okafor", "\"M. Okafor\""},
        {"Mira \"Mo\" Okafor", "\"Mira \\\"Mo\\\" Okafor\""},
        {"back\\slash (home)", "\"back\\\\slash (home)\""},
        // Inside an encoded word of a name only letters, digits and a few
        // marks stand for themselves.
        {"S\xc3\xb8ren, Jr.", "=?UTF-8?q?S=C3=B8ren=2C=20Jr=2E?="},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mail_name(c.name), c.shown) << c.name;
}

TEST(PrettyParagraph, TheFirstParagraphIsJoinedAndTrimmed)
{
    const struct {
        const char *text;
        const char *joined;
        const char *rest;
    } cases[] = {
        {"one\ntwo  \n\nthree\n", "one two", "\nthree\n"},
        {"only line", "only line", ""},
        {"first\n   \nsecond\n", "first", "   \nsecond\n"},
        {"\nempty first line\n", "", "\nempty first line\n"},
    };
    for (const auto &c : cases) {
        text_buf buffer;
        tbuf_scope release(buffer);
        const char *rest = pretty_join_paragraph(&buffer, c.text, " ");
        EXPECT_STREQ(buffer.data, c.joined) << c.text;
        EXPECT_STREQ(rest, c.rest) << c.text;
        EXPECT_EQ(pretty_join_paragraph(nullptr, c.text, " "), rest);
    }
}

TEST(PrettyPersonPart, PartsOfAnIdentity)
{
    const std::string identity = "Ada Lindqvist  <ada@example.org> 1700000000 -0130";
    const struct {
        const char *identity;
        char part;
        size_t consumed;
        const char *text;
    } cases[] = {
        {identity.c_str(), 'n', 2, "Ada Lindqvist"},
        {identity.c_str(), 'e', 2, "ada@example.org"},
        {identity.c_str(), 't', 2, "1700000000"},
        {identity.c_str(), 'd', 2, "1700000000 -0130"},
        {identity.c_str(), 'i', 2, "2023-11-14 20:43:20 -0130"},
        {identity.c_str(), 'D', 2, "Tue, 14 Nov 2023 20:43:20 -0130"},
        {identity.c_str(), 'x', 0, ""},
        // A malformed identity: name, e-mail and date parts give nothing.
        {"No Brackets 1700000000 +0000", 'n', 2, ""},
        {"No Brackets 1700000000 +0000", 't', 2, ""},
        {"No Brackets 1700000000 +0000", 'N', 0, ""},
        {"Short <a", 'e', 2, ""},
        {"No Date <a@b>", 't', 2, ""},
    };
    for (const auto &c : cases) {
        text_buf buffer;
        tbuf_scope release(buffer);
        size_t length = std::string(c.identity).size();
        int mode = c.part == 'd' ? 6 : 0;
        EXPECT_EQ(pretty_person_part(&buffer, c.part, c.identity, length, mode), c.consumed)
            << c.identity << " %" << c.part;
        EXPECT_STREQ(buffer.data, c.text) << c.identity << " %" << c.part;
    }
}

TEST(Pretty8Bit, HighBytesAndEscapesNeedEightBits)
{
    EXPECT_EQ(pretty_needs_8bit(nullptr), 0);
    EXPECT_EQ(pretty_needs_8bit("plain ascii"), 0);
    EXPECT_EQ(pretty_needs_8bit("caf\xc3\xa9"), 1);
    EXPECT_EQ(pretty_needs_8bit("escape \x1b[m"), 1);
}

} // namespace
