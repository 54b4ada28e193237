/*
 * Checks the separator-line test against a table of accepted and rejected lines, covering the year
 * limit, a misplaced letter in the time, missing seconds, short lines and colons with no digits
 * around them; the failing line is printed.
 */
#include "diff/mail/mbox_split.h"

#include <cstring>

#include <gtest/gtest.h>

TEST(MboxSplit, SeparatorLines)
{
    struct {
        const char *line;
        int expected;
    } cases[] = {
        {"From kestrel@example.org Mon Mar  2 14:05:09 2026\n", 1},
        {"From 0123456789abcdef Mon Sep 17 00:00:00 2001\n", 1},
        {"From someone Thu Jan  1 00:00:00 89\n", 0},  // the year must be above 90
        {"From someone Thu Jan  1 00:00:00 91\n", 1},
        {"From someone with no date at all\n", 0},
        {"From: someone@example.org\n", 0},
        {">From someone Mon Mar  2 14:05:09 2026\n", 0},
        {"From a Mon Mar  2 14:x5:09 2026\n", 0},
        {"From a Mon Mar  2 14:05\n", 0},                 // nothing after the minutes
        {"From :1\n", 0},
        {"From short 1:2\n", 0},
        {"From ::::::::::::::::::::", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mbox_is_separator_line(c.line, strlen(c.line)), c.expected) << c.line;
}
