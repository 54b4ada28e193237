/*
 * Checks how a noted program path turns into a directory, an installation prefix and a search
 * path, and how env_set_var replaces variables. The ExecPath test depends on call order, since
 * exec_program_dir answers for the program noted last. The death tests work inside EXPECT_EXIT, so
 * their changes stay in a child whose exit code carries the verdict. The EnvVar tests change this
 * process's own environment.
 */
#include "base/process/exec_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/process/env_var.h"

namespace {

TEST(ExecPath, NoteProgramDirReturnsTheLastComponent)
{
    // Null and empty programs have no last component, so the result is null.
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
// checked in a child of its own.
int resolved_matches(const char *program, const char *expected)
{
    exec_note_program_dir(program);
    char *path = exec_resolve_builtin_path("share/doc/vok");
    int differs = strcmp(path, expected) ? 1 : 0;
    free(path);
    return differs;
}

TEST(ExecPathDeathTest, TheInstallationPrefixComesFromWhereTheProgramLies)
{
    EXPECT_EXIT(exit(resolved_matches("/inst/libexec/vok-core/vok", "/inst/share/doc/vok")),
                testing::ExitedWithCode(0), "");
    EXPECT_EXIT(exit(resolved_matches("/inst/bin/vok", "/inst/share/doc/vok")),
                testing::ExitedWithCode(0), "");
    EXPECT_EXIT(exit(resolved_matches("/inst/vok/vok", "/inst/share/doc/vok")),
                testing::ExitedWithCode(0), "");
    // The directory "build" is none of the layouts above, so the prefix is empty and the path
    // lands directly below the root.
    EXPECT_EXIT(exit(resolved_matches("/elsewhere/build/vok", "/share/doc/vok")),
                testing::ExitedWithCode(0), "");
    // The exit code is a sum, 1 for a wrong prefix and 2 for a changed absolute path, so 3 means
    // both failed.
    EXPECT_EXIT(exit(resolved_matches("/inst/bin/vok", "/inst/share/doc/vok") +
                     (strcmp(exec_resolve_builtin_path("/abs/path"), "/abs/path") ? 2 : 0)),
                testing::ExitedWithCode(0), "");
}

TEST(ExecPathDeathTest, TheSearchPathPutsTheExecDirectoryAndTheProgramFirst)
{
    // The relative directory must come out absolute, or a child started in another directory would
    // search the wrong place.
    EXPECT_EXIT(
        {
            exec_note_program_dir("/inst/bin/vok");
            setenv(exec_search_path_variable, "/usr/bin", 1);
            unsetenv(exec_dir_variable);
            exec_set_dir("relative/tools");
            exec_setup_search_path();
            std::string value = getenv(exec_search_path_variable);
            char cwd[4096];
            std::string expected = std::string(getcwd(cwd, sizeof(cwd))) + "/relative/tools:" +
                                   "/inst/bin:/usr/bin";
            exit(value == expected ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
    // With no search path set, a default list follows the two directories; the first one comes
    // from the variable, as exec_set_dir is not called.
    EXPECT_EXIT(
        {
            exec_note_program_dir("/inst/bin/vok");
            unsetenv(exec_search_path_variable);
            setenv(exec_dir_variable, "/tools", 1);
            exec_setup_search_path();
            std::string value = getenv(exec_search_path_variable);
            exit(value == "/tools:/inst/bin:/usr/local/bin:/usr/bin:/bin" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Setting a name again replaces only that name's text: names that share a
// beginning, or differ in case where the platform tells case apart, keep
// theirs (the sanitizer run sees a text freed while in use, or one lost).
TEST(EnvVar, SettingAgainReplacesOnlyThatName)
{
    const char *names[] = {"VOK_TEST_AB", "VOK_TEST_A", "VOK_TEST_ABC", "VOK_TEST_ab"};
    // Round 0 creates the variables, rounds 1 and 2 replace them. The value holds a '=' itself, as
    // in VOK_TEST_A=VOK_TEST_A=2, so the name must end at the first one.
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
    // 0 here means no failure, not that the value was stored.
    EXPECT_EQ(env_set_var("VOK_TEST_VARIABLE", "new", 0), 0);
    EXPECT_STREQ(getenv("VOK_TEST_VARIABLE"), "");
    EXPECT_EQ(env_set_var("VOK_TEST_VARIABLE", "new", 1), 0);
    EXPECT_STREQ(getenv("VOK_TEST_VARIABLE"), "new");
    EXPECT_EQ(env_set_var(nullptr, "x", 1), -1);
    EXPECT_EQ(env_set_var("VOK_TEST_VARIABLE", nullptr, 1), -1);
}

} // namespace
