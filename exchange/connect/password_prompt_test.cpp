#include "exchange/connect/password_prompt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/config/settings.h"
#include "base/config/settings_test_support.h"
#include "base/testing/child_process.h"
#include "base/testing/file_text.h"
#include "base/testing/scoped_env.h"
#include "base/testing/scratch_dir.h"
#include "platform/platform.h"

using test_support::run_in_child;
using test_support::scoped_env;
using test_support::scratch_dir;

namespace {

// A program that records its arguments and answers with its own name on
// the first line and more lines after it.
std::string make_asker(const scratch_dir &dir, const std::string &name, const char *ending)
{
    std::string path = dir.at(name);
    test_support::write_file(path, "#!/bin/sh\n"
                                   "printf '%s|' \"$#\" \"$@\" > \"$0.args\"\n"
                                   "printf 'from-" +
                                       name + std::string(ending) + "second line\\n'\n");
    chmod(path.c_str(), 0755);
    return path;
}

} // namespace

TEST(ConnPassword, TheFirstNamedProgramAnswersWithItsFirstLine)
{
    scratch_dir dir;
    std::string env_asker = make_asker(dir, "env-asker", "\\n");
    std::string cfg_asker = make_asker(dir, "cfg asker", "\\r\\n");
    std::string last_asker = make_asker(dir, "last-asker", "\\r");
    struct {
        bool env, cfg, last;
        const char *expected;
    } cases[] = {
        {true, true, true, "env-asker"},
        {false, true, true, "cfg asker"},
        {false, false, true, "last-asker"},
        {true, false, true, "env-asker"},
    };
    const char *prompt = "Password for 'vok://peer.example/x y': ";
    for (const auto &c : cases) {
        scoped_env first(conn_askpass_variable, c.env ? env_asker.c_str() : nullptr);
        setting_text_scope setting(&connect_proxy_cfg, c.cfg ? cfg_asker.c_str() : nullptr);
        scoped_env last(conn_askpass_fallback_variable, c.last ? last_asker.c_str() : nullptr);
        char *answer = conn_prompt_password(prompt);
        EXPECT_EQ(std::string(answer), std::string("from-") + c.expected);
        free(answer);
        std::string args = dir.at(c.expected) + ".args";
        EXPECT_EQ(test_support::read_file(args), std::string("1|") + prompt + "|");
        unlink(args.c_str());
    }
}

TEST(ConnPassword, AProgramThatFailsOrCannotRunIsFatal)
{
    scratch_dir dir;
    std::string failing = dir.at("failing");
    test_support::write_file(failing, "#!/bin/sh\necho half-typed\nexit 3\n");
    chmod(failing.c_str(), 0755);
    for (const std::string &program : {failing, dir.at("missing")}) {
        auto result = run_in_child([&] {
            setenv(conn_askpass_variable, program.c_str(), 1);
            char *answer = conn_prompt_password("Password: ");
            return std::string("answered ") + answer;
        });
        EXPECT_EQ(result.status, 128) << program;
        EXPECT_NE(result.errors.find(program), std::string::npos) << result.errors;
        EXPECT_EQ(result.output.find("half-typed"), std::string::npos);
        EXPECT_EQ(result.errors.find("half-typed"), std::string::npos);
    }
}

TEST(ConnPassword, WithoutProgramOrTerminalItFailsAtOnce)
{
    auto result = run_in_child([] {
        // A new session has no controlling terminal; a hang would end by
        // the alarm instead of the fatal error.
        setsid();
        alarm(10);
        unsetenv(conn_askpass_variable);
        unsetenv(conn_askpass_fallback_variable);
        settings_set_text(&connect_proxy_cfg, nullptr);
        char *answer = conn_prompt_password("Password: ");
        return std::string("answered ") + answer;
    });
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 128);
    EXPECT_NE(result.errors.find("no terminal"), std::string::npos) << result.errors;
}
