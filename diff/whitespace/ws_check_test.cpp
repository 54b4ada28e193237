/*
 * Runs the white-space checker, its marking variant, the fixer and the error descriptions over
 * small tables of literal lines. Each row pairs an input and its bits with the exact expected
 * result, and the checker and fixer tables print the line that failed. The rows share no state, so
 * a new case needs no set-up.
 */
#include "diff/whitespace/ws_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/config/ws_rules.h"

namespace {

TEST(WsCheck, ErrorBitsOfLines)
{
    // The rules decide as much as the line: eight leading spaces pass under the default rules and
    // are reported once ws_indent_with_non_tab is added, while seven pass even with it. A line of
    // blanks with a tab inside reports the trailing error alone.
    struct {
        const char *line;
        unsigned rules, errors;
    } cases[] = {
        {"clean\n", 0x3f & ~0x20u, 0},
        {"trailing \n", ws_default_rules, ws_blank_at_eol},
        {"crlf\r\n", ws_default_rules, ws_blank_at_eol},
        {"crlf\r\n", ws_default_rules | ws_cr_at_eol, 0},
        {"    \tx\n", ws_default_rules, ws_space_before_tab},
        {"        x\n", ws_default_rules, 0},
        {"        x\n", ws_default_rules | ws_indent_with_non_tab, ws_indent_with_non_tab},
        {"       x\n", ws_indent_with_non_tab, 0},
        {"\tx\n", ws_tab_in_indent, ws_tab_in_indent},
        {"  \t  \n", ws_default_rules, ws_blank_at_eol},
        {"no newline ", ws_blank_at_eol, ws_blank_at_eol},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ws_line_errors(c.line, strlen(c.line), c.rules), c.errors) << c.line;
}

std::string written(const char *line, unsigned rules)
{
    // open_memstream makes buffer and size valid only after a flush or close, so the stream is
    // closed before the text is copied. The buffer then belongs to the caller, who frees it.
    char *buffer = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buffer, &size);
    ws_line_errors_write(line, strlen(line), rules, out, "<", ">", "!");
    fclose(out);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

TEST(WsCheck, WrittenLinesMarkTheErrors)
{
    EXPECT_EQ(written("text  \n", ws_default_rules), "<text>!  >\n");
    EXPECT_EQ(written("  \tx\n", ws_default_rules), "!  >\t<x>\n");
    EXPECT_EQ(written("\tx\n", ws_tab_in_indent), "!\t><x>\n");
    EXPECT_EQ(written("         x\r\n", ws_indent_with_non_tab | ws_cr_at_eol),
              "!         ><x>\r\n");
}

TEST(WsCheck, FixedLines)
{
    // Widths follow tab stops of eight: ten spaces become a tab and two spaces, and a tab with one
    // space becomes nine spaces.
    struct {
        const char *line;
        unsigned rules;
        const char *fixed;
        int counted;
    } cases[] = {
        {"  \ta\n", ws_space_before_tab, "\ta\n", 1},
        {"x  \n", ws_blank_at_eol, "x\n", 1},
        {"x\r\n", ws_blank_at_eol, "x\n", 1},
        {"x\r\n", ws_blank_at_eol | ws_cr_at_eol, "x\r\n", 0},
        {"          y\n", ws_indent_with_non_tab, "\t  y\n", 1},
        {"\t y\n", ws_tab_in_indent, "         y\n", 1},
        {"fine\n", ws_default_rules, "fine\n", 0},
    };
    for (const auto &c : cases) {
        text_buf out;
        tbuf_setup(&out, 0);
        int count = 0;
        ws_fix(&out, c.line, strlen(c.line), c.rules, &count);
        EXPECT_EQ(std::string(out.data, out.length), c.fixed) << c.line;
        EXPECT_EQ(count, c.counted) << c.line;
        tbuf_free_data(&out);
    }
}

TEST(WsCheck, ErrorDescriptions)
{
    // With both blank bits set, the end-of-line text stands for the two; the end-of-file text
    // appears when its bit is alone.
    struct {
        unsigned errors;
        const char *text;
    } cases[] = {
        {ws_blank_at_eol | ws_blank_at_eof, "trailing whitespace"},
        {ws_blank_at_eof, "new blank line at EOF"},
        {ws_blank_at_eol | ws_space_before_tab | ws_tab_in_indent,
         "trailing whitespace, space before tab in indent, tab in indent"},
        {ws_indent_with_non_tab, "indent with spaces"},
    };
    for (const auto &c : cases) {
        char *text = ws_error_text(c.errors);
        EXPECT_STREQ(text, c.text);
        free(text);
    }
    EXPECT_EQ(ws_rules_for_set_attribute(), 0x17u);
}

} // namespace
