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
