#include "base/env/exec_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/env/env_var.h"
#include "base/testing/child_process.h"
#include "base/testing/scoped_env.h"

namespace {

TEST(ExecPath, NoteProgramDirReturnsTheLastComponent)
{
    EXPECT_EQ(exec_note_program_dir(nullptr), nullptr);
    EXPECT_EQ(exec_note_program_dir(""), nullptr);
    EXPECT_STREQ(exec_note_program_dir("vok"), "vok");
    EXPECT_STREQ(exec_note_program_dir("/opt/vok/bin/vok"), "vok");
    EXPECT_STREQ(exec_program_dir(), "/opt/vok/bin");
    // On this host '\\' is an ordinary file-name byte.
    EXPECT_STREQ(exec_note_program_dir("/a/b\\c"), "b\\c");
    EXPECT_STREQ(exec_program_dir(), "/a");
}

// The installation prefix is computed once per process, so each layout is
// resolved in a fresh process of its own.
TEST(ExecPath, TheInstallationPrefixComesFromWhereTheProgramLies)
{
    struct {
        const char *program, *path, *resolved;
    } cases[] = {
        {"/inst/libexec/vok-core/vok", "share/doc/vok", "/inst/share/doc/vok"},
        {"/inst/bin/vok", "share/doc/vok", "/inst/share/doc/vok"},
        {"/inst/vok/vok", "share/doc/vok", "/inst/share/doc/vok"},
        {"/elsewhere/build/vok", "share/doc/vok", "/share/doc/vok"},
        {"/inst/bin/vok", "/abs/path", "/abs/path"},
    };
    for (const auto &c : cases) {
        test_support::child_result r = test_support::run_in_fresh_process([&] {
            exec_note_program_dir(c.program);
            char *resolved = exec_resolve_builtin_path(c.path);
            std::string text = resolved;
            free(resolved);
            return text;
        });
        EXPECT_EQ(r.status, 0) << c.program;
        EXPECT_EQ(r.output, c.resolved) << c.program << " " << c.path;
    }
}

TEST(ExecPath, TheSearchPathPutsTheExecDirectoryAndTheProgramFirst)
{
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    struct {
        const char *search_path;  // the variable before, or null
        const char *dir_variable; // the exec-directory variable, or null
        const char *dir_set;      // the directory set by call, or null
        std::string result;
    } cases[] = {
        {"/usr/bin", nullptr, "relative/tools",
         std::string(cwd) + "/relative/tools:/inst/bin:/usr/bin"},
        {nullptr, "/tools", nullptr, "/tools:/inst/bin:/usr/local/bin:/usr/bin:/bin"},
    };
    for (const auto &c : cases) {
        test_support::child_result r = test_support::run_in_fresh_process([&] {
            exec_note_program_dir("/inst/bin/vok");
            test_support::scoped_env search(exec_search_path_variable, c.search_path);
            test_support::scoped_env dir(exec_dir_variable, c.dir_variable);
            if (c.dir_set)
                exec_set_dir(c.dir_set);
            exec_setup_search_path();
            return std::string(getenv(exec_search_path_variable));
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, c.result);
    }
}

// Setting a name again replaces only that name's text: names that share a
// beginning, or differ in case where the platform tells case apart, keep
// theirs (the sanitizer run sees a text freed while in use, or one lost).
TEST(EnvVar, SettingAgainReplacesOnlyThatName)
{
    const char *names[] = {"VOK_TEST_AB", "VOK_TEST_A", "VOK_TEST_ABC", "VOK_TEST_ab"};
    for (int round = 0; round < 3; round++)
        for (const char *name : names)
            ASSERT_EQ(env_set_var(name, (std::string(name) + "=" + std::to_string(round)).c_str(),
                                  1),
                      0);
    for (const char *name : names) {
        EXPECT_EQ(std::string(getenv(name)), std::string(name) + "=2");
        unsetenv(name);
    }
}

TEST(EnvVar, SettingWithoutOverwriteKeepsAnExistingEmptyValue)
{
    ASSERT_EQ(env_set_var("VOK_TEST_VARIABLE", "", 1), 0);
    EXPECT_EQ(env_set_var("VOK_TEST_VARIABLE", "new", 0), 0);
    EXPECT_STREQ(getenv("VOK_TEST_VARIABLE"), "");
    EXPECT_EQ(env_set_var("VOK_TEST_VARIABLE", "new", 1), 0);
    EXPECT_STREQ(getenv("VOK_TEST_VARIABLE"), "new");
    EXPECT_EQ(env_set_var(nullptr, "x", 1), -1);
    EXPECT_EQ(env_set_var("VOK_TEST_VARIABLE", nullptr, 1), -1);
}

} // namespace
