/*
 * Checks that a key of the advice family changes its own switch and no other, that near misses
 * change nothing, and that the unmerged-files error has a long and a short form. The tests write
 * to the program-wide switches, so each one first creates a restorer that puts the earlier values
 * back when the test ends. The fatal routine ends its process, so it is run as a death test.
 */
#include "base/config/advice.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Puts every switch back on for the next test.
struct advice_restorer {
    // The copy is taken when the restorer is created, so it must be declared before the first
    // change to the switches.
    advice_switch_set saved = advice_switches;
    ~advice_restorer() { advice_switches = saved; }
};

void set_all(int value)
{
    advice_switches = {value, value, value, value, value, value};
}

TEST(Advice, EachNameSetsOnlyItsSwitch)
{
    advice_restorer restore;
    struct {
        const char *key;
        int advice_switch_set::*field;
    } cases[] = {
        {"advice.pushnonfastforward", &advice_switch_set::push_refused},
        {"advice.statushints", &advice_switch_set::status_hints},
        {"advice.commitbeforemerge", &advice_switch_set::worktree_change},
        {"advice.resolveconflict", &advice_switch_set::unmerged_files},
        {"advice.implicitidentity", &advice_switch_set::implicit_identity},
        {"advice.detachedhead", &advice_switch_set::detached_head},
    };
    // Every switch is looked at after a call, so a table row that points at the wrong switch shows
    // up twice: its own stays unchanged and another one moves.
    int advice_switch_set::*all[] = {
        &advice_switch_set::push_refused,   &advice_switch_set::status_hints,
        &advice_switch_set::worktree_change, &advice_switch_set::unmerged_files,
        &advice_switch_set::implicit_identity, &advice_switch_set::detached_head,
    };
    for (const auto &c : cases) {
        set_all(1);
        EXPECT_EQ(advice_config_handler(c.key, "false"), 0);
        for (auto field : all)
            EXPECT_EQ(advice_switches.*field, field == c.field ? 0 : 1) << c.key;

        // Without a value the key counts as true; numbers count as booleans.
        set_all(0);
        EXPECT_EQ(advice_config_handler(c.key, nullptr), 0);
        for (auto field : all)
            EXPECT_EQ(advice_switches.*field, field == c.field ? 1 : 0) << c.key;
        // The missing value has just left the switch at 1, so "0" and then "yes" must each really
        // change it.
        EXPECT_EQ(advice_config_handler(c.key, "0"), 0);
        EXPECT_EQ(advice_switches.*c.field, 0) << c.key;
        EXPECT_EQ(advice_config_handler(c.key, "yes"), 0);
        EXPECT_EQ(advice_switches.*c.field, 1) << c.key;
    }
}

TEST(Advice, OtherKeysChangeNothing)
{
    advice_restorer restore;
    set_all(1);
    // These cover an unknown name, an empty name, a name one letter too long and one too short,
    // another family, and a prefix without its dot.
    for (const char *key : {"advice.nosuchhint", "advice.", "advice.statushintsx",
                            "advice.statushint", "core.statushints", "advicestatushints"})
        EXPECT_EQ(advice_config_handler(key, "false"), 0) << key;
    const advice_switch_set all_on = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(memcmp(&advice_switches, &all_on, sizeof(all_on)), 0);
}

TEST(AdviceDeathTest, UnmergedFilesWithAndWithoutTheHint)
{
    // The first check needs the hint on, which is how the switches start and how the other tests
    // leave them.
    advice_restorer restore;
    // With the hint: the message, then how to resolve.
    EXPECT_EXIT(fatal_unmerged_files("merge"), testing::ExitedWithCode(128),
                "^fatal: cannot merge: you have unmerged files\\.\nResolve them .*vok add.*"
                "vok rm.*try again\\.\n$");
    // Switched off: the message alone.
    advice_switches.unmerged_files = 0;
    EXPECT_EXIT(fatal_unmerged_files("commit"), testing::ExitedWithCode(128),
                "^fatal: cannot commit: you have unmerged files\\.\n$");
}

} // namespace
