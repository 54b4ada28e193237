/*
 * Runs the splitter on a table of command lines, on a line long enough to make its vector grow,
 * and on its error results. Each text is held in a std::string because the splitter writes into
 * it, and that string must outlive the vector, whose pointers lead into it.
 */
#include "base/process/alias.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// For a negative result, words stays empty and is not compared.
struct split_case {
    const char *text;
    int result;
    std::vector<std::string> words;
};

TEST(SplitCommandLine, WordsQuotesBackslashesAndErrors)
{
    const split_case cases[] = {
        {"log", 1, {"log"}},
        {"log  --oneline\t-3", 3, {"log", "--oneline", "-3"}},
        // White space at the end makes one more, empty, word; at the start an
        // empty first word.
        {"log ", 2, {"log", ""}},
        {" log", 2, {"", "log"}},
        {"commit -m 'two words'", 3, {"commit", "-m", "two words"}},
        {"a \"b 'c' d\"e", 2, {"a", "b 'c' de"}},
        {"a 'b \"c\" \\d'", 2, {"a", "b \"c\" \\d"}},
        {"a \"b \\\" c\"", 2, {"a", "b \" c"}},
        {"a\\ b c", 2, {"a b", "c"}},
        {"''", 1, {""}},
        {"a b\\", -1, {}},
        {"a 'b", -2, {}},
        {"a \"b", -2, {}},
    };
    for (const split_case &c : cases) {
        std::string text = c.text;
        const char **argv = nullptr;
        int count = proc_split_command_line(text.data(), &argv);
        ASSERT_EQ(count, c.result) << c.text;
        if (count < 0) {
            EXPECT_EQ(argv, nullptr) << c.text;
            continue;
        }
        // Copying the words into strings makes the comparison go by content instead of by pointer.
        std::vector<std::string> words(argv, argv + count);
        EXPECT_EQ(words, c.words) << c.text;
        EXPECT_EQ(argv[count], nullptr) << c.text;
        free(argv);
    }
}

TEST(SplitCommandLine, ManyWordsGrowTheVector)
{
    std::string text;
    for (int i = 0; i < 100; i++)
        text += "w" + std::to_string(i) + " ";
    // Without this the last space would add an empty word 101.
    text.pop_back();
    const char **argv = nullptr;
    // With the closing null this needs 101 slots, so the vector grows from 16 to 48, 96 and 168.
    ASSERT_EQ(proc_split_command_line(text.data(), &argv), 100);
    EXPECT_STREQ(argv[0], "w0");
    EXPECT_STREQ(argv[99], "w99");
    EXPECT_EQ(argv[100], nullptr);
    free(argv);
}

TEST(SplitCommandLine, ErrorTextsNameTheFault)
{
    EXPECT_NE(std::string(proc_split_error_text(-1)).find("backslash"), std::string::npos);
    EXPECT_NE(std::string(proc_split_error_text(-2)).find("quote"), std::string::npos);
}

} // namespace
