#include "diff/output/diff_stat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diff/glue/copy_count.h"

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

TEST(DiffStat, CopiedAndAddedBytesCountMovedLinesAsCopied)
{
    struct {
        const char *old_text, *new_text;
        uint64_t copied, added;
    } cases[] = {
        {"", "", 0, 0},
        {"one\ntwo\n", "one\ntwo\n", 8, 0},
        {"one\ntwo\n", "two\none\n", 8, 0},
        {"one\ntwo\n", "one\nthree\n", 4, 6},
        {"one\n", "one\none\n", 4, 4},
        {"last", "last\n", 0, 5},
        {"", "new\n", 0, 4},
        {"gone\n", "", 0, 0},
    };
    for (const auto &c : cases) {
        mem_file a{c.old_text, strlen(c.old_text)}, b{c.new_text, strlen(c.new_text)};
        uint64_t copied = 99, added = 99;
        diff_count_copied_added(&a, &b, &copied, &added);
        EXPECT_EQ(copied, c.copied) << c.old_text << " -> " << c.new_text;
        EXPECT_EQ(added, c.added) << c.old_text << " -> " << c.new_text;
    }
}

} // namespace
