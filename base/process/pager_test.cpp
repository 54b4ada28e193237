/*
 * Checks the order in which pager_choose_program looks for a pager, one table row per case, with
 * both environment variables and the setting replaced for the length of a row.
 */
#include "base/process/pager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/config/settings.h"
#include "base/config/settings_test_support.h"
#include "base/testing/test_support.h"

namespace {

using test_support::scoped_env;

TEST(Pager, TheChoiceFollowsTheOverrideTheSettingAndThePagerVariable)
{
    // An empty or "cat" value ends the search with no pager instead of passing on to the next
    // source. Each terminal row without an override has a setting, so the configuration is never
    // read here.
    struct {
        int terminal;
        const char *override_value;
        const char *configured;
        const char *fallback;
        const char *chosen;
    } cases[] = {
        {0, "more", "most", "pg", nullptr},
        {1, "more", "most", "pg", "more"},
        {1, "", "most", "pg", nullptr},
        {1, "cat", "most", "pg", nullptr},
        {1, nullptr, "most", "pg", "most"},
        {1, nullptr, "cat", "pg", nullptr},
        {1, nullptr, "", "pg", nullptr},
        {1, nullptr, "less -S", nullptr, "less -S"},
    };
    for (auto &c : cases) {
        scoped_env override_env(pager_variable, c.override_value);
        scoped_env fallback_env("PAGER", c.fallback);
        setting_text_scope configured(&pager_cmd_cfg, c.configured);
        const char *chosen = pager_choose_program(c.terminal);
        if (c.chosen)
            EXPECT_STREQ(chosen, c.chosen) << c.terminal << " " << (c.override_value ? c.override_value : "-");
        else
            EXPECT_EQ(chosen, nullptr) << c.terminal << " " << (c.override_value ? c.override_value : "-");
    }
}

} // namespace
