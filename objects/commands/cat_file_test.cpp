// Tests of the readable form of tag texts: only the header's tagger line
// changes, its time and zone becoming a displayed date.
#include "objects/commands/cat_file.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs objshow_readable_tag on tag texts held in memory, with no repository, and compares the
// whole result with the expected text. The helper passes the text by pointer and size, and copies
// the result into a string before the scope releases the buffer.
std::string readable(const std::string &text)
{
    text_buf out;
    tbuf_scope release(out);
    objshow_readable_tag(&out, text.data(), text.size());
    return std::string(out.data, out.length);
}

TEST(ReadableTag, FormatsTheTaggerDateAndKeepsTheRest)
{
    const std::string head = "object 0123456789012345678901234567890123456789\ntype blob\ntag v1\n";
    struct tag_case {
        const char *label;
        std::string text;
        std::string shown;
    };
    // 1234567890 is 23:31:30 UTC on Feb 13 2009: zone -0130 shows 22:01:30 the same day, +0100
    // shows 00:31:30 on the 14th. The case whose tagger line ends the text expects a newline its
    // input lacks.
    const tag_case cases[] = {
        {"zone west of UTC",
         head + "tagger T <t@e> 1234567890 -0130\n\nmessage\ntagger X <x> 1 +0000\n",
         head + "tagger T <t@e> Fri Feb 13 22:01:30 2009 -0130\n\nmessage\ntagger X <x> 1 +0000\n"},
        {"zone east of UTC", head + "tagger T <t@e> 1234567890 +0100\n\n",
         head + "tagger T <t@e> Sat Feb 14 00:31:30 2009 +0100\n\n"},
        {"tagger line ends the text", head + "tagger T <t@e> 0 +0000",
         head + "tagger T <t@e> Thu Jan 1 00:00:00 1970 +0000\n"},
        {"no '>' in the tagger line", head + "tagger T t@e 5 +0000\n\nm\n",
         head + "tagger T t@e 5 +0000\n\nm\n"},
        {"no tagger line in the header", head + "\ntagger T <t@e> 5 +0000\n",
         head + "\ntagger T <t@e> 5 +0000\n"},
        {"empty text", "", ""},
    };
    for (const tag_case &each : cases)
        EXPECT_EQ(readable(each.text), each.shown) << each.label;
}

} // namespace
