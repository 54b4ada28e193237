/*
 * Builds small chains of path links by hand and compares the text reach_path_text makes of them
 * with the expected path.
 */
#include "objects/reach/reach.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Copies the text into a string and frees the allocated one at once, so the checks can compare
// plain values.
std::string path_of(const name_path_link *path, const char *name)
{
    char *text = reach_path_text(path, name);
    std::string result = text;
    free(text);
    return result;
}

TEST(ReachPath, ComponentsFromTheOutermostInward)
{
    name_path_link root{nullptr, 0, ""};
    name_path_link src{&root, 3, "src"};
    name_path_link lib{&src, 3, "lib"};
    // Only the first length bytes of a component count.
    name_path_link cut{&lib, 4, "deepXXXX"};
    EXPECT_EQ(path_of(nullptr, "top.txt"), "top.txt");
    EXPECT_EQ(path_of(&root, ""), "");
    EXPECT_EQ(path_of(&root, "a.txt"), "a.txt");
    EXPECT_EQ(path_of(&lib, "x.c"), "src/lib/x.c");
    EXPECT_EQ(path_of(&cut, ""), "src/lib/deep/");
}

} // namespace
