/*
 * Runs item_choice_apply over a table of lines, turning pictures of marks into vectors and
 * comparing the marks, the result and, for a refused line, the reported word.
 */
#include "diff/interactive/item_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Marks as a text of '*' and '.', one a item.
std::vector<bool> marks_of(const std::string &text)
{
    std::vector<bool> marks;
    for (char c : text)
        marks.push_back(c == '*');
    return marks;
}

TEST(ItemChoice, ChoosesAndUnchooses)
{
    // The length of the before picture is the number of items, so "6" is refused with five items
    // and "*" with none.
    struct {
        const char *line;
        const char *before;
        const char *after; // null: refused, naming bad
        const char *bad;
    } cases[] = {
        {"3", ".....", "..*..", nullptr},
        {"1-3,5", ".....", "***.*", nullptr},
        {" 2 , 4 ", ".....", ".*.*.", nullptr},
        {"4-", ".....", "...**", nullptr},
        {"*", "..*..", "*****", nullptr},
        {"-2", "*****", "*.***", nullptr},
        {"* -2-4", ".....", "*...*", nullptr},
        {"5-5", ".....", "....*", nullptr},
        {"", "*.*..", "*.*..", nullptr},
        {"6", ".....", nullptr, "6"},
        {"0", ".....", nullptr, "0"},
        {"3-2", ".....", nullptr, "3-2"},
        {"1,x", ".....", nullptr, "x"},
        {"2-4x", ".....", nullptr, "2-4x"},
        {"-", ".....", nullptr, "-"},
        {"*", "", nullptr, "*"},
    };
    for (const auto &c : cases) {
        std::vector<bool> marks = marks_of(c.before);
        std::string bad;
        bool read = item_choice_apply(c.line, &marks, &bad);
        EXPECT_EQ(read, c.after != nullptr) << c.line;
        // A refused line has to leave the marks alone, so the before picture is expected then:
        // "1,x" must not mark item 1.
        EXPECT_EQ(marks, marks_of(c.after ? c.after : c.before)) << c.line;
        if (!read) {
            EXPECT_EQ(bad, c.bad) << c.line;
        }
    }
}

} // namespace
