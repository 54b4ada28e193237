/*
 * Checks the header encoding, mail name quoting, paragraph joining, identity parts and 8-bit
 * detection behind commit formatting. Most tests walk a table of inputs and exact outputs, each
 * case with a fresh buffer, and name the failing input in the message. Where the places of the
 * line breaks don't matter, the tests decode the output again and compare it with the input, while
 * checking length limits separately. Small helpers turn the buffer results into strings so that
 * one comparison covers both bytes and length.
 */
#include "history/format/pretty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "history/format/user_format.h"

namespace {

// The string is built from data and length, not up to a NUL, and is complete before the scope
// object gives the buffer up.
std::string q_encoded(const std::string &bytes)
{
    text_buf buffer;
    tbuf_scope release(buffer);
    pretty_append_q_encoded(&buffer, bytes.data(), bytes.size(), "UTF-8");
    return std::string(buffer.data, buffer.length);
}

TEST(PrettyQEncoding, OnlyTextThatNeedsItIsEncoded)
{
    // One byte that needs encoding puts the whole text into an encoded word, so the blanks in the
    // fourth case turn into =20 too. The underscore becomes =5F because a bare one stands for a
    // blank in Q encoding.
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
    // Tab is the control byte that doesn't force encoding by itself.
    EXPECT_EQ(q_encoded("tab\tstays"), "tab\tstays");
}

TEST(PrettyQEncoding, FoldsStayFoldsInPlainTextAndBecomeOneBlankWhenEncoded)
{
    // A fold is a newline followed by a blank or tab. Plain text keeps it byte for byte, while in
    // encoded text the newline and its eight blanks shrink to a single =20.
    const struct {
        std::string bytes;
        std::string encoded;
    } cases[] = {
        {"t3 twentyfive\n    Signed-off-by: Mira", "t3 twentyfive\n    Signed-off-by: Mira"},
        {"one\n\ttwo", "one\n\ttwo"},
        {"caf\xc3\xa9\n        au lait", "=?UTF-8?q?caf=C3=A9=20au=20lait?="},
        // A line break that does not fold is a control byte like any other.
        {"line\nbreak", "=?UTF-8?q?line=0Abreak?="},
        {"trailing\n", "=?UTF-8?q?trailing=0A?="},
    };
    for (const auto &c : cases)
        EXPECT_EQ(q_encoded(c.bytes), c.encoded) << c.bytes;
}

// The text of the encoded words in a header value (words separated by
// folding white space, bytes as "=XX" or themselves).
std::string q_decoded(const std::string &value)
{
    std::string decoded;
    for (size_t at = value.find("=?UTF-8?q?"); at != std::string::npos;
         at = value.find("=?UTF-8?q?", at)) {
        // The search starts after the ten bytes of the opening mark. Starting earlier would match
        // the mark's own last '?' together with the '=' of a first byte such as =C3.
        size_t end = value.find("?=", at + 10);
        for (size_t i = at + 10; i < end; i++) {
            if (value[i] == '=') {
                decoded += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
                // Together with the loop's own step this moves three bytes on, past "=XX".
                i += 2;
            } else {
                decoded += value[i];
            }
        }
        at = end + 2;
    }
    return decoded;
}

TEST(PrettyQEncoding, EveryLineWithAnEncodedWordFitsAfterTheLead)
{
    // Thirty times eight bytes. Each round takes 16 characters when encoded, 480 in all, and a
    // 76-character line has at most 64 left beside the 12 of the word's marks, so several lines
    // are needed.
    std::string text;
    for (int i = 0; i < 30; i++)
        text += "\xc3\xa5 word ";
    const struct {
        std::string lead;
        std::string kept; // what stays of the lead
    } cases[] = {
        {"", ""},
        {"Subject: ", "Subject: "},
        {"Date: x\nSubject: [PATCH v12 10/12] ", "Date: x\nSubject: [PATCH v12 10/12] "},
        // No room left after the lead: its last blank becomes a fold.
        {"Subject: [a long subject prefix that leaves too little room on its line] ",
         "Subject: [a long subject prefix that leaves too little room on its line]\n "},
    };
    for (const auto &c : cases) {
        text_buf buffer;
        tbuf_scope release(buffer);
        tbuf_append_text(&buffer, c.lead.c_str());
        pretty_append_q_encoded(&buffer, text.data(), text.size(), "UTF-8");
        std::string value(buffer.data, buffer.length);
        // A search from the back limited to position 0 is a test for a prefix. It has to stop the
        // test on failure, as the offsets below count from the kept lead.
        ASSERT_EQ(value.rfind(c.kept, 0), 0u) << value;
        EXPECT_EQ(value.compare(c.kept.size(), 10, "=?UTF-8?q?"), 0) << value;
        EXPECT_EQ(q_decoded(value.substr(c.kept.size())), text);
        size_t lines = 0;
        // Measuring begins at the line the lead ends on, so "Date: x" is left out. Without a
        // newline, npos + 1 wraps to 0. In the last case the newline replaced the blank at 72 of
        // the 73-byte lead, and measuring starts at 73, on the blank of the fold.
        for (size_t start = value.rfind('\n', c.lead.size()) + 1; start <= value.size(); lines++) {
            size_t end = std::min(value.find('\n', start), value.size());
            // The limit is for the whole line, including the rest of the lead or the blank that
            // folds it.
            EXPECT_LE(end - start, 76u) << value.substr(start, end - start);
            start = end + 1;
        }
        EXPECT_GT(lines, 2u);
    }
}

TEST(PrettyQEncoding, LongTextIsSplitIntoShortWordsBetweenCharacters)
{
    std::string text;
    for (int i = 0; i < 40; i++)
        text += "\xc3\xa5"; // a two-byte character, six bytes encoded
    // Forty characters take 240 bytes encoded. A word of 75 has 63 left for text, which is ten
    // whole characters, so at least four words come out.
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
        // Every byte of this text is written as "=XX", so steps of three are enough, and the bound
        // stops before the closing mark.
        for (size_t i = 10; i + 2 < word.size(); i += 3)
            decoded += static_cast<char>(std::stoi(word.substr(i + 1, 2), nullptr, 16));
        words++;
        // The two bytes skipped are the newline and blank between words.
        start = end == encoded.size() ? end : end + 2;
    }
    EXPECT_GT(words, 1u);
    EXPECT_EQ(decoded, text);
}

TEST(PrettyMailName, SpecialsAreQuotedAndEightBitNamesEncoded)
{
    // Comma, dot, quote, backslash and parentheses put the name in quotes, with quotes and
    // backslashes escaped inside. The encoded name has no quotes around it, since its comma and
    // dot are already =2C and =2E.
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
    // The rest begins with the blank line itself, whether empty or holding only blanks, so a
    // caller has to skip it. A text that opens with a blank line gives an empty paragraph and is
    // handed back whole.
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
        // Without a buffer the call only finds the end of the paragraph. This compares addresses,
        // so both calls must stop at the same byte of the same text.
        EXPECT_EQ(pretty_join_paragraph(nullptr, c.text, " "), rest);
    }
}

TEST(PrettyPersonPart, PartsOfAnIdentity)
{
    // Two blanks stand before the bracket to show that the name is trimmed. The time is 22:13:20
    // in UTC, and the zone of minus one hour thirty makes it 20:43:20.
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
        // Only 'd' follows the mode argument, the other date parts have fixed forms.
        int mode = c.part == 'd' ? 6 : 0;
        // The count separates a part that is known but empty, which gives 2, from one that is not
        // recognised, which gives 0. On a malformed identity 'N' belongs to the second group
        // although 'n' does not.
        EXPECT_EQ(pretty_person_part(&buffer, c.part, c.identity, length, mode), c.consumed)
            << c.identity << " %" << c.part;
        EXPECT_STREQ(buffer.data, c.text) << c.identity << " %" << c.part;
    }
}

TEST(Pretty8Bit, HighBytesAndEscapesNeedEightBits)
{
    // A null text needs nothing. Escape is below 128 but counts as well.
    EXPECT_EQ(pretty_needs_8bit(nullptr), 0);
    EXPECT_EQ(pretty_needs_8bit("plain ascii"), 0);
    EXPECT_EQ(pretty_needs_8bit("caf\xc3\xa9"), 1);
    EXPECT_EQ(pretty_needs_8bit("escape \x1b[m"), 1);
}

} // namespace
