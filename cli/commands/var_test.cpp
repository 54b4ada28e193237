/*
 * Checks the pager and editor readers directly, with the environment and the editor setting pinned
 * for each test, and the command's argument count check through its exit status. The scoped
 * objects put the old values back when a test ends, which also covers the plain setenv calls made
 * in between.
 */
#include "cli/commands/var.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/config/settings.h"
#include "base/config/settings_test_support.h"
#include "base/process/editor.h"
#include "base/process/pager.h"
#include "base/testing/scoped_env.h"

namespace {

using test_support::scoped_env;

TEST(ShowVarReaders, PagerFallsBackToTheDefault)
{
    scoped_env pager(pager_variable, "less -R");
    EXPECT_STREQ(show_var_pager(0), "less -R");
    // The word that turns paging off makes the chooser return null, so the default is reported
    // instead.
    setenv(pager_variable, pager_off_word, 1);
    EXPECT_STREQ(show_var_pager(show_var_required), pager_default_program);
}

TEST(ShowVarReaders, EditorOnAPlainTerminal)
{
    // Every source of an editor is cleared and the terminal is "dumb", so no fallback applies.
    setting_text_scope no_editor(&editor_cmd_cfg, nullptr);
    scoped_env editor(editor_variable, nullptr);
    scoped_env visual("VISUAL", nullptr);
    scoped_env general("EDITOR", nullptr);
    scoped_env term("TERM", "dumb");
    EXPECT_EQ(show_var_editor(0), nullptr);
    // The fatal exit happens in a child process, so the test carries on after it.
    EXPECT_EXIT(show_var_editor(show_var_required), testing::ExitedWithCode(128),
                "fatal: the terminal cannot run an editor");
    setenv(editor_variable, "nano", 1);
    EXPECT_STREQ(show_var_editor(show_var_required), "nano");
}

// Unknown names need the configuration and so a started program: the
// end-to-end tests cover them.
TEST(ShowVarCommand, WrongArgumentCountIsAUsageError)
{
    const char *none[] = {"var", nullptr};
    const char *two[] = {"var", "-l", "VOK_PAGER", nullptr};
    EXPECT_EXIT(show_variables_command(1, none, nullptr), testing::ExitedWithCode(129),
                "usage: vok var");
    EXPECT_EXIT(show_variables_command(3, two, nullptr), testing::ExitedWithCode(129),
                "usage: vok var");
}

} // namespace
