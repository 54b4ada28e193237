// Tests of the per-path merge rules that need no object contents: how the
// modes and types of three versions combine, and the names made unique with
// a branch name.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "diff/merge/merge_recursive.h"

namespace {

content_id id_of(unsigned char byte)
{
    content_id id{};
    memset(id.hash, byte, sizeof id.hash);
    return id;
}

struct version {
    uint32_t mode;
    unsigned char id;
};

merge_side side(const version &v)
{
    return {"f", v.mode, v.id ? id_of(v.id) : content_id{}};
}

TEST(MergeFileVersions, ModesAndTypesCombineByTheRules)
{
    struct row {
        const char *name;
        version common, ours, theirs;
        uint32_t mode;
        unsigned char id;
        int clean;
        int merged;
    };
    const row rows[] = {
        {"only theirs changed", {0100644, 1}, {0100644, 1}, {0100644, 2}, 0100644, 2, 1, 0},
        {"only ours changed", {0100644, 1}, {0100644, 2}, {0100644, 1}, 0100644, 2, 1, 0},
        {"same change", {0100644, 1}, {0100644, 3}, {0100644, 3}, 0100644, 3, 1, 1},
        {"ours made executable", {0100644, 1}, {0100755, 1}, {0100644, 2}, 0100755, 2, 1, 0},
        {"theirs made executable", {0100644, 1}, {0100644, 2}, {0100755, 1}, 0100755, 2, 1, 0},
        // Both changed the mode differently, contents equal: ours' mode,
        // theirs' id, not clean.
        {"modes clash", {0100600, 1}, {0100755, 1}, {0100644, 1}, 0100755, 1, 0, 1},
        // A regular file against a link: the file wins, not clean.
        {"file against link", {0100644, 1}, {0100644, 2}, {0120000, 3}, 0100644, 2, 0, 0},
        {"link against file", {0100644, 1}, {0120000, 2}, {0100644, 3}, 0100644, 3, 0, 0},
        // Two different link targets: ours, not clean.
        {"two links", {0120000, 1}, {0120000, 2}, {0120000, 3}, 0120000, 2, 0, 1},
    };
    merge_settings settings{};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        merge_file_result result = merge_file_versions(&settings, side(r.common), side(r.ours),
                                                       side(r.theirs), "ours", "theirs");
        EXPECT_EQ(result.mode, r.mode);
        EXPECT_EQ(0, memcmp(result.id.hash, id_of(r.id).hash, content_id_size));
        EXPECT_EQ(result.clean, static_cast<unsigned>(r.clean));
        EXPECT_EQ(result.merged, static_cast<unsigned>(r.merged));
    }
}

TEST(MergeUniqueSideName, SlashesBecomeUnderscoresAndTakenNamesCount)
{
    merge_settings settings{};
    settings.current_files.owns_texts = 1;
    settings.current_dirs.owns_texts = 1;
    char *first = merge_unique_side_name(&settings, "dir/f", "topic/x");
    EXPECT_STREQ(first, "dir/f~topic_x");
    // The name handed out is taken now: the next one carries a counter.
    char *second = merge_unique_side_name(&settings, "dir/f", "topic/x");
    EXPECT_STREQ(second, "dir/f~topic_x_0");
    char *third = merge_unique_side_name(&settings, "dir/f", "topic/x");
    EXPECT_STREQ(third, "dir/f~topic_x_1");
    free(first);
    free(second);
    free(third);
    merge_settings_release(&settings);
}

} // namespace
