#include "base/config/ws_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(WsRules, RuleTexts)
{
    struct {
        const char *text;
        unsigned expected;
    } cases[] = {
        {nullptr, 0x13},
        {"", 0x13},
        // Whole names add or remove their bits, later names overriding
        // earlier ones.
        {"-blank-at-eof", 0x03},
        {"-trailing-space", 0x02},
        {"-trailing-space,blank-at-eol", 0x03},
        {"cr-at-eol", 0x1b},
        {"indent-with-non-tab", 0x17},
        {"tab-in-indent", 0x33},
        {"-space-before-tab,tab-in-indent,-blank-at-eol", 0x30},
        {"-trailing-space,trailing-space", 0x13},
        {"tab-in-indent,-tab-in-indent,indent-with-non-tab", 0x17},
        // Any beginning of a name selects the first row it begins.
        {"ind", 0x17},
        {"tab", 0x33},
        {"-t", 0x02},
        {"-b", 0x12},
        {"-blank-at-eo", 0x12},
        {"-s", 0x11},
        {"c", 0x1b},
        // Names that match no rule are ignored; names compare exactly.
        {"nonsense,cr-at-eol", 0x1b},
        {"cr-at-eolx", 0x13},
        {"CR-AT-EOL", 0x13},
        // White space before a name is skipped.
        {"  \tcr-at-eol", 0x1b},
        {"-blank-at-eof,\n  cr-at-eol", 0x0b},
        // An empty name, or a lone '-', ends the text.
        {",-blank-at-eof", 0x13},
        {"cr-at-eol,,tab-in-indent", 0x1b},
        {"-,tab-in-indent", 0x13},
        {"cr-at-eol,", 0x1b},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ws_rules_from_text(c.text), c.expected) << (c.text ? c.text : "(null)");
}

TEST(WsRulesDeathTest, RulesThatExcludeEachOtherAreFatal)
{
    for (const char *text : {"tab-in-indent,indent-with-non-tab", "ind,tab"})
        EXPECT_EXIT(ws_rules_from_text(text), testing::ExitedWithCode(128),
                    "indent-with-non-tab and tab-in-indent")
            << text;
}

} // namespace
