#include "diff/output/diff_stat.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DiffStat, RenameDisplayWritesCommonDirectoriesOnce)
{
    struct {
        const char *a, *b, *shown;
    } cases[] = {
        {"dir/old.c", "dir/new.c", "dir/{old.c => new.c}"},
        {"src/a/file", "src/b/file", "src/{a => b}/file"},
        {"a/file", "b/file", "{a => b}/file"},
        {"old", "new", "old => new"},
        // The shared parts overlap in the shorter name.
        {"a/b/c", "a/c", "a/{b => }/c"},
        {"a/c", "a/b/c", "a/{ => b}/c"},
        // Only whole directories are shared, not a common start of names.
        {"lib/parse.c", "lib/parser.c", "lib/{parse.c => parser.c}"},
        {"abc/x", "abd/x", "{abc => abd}/x"},
        // A name that must be quoted is shown whole.
        {"dir/tab\there", "dir/plain", "\"dir/tab\\there\" => dir/plain"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(diff_rename_display(c.a, c.b), c.shown) << c.a << " " << c.b;
}

} // namespace
