#include "exchange/clone/clone_names.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace {

std::string guess(const char *source, int bundle, int bare)
{
    char *made = repocopy_guess_dir_name(source, bundle, bare);
    std::string result = made;
    free(made);
    return result;
}

TEST(CloneNames, DirectoryNameFromSource)
{
    struct row {
        const char *source;
        int bundle, bare;
        const char *expected;
    };
    const row rows[] = {
        {"/srv/repos/tally", 0, 0, "tally"},
        {"/srv/repos/tally/", 0, 0, "tally"},
        {"/srv/repos/tally/.vok", 0, 0, "tally"},
        {"/srv/repos/tally//.vok//", 0, 0, "tally"},
        {"/srv/repos/tally.vok", 0, 0, "tally"},
        {"/srv/repos/tally", 0, 1, "tally.vok"},
        {"/srv/repos/tally.vok", 0, 1, "tally.vok"},
        {"host:tally.vok", 0, 0, "tally"},
        {"vok://host/a/b/", 0, 0, "b"},
        {"C:\\work\\tally\\", 0, 0, "tally"},
        {"/tmp/week.bundle", 1, 0, "week"},
        {"/tmp/week.bundle", 0, 0, "week.bundle"},
        {"/tmp/.bundle", 1, 0, ".bundle"},
        {"/tmp/.vok", 0, 0, "tmp"},
        {"/x/odd\tname  with\x01 gaps ", 0, 0, "odd name with gaps"},
        {"host:", 0, 0, ""},
    };
    for (const row &r : rows)
        EXPECT_EQ(guess(r.source, r.bundle, r.bare), r.expected) << r.source;
}

TEST(CloneNames, PasswordDroppedUserKept)
{
    struct row {
        const char *url;
        const char *expected;
        int dropped;
    };
    const row rows[] = {
        {"vok://mira:s3cret@host:9418/r", "vok://mira@host:9418/r", 1},
        {"ssh://mira:p:w@host/r", "ssh://mira@host/r", 1},
        {"vok://mira@host:9418/r", "vok://mira@host:9418/r", 0},
        {"vok://host:9418/r@x:y", "vok://host:9418/r@x:y", 0},
        {"mira@host:r", "mira@host:r", 0},
        {"/plain/path:with@signs", "/plain/path:with@signs", 0},
    };
    for (const row &r : rows) {
        int dropped = -1;
        char *made = repocopy_drop_password(r.url, &dropped);
        EXPECT_STREQ(made, r.expected) << r.url;
        EXPECT_EQ(dropped, r.dropped) << r.url;
        free(made);
    }
}

} // namespace
