/*
 * Runs tables of names through the three name functions and checks that they agree. ref_check_name
 * sorts a name into valid, one level, pattern or invalid; ref_name_is_storable narrows that to
 * names that may become files; ref_name_refusal must give a reason exactly when a name is not
 * storable. The tests need no repository, since the functions look at the text alone.
 */
#include "refs/names/ref_names.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct name_case {
    std::string name;
    int expected;
};

TEST(RefName, CheckNameFollowsTheRules)
{
    // The order of the checks decides some results. "HEAD." is invalid because the trailing dot is
    // tested before the levels are counted, while "HEAD.lock" is returned as one level before the
    // suffix is looked at. "/HEAD" has one level because leading slashes are skipped uncounted.
    // The literal "\x1f" "c" is split because a hex escape would otherwise take the c as a further
    // digit.
    const name_case cases[] = {
        // One level, valid bytes.
        {"HEAD", ref_name_one_level},
        {"/HEAD", ref_name_one_level},
        {"*", ref_name_one_level},
        {"HEAD.lock", ref_name_one_level}, // the suffix test needs two levels
        // Valid names, however the slashes run.
        {"a/b", ref_name_valid},
        {"/a/b", ref_name_valid},
        {"a//b", ref_name_valid},
        {"refs/heads/master", ref_name_valid},
        {"a/b.loc", ref_name_valid},
        {"a/b.c/d", ref_name_valid},
        {"a/b@c", ref_name_valid},
        {"a/b{c}", ref_name_valid},
        {"a/\x7f\xc3\xa9", ref_name_valid}, // 0x7f and above are accepted
        {"a/x.y.z", ref_name_valid},
        // Patterns.
        {"a/*", ref_name_pattern},
        {"*/b", ref_name_pattern},
        {"a/*/b", ref_name_pattern},
        {"a/*/b/*", ref_name_invalid},
        {"a*/b", ref_name_invalid},
        {"a/b*", ref_name_invalid},
        {"a/**", ref_name_invalid},
        // Empty components and dots.
        {"", ref_name_invalid},
        {"/", ref_name_invalid},
        {"a/", ref_name_invalid},
        {"a/b/", ref_name_invalid},
        {".a/b", ref_name_invalid},
        {"a/.b", ref_name_invalid},
        {"../x", ref_name_invalid},
        {"a/../b", ref_name_invalid},
        {"refs/../../etc/passwd", ref_name_invalid},
        {"./a/b", ref_name_invalid},
        {"a/./b", ref_name_invalid},
        {"a/b.", ref_name_invalid},
        {"HEAD.", ref_name_invalid},
        {"a..b/c", ref_name_invalid},
        {"refs/heads/a..b", ref_name_invalid},
        {"a/b.lock", ref_name_invalid},
        {"a.lock/b", ref_name_invalid}, // listings pass over such directories
        {"refs/heads/a.lock/b", ref_name_invalid},
        {"a/b.lock//c", ref_name_invalid},
        {"a.lockx/b", ref_name_valid},
        {"a/.lockb/c", ref_name_invalid},
        {"a/.lock", ref_name_invalid},
        {"a/b@{1}", ref_name_invalid},
        // Refused bytes.
        {"a/b c", ref_name_invalid},
        {"a/b\tc", ref_name_invalid},
        {"a/b\nc", ref_name_invalid},
        {"a/b\x01", ref_name_invalid},
        {"a/b\x1f" "c", ref_name_invalid},
        {"a/b~1", ref_name_invalid},
        {"a/b^", ref_name_invalid},
        {"a/b:c", ref_name_invalid},
        {"C:/x/y", ref_name_invalid},
        {"a\\b/c", ref_name_invalid},
        {"a/b?", ref_name_invalid},
        {"a/[b]", ref_name_invalid},
    };
    for (const name_case &c : cases)
        EXPECT_EQ(ref_check_name(c.name.c_str()), c.expected) << "name: \"" << c.name << "\"";
}

TEST(RefName, OnlyValidNamesAndCapitalOneLevelNamesAreStorable)
{
    const std::pair<const char *, int> cases[] = {
        {"HEAD", 1},        {"ORIG_HEAD", 1},   {"refs/heads/master", 1},
        {"a/b", 1},         {"config", 0},      {"index", 0},
        {"Head", 0},        {"HEAD2", 0},       {"/HEAD", 0},
        {"refs/heads/*", 0}, {"../HEAD", 0},    {"", 0},
        {"refs/heads/a..b", 0},
    };
    for (const auto &[name, storable] : cases)
        EXPECT_EQ(ref_name_is_storable(name), storable) << name;
}

TEST(RefName, RefusalsSayWhy)
{
    const std::pair<const char *, const char *> cases[] = {
        {"refs/heads/master", nullptr},
        {"HEAD", nullptr},
        {"", "it is empty"},
        {"refs/heads/", "it ends with '/'"},
        {"refs/.hidden/x", "a component begins with '.'"},
        {"refs/heads/a..b", "it holds '..'"},
        {"refs/heads/a@{1}", "it holds '@{'"},
        {"refs/heads/a.", "it ends with '.'"},
        {"refs/heads/a.lock", "it ends with '.lock'"},
        {"refs/heads/a.lock/b", "a component ends with '.lock'"},
        {"refs/heads/a b", "it holds a space"},
        {"refs/heads/a\x01", "it holds a control character"},
        {"refs/heads/a~1", "it holds '~'"},
        {"refs/heads/a\\b", "it holds '\\'"},
        {"refs/heads/a*b", "'*' may only stand once, as a whole component"},
        {"refs/heads/*", "it holds '*'"},
        {"config", "a one-level name must be made of capital letters and '_' only, like HEAD"},
    };
    for (const auto &[name, reason] : cases) {
        const char *got = ref_name_refusal(name);
        // Compares only whether each pointer is null, so that a missing reason and an unexpected
        // one both fail here.
        EXPECT_EQ(got == nullptr, reason == nullptr) << name;
        // Ties the two functions together: a name has no reason exactly when it is storable.
        EXPECT_EQ(ref_name_is_storable(name), reason == nullptr) << name;
        // The texts are compared only when both exist; a mismatch in nullness has already been
        // recorded above.
        if (got && reason) {
            EXPECT_STREQ(got, reason) << name;
        }
    }
}

} // namespace
