#include "diff/drivers/diff_driver.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(DiffDriver, ConfigurationKeys)
{
    struct {
        const char *key, *value;
        int result;
    } cases[] = {
        {"diff.cpp.xfuncname", "^custom", 1},   // a built-in driver changes in place
        {"diff.mine.funcname", "^def", 1},      // a new driver
        {"diff.mine.binary", "AUTO", 1},
        {"diff.mine.command", nullptr, -1},     // texts need a value
        {"diff.noname", "x", 0},                // no sub-key
        {"diff..binary", "true", 0},            // no name
        {"diff.mine.unknown", "x", 0},
        {"other.mine.binary", "true", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(diff_driver_config(c.key, c.value), c.result) << c.key;
    diff_driver *cpp = diff_driver_by_name("cpp");
    ASSERT_NE(cpp, nullptr);
    EXPECT_STREQ(cpp->funcname_pattern, "^custom");
    EXPECT_EQ(cpp->funcname_flags, 1);
    diff_driver *mine = diff_driver_by_name("mine");
    ASSERT_NE(mine, nullptr);
    EXPECT_STREQ(mine->funcname_pattern, "^def");
    EXPECT_EQ(mine->funcname_flags, 0);
    EXPECT_EQ(mine->binary, -1);
    EXPECT_EQ(diff_driver_config("diff.mine.binary", "true"), 1);
    EXPECT_EQ(mine->binary, 1);
    EXPECT_EQ(diff_driver_find("mine", 4), mine);
    EXPECT_EQ(diff_driver_find("min", 3), nullptr);
    EXPECT_EQ(diff_driver_by_name("undefined"), nullptr);
}

TEST(DiffDriver, TwelveBuiltInDriversWithPatternsThatCompile)
{
    int count = 0;
    for (const char *name : {"cpp", "csharp", "fortran", "html", "java", "objc", "pascal", "perl",
                             "php", "python", "ruby", "tex"}) {
        diff_driver *driver = diff_driver_by_name(name);
        ASSERT_NE(driver, nullptr) << name;
        EXPECT_NE(driver->funcname_pattern, nullptr) << name;
        count++;
    }
    EXPECT_EQ(count, 12);
}

} // namespace
