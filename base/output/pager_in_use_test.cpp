/*
 * Checks the pager query against unset, true and false values of the environment switch, and then
 * against the process's own note.
 */
#include "base/output/pager_in_use.h"

#include <gtest/gtest.h>

#include "base/testing/test_support.h"

namespace {

using test_support::scoped_env;

TEST(PagerInUse, TheInUseSwitchIsReadAsABoolean)
{
    struct {
        const char *value;
        int active;
    } cases[] = {{nullptr, 0}, {"true", 1}, {"1", 1}, {"false", 0}, {"0", 0}};
    for (auto &c : cases) {
        scoped_env in_use(pager_in_use_variable, c.value);
        EXPECT_EQ(pager_is_active(), c.active) << (c.value ? c.value : "(unset)");
    }
    // A pager this process started counts whatever the switch says.
    scoped_env off(pager_in_use_variable, "false");
    pager_note_started(1);
    EXPECT_EQ(pager_is_active(), 1);
    // Clearing the note lets the switch decide again and keeps the process-wide flag from leaking
    // into later tests.
    pager_note_started(0);
    EXPECT_EQ(pager_is_active(), 0);
}

} // namespace
