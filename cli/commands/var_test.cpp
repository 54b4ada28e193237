#include "cli/commands/var.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/config/settings.h"
#include "base/config/settings_test_support.h"
#include "base/process/editor.h"
#include "base/process/pager.h"

namespace {

// Sets or unsets variables for the life of the scope.
class env_scope {
public:
    void set(const char *name, const char *value)
    {
        const char *old = getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~env_scope()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first, it->second->c_str(), 1);
            else
                unsetenv(it->first);
        }
    }

private:
    std::vector<std::pair<const char *, std::optional<std::string>>> saved_;
};

TEST(ShowVarReaders, PagerFallsBackToTheDefault)
{
    env_scope env;
    env.set(pager_variable, "less -R");
    EXPECT_STREQ(show_var_pager(0), "less -R");
    env.set(pager_variable, pager_off_word);
    EXPECT_STREQ(show_var_pager(show_var_required), pager_default_program);
}

TEST(ShowVarReaders, EditorOnAPlainTerminal)
{
    env_scope env;
    setting_text_scope no_editor(&editor_cmd_cfg, nullptr);
    env.set(editor_variable, nullptr);
    env.set("VISUAL", nullptr);
    env.set("EDITOR", nullptr);
    env.set("TERM", "dumb");
    EXPECT_EQ(show_var_editor(0), nullptr);
    EXPECT_EXIT(show_var_editor(show_var_required), testing::ExitedWithCode(128),
                "fatal: the terminal cannot run an editor");
    env.set(editor_variable, "nano");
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
