/*
 * Checks which editor is chosen for each mix of terminal type, variables and configured setting,
 * then runs real commands through the shell on a scratch file. The values are set through scoped
 * objects, so the environment of whoever runs the tests does not decide the outcome. The commands
 * used need no terminal, which lets the edits run unattended.
 */
#include "base/process/editor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "base/config/settings.h"
#include "base/config/settings_test_support.h"
#include "base/testing/test_support.h"

namespace {

using test_support::read_file;
using test_support::scoped_env;
using test_support::scratch_dir;
using test_support::write_file;

TEST(Editor, TheChoiceDependsOnTheTerminalAndTheVariables)
{
    // A null field stands for a source that is not set, and a null chosen for no usable editor.
    struct {
        const char *term, *override_value, *configured, *visual, *general, *chosen;
    } cases[] = {
        {"xterm", "ov", "cfg", "vis", "gen", "ov"},
        {"xterm", nullptr, "cfg", "vis", "gen", "cfg"},
        {"xterm", nullptr, nullptr, "vis", "gen", "vis"},
        {"xterm", nullptr, nullptr, nullptr, "gen", "gen"},
        {"xterm", nullptr, nullptr, nullptr, nullptr, "vi"},
        // Without screen control the visual editor and the default are out.
        {"dumb", nullptr, nullptr, "vis", "gen", "gen"},
        {nullptr, nullptr, nullptr, "vis", nullptr, nullptr},
        {"dumb", nullptr, nullptr, nullptr, nullptr, nullptr},
        {"dumb", nullptr, "cfg", "vis", "gen", "cfg"},
        // An empty value counts as unset.
        {"xterm", "", "cfg", "vis", "gen", "cfg"},
        {"xterm", "", "", "vis", "gen", "vis"},
        {"xterm", "", "", "", "gen", "gen"},
        {"xterm", "", "", "", "", "vi"},
        {"dumb", "", "", "vis", "", nullptr},
    };
    for (auto &c : cases) {
        scoped_env term("TERM", c.term);
        scoped_env override_env(editor_variable, c.override_value);
        scoped_env visual("VISUAL", c.visual);
        scoped_env general("EDITOR", c.general);
        // The configured editor is a global setting, so it is replaced for one pass of the loop,
        // like the variables.
        setting_text_scope configured(&editor_cmd_cfg, c.configured);
        const char *chosen = editor_choose();
        if (c.chosen)
            EXPECT_STREQ(chosen, c.chosen);
        else
            EXPECT_EQ(chosen, nullptr);
    }
}

TEST(Editor, EditingRunsTheEditorThroughTheShellAndReadsTheFileBack)
{
    scratch_dir dir;
    std::string path = dir.at("message");
    // The commands cover the no-op word, an editor with arguments, a shell function that receives
    // the path as "$1", and a failing command.
    struct {
        const char *editor;
        int result;
        const char *content;
    } cases[] = {
        {":", 0, "alpha\n"},
        {"sed -i -e s/alpha/beta/", 0, "beta\n"},
        {"f() { echo \"$VOK_TEST_WORD\" >> \"$1\"; }; f", 0, "alpha\ngiven\n"},
        {"false", -1, "alpha\n"},
    };
    // Of the commands above, only the shell function reads this variable; "given" in its result
    // shows that the change reached the editor.
    const char *changes[] = {"VOK_TEST_WORD=given", nullptr};
    for (auto &c : cases) {
        // The file is written afresh for each case because the commands change it.
        write_file(path, "alpha\n");
        scoped_env editor(editor_variable, c.editor);
        text_buf buffer;
        testing::internal::CaptureStderr();
        EXPECT_EQ(editor_edit_file(path.c_str(), &buffer, changes), c.result) << c.editor;
        std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(read_file(path), c.content) << c.editor;
        // After a failure the file is not read back, so the message is checked instead of the
        // buffer.
        if (!c.result)
            EXPECT_STREQ(buffer.data, c.content) << c.editor;
        else
            EXPECT_EQ(errors, "error: there was a problem with the editor 'false'\n");
        tbuf_free_data(&buffer);
    }
}

TEST(Editor, NoEditorIsAnError)
{
    scoped_env term("TERM", nullptr);
    scoped_env override_env(editor_variable, nullptr);
    // VISUAL is set on purpose: without a terminal type it must be passed over, which leaves no
    // editor at all.
    scoped_env visual("VISUAL", "vis");
    scoped_env general("EDITOR", nullptr);
    setting_text_scope no_editor(&editor_cmd_cfg, nullptr);
    testing::internal::CaptureStderr();
    // The error comes before the path is used, so the file need not exist.
    EXPECT_EQ(editor_edit_file("/nonexistent", nullptr, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: the terminal cannot run an editor and none is set; set VOK_EDITOR or EDITOR\n");
}

} // namespace
