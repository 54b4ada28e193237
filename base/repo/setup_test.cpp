// Repository set-up below discovery: the shared setting, the format
// handler, command-line paths and the serving side's entry.
#include "base/repo/setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/config/settings.h"
#include "base/files/path.h"
#include "base/locations/repo_locations.h"
#include "base/repo/discovery_test_support.h"
#include "base/report/memory.h"

namespace {

using namespace discovery_test;

TEST(Setup, SharedSettingValues)
{
    struct {
        const char *value;
        int mode;
    } cases[] = {
        {nullptr, 0660}, {"umask", 0},      {"group", 0660}, {"all", 0664},
        {"world", 0664}, {"everybody", 0664}, {"true", 0660}, {"false", 0},
        {"0", 0},        {"1", 0660},       {"2", 0664},     {"0640", -0640},
        {"0600", -0600}, {"0664", -0664},   {"0777", -0666}, {"02660", -0660},
    };
    for (const auto &c : cases)
        EXPECT_EQ(repo_parse_shared_setting("core.sharedrepository", c.value), c.mode)
            << (c.value ? c.value : "(none)");
}

TEST(Setup, SharedSettingsThatAreNoModeAreFatal)
{
    // 0460 lacks the owner's write bit; 3 is no known number.
    for (const char *value : {"0460", "3", "0044", "7777777", "maybe"})
        EXPECT_EXIT(repo_parse_shared_setting("core.sharedrepository", value),
                    testing::ExitedWithCode(128), "core.sharedrepository")
            << value;
}

TEST(Setup, FormatHandlerKeys)
{
    scratch_dir home;
    child_result result = run_in_child(home.path, [] {
        bare_repo_setting = -1;
        inside_work_tree_state = 1;
        std::string text;
        repo_format_handler("core.repositoryformatversion", "3", nullptr);
        repo_format_handler("core.sharedrepository", "group", nullptr);
        repo_format_handler("core.unrelated", "x", nullptr);
        auto bare_and_state = [] {
            return " " + std::to_string(bare_repo_setting) + "," +
                   std::to_string(inside_work_tree_state);
        };
        text += std::to_string(repo_format_ver) + " " + std::to_string(shared_repo_mode);
        repo_format_handler("core.bare", "false", nullptr);
        text += bare_and_state();
        repo_format_handler("core.bare", "true", nullptr);
        text += bare_and_state();
        inside_work_tree_state = 1;
        repo_format_handler("core.worktree", "../tree", nullptr);
        text += " " + text_or_null(work_tree_path) + "," + std::to_string(inside_work_tree_state);
        text += " " + std::to_string(repo_format_handler("core.worktree", nullptr, nullptr));
        text += " " + text_or_null(work_tree_path);
        return text;
    });
    EXPECT_EQ(result.output, "3 432 0,1 1,-1 ../tree,-1 -1 ../tree");
    EXPECT_NE(result.errors.find("core.worktree"), std::string::npos) << result.errors;
}

TEST(Setup, PathsExist)
{
    scratch_dir dir;
    write_file(dir.at("sub/file"), "x");
    std::string prefix = dir.path + "/";
    EXPECT_EQ(repo_path_exists(prefix.c_str(), "sub/file"), 1);
    EXPECT_EQ(repo_path_exists(nullptr, dir.at("sub").c_str()), 1);
    EXPECT_EQ(repo_path_exists(prefix.c_str(), "sub/missing"), 0);
    // A file where a directory should be.
    EXPECT_EQ(repo_path_exists(prefix.c_str(), "sub/file/x"), 0);
}

// Runs body in a child that has found the work tree at root/wt from
// root/wt/a.
child_result in_work_tree(const scratch_dir &root, const std::function<std::string()> &body)
{
    return run_in_child(root.path, [&] {
        bare_repo_setting = -1;
        inside_work_tree_state = -1;
        inside_repo_dir_state = -1;
        if (chdir(root.at("wt/a").c_str()))
            return std::string("cannot enter");
        const char *prefix = repo_discover_strict();
        if (!prefix || strcmp(prefix, "a/"))
            return "unexpected prefix " + text_or_null(prefix);
        return body();
    });
}

TEST(Setup, JoiningCommandLinePaths)
{
    scratch_dir root;
    make_work_tree(root.at("wt"));
    fs::create_directories(root.at("wt/a"));
    struct {
        const char *prefix;
        std::string path;
        const char *expected; // null: fatal
    } cases[] = {
        {"a/", "x", "a/x"},
        {"a/", "b/../c/./d", "a/c/d"},
        {"a/", "../x", "x"},
        {"a/", "..", ""},
        {"a/", "../..", nullptr},
        {nullptr, "x//y/", "x/y/"},
        {nullptr, "..", nullptr},
        {"a/", root.at("wt/q/r"), "q/r"},
        {"a/", root.at("wt/q/../r"), "r"},
        {"a/", root.at("wt"), ""},
        {"a/", root.at("wt/"), ""},
        {"a/", root.at("wt2/x"), nullptr},
        {"a/", root.at("w"), nullptr},
        {"a/", root.path, nullptr},
        {"a/", "/", nullptr},
    };
    for (const auto &c : cases) {
        child_result result = in_work_tree(root, [&] {
            char *joined =
                repo_join_prefix_strict(c.prefix, c.prefix ? strlen(c.prefix) : 0, c.path.c_str());
            return std::string(joined);
        });
        if (c.expected) {
            EXPECT_EQ(result.status, 0) << c.path << "\n" << result.errors;
            EXPECT_EQ(result.output, c.expected) << c.path;
        } else {
            EXPECT_EQ(result.status, 128) << c.path << " gave " << result.output;
            EXPECT_EQ(result.errors, "fatal: '" + c.path + "' is outside repository\n");
        }
    }
}

TEST(Setup, PrefixingArgumentVectors)
{
    scratch_dir root;
    make_work_tree(root.at("wt"));
    fs::create_directories(root.at("wt/a"));
    child_result result = in_work_tree(root, [&] {
        std::string text;
        const char **none = repo_prefix_args(nullptr, nullptr);
        text += none ? "set" : "null";
        const char *empty[] = {nullptr};
        const char **only = repo_prefix_args("a/", empty);
        text += std::string(" ") + only[0] + (only[1] ? " more" : "");
        const char *words[] = {"x", "../y", nullptr, nullptr};
        std::string absolute = root.at("wt/z");
        words[2] = absolute.c_str();
        const char **joined = repo_prefix_args("a/", words);
        text += joined == words ? " same" : " other";
        for (const char **at = joined; *at; at++)
            text += std::string(" ") + *at;
        return text;
    });
    EXPECT_EQ(result.output, "null a/ same a/x y z") << result.errors;
}

TEST(Setup, ArgumentsThatNameFiles)
{
    scratch_dir root;
    make_work_tree(root.at("wt"));
    write_file(root.at("wt/a/file"), "x");
    write_file(root.at("wt/a/-dash"), "x");
    struct {
        const char *argument;
        bool is_path; // repo_check_is_path
        const char *is_path_error;
        const char *not_path_error; // repo_check_not_path; null: silent
    } cases[] = {
        {"file", true, nullptr, "ambiguous argument 'file': both revision and filename"},
        {"-dash", true, nullptr, nullptr},
        {"missing", false, "ambiguous argument 'missing': unknown revision or path", nullptr},
        {"-x", false, "bad flag '-x' used after filename", nullptr},
    };
    for (const auto &c : cases) {
        child_result is_path = in_work_tree(root, [&] {
            return std::to_string(repo_check_is_path("a/", c.argument));
        });
        if (c.is_path) {
            EXPECT_EQ(is_path.output, "1") << c.argument << is_path.errors;
        } else {
            EXPECT_EQ(is_path.status, 128) << c.argument;
            EXPECT_NE(is_path.errors.find(c.is_path_error), std::string::npos) << is_path.errors;
        }
        child_result not_path = in_work_tree(root, [&] {
            repo_check_not_path("a/", c.argument);
            return std::string("silent");
        });
        if (c.not_path_error) {
            EXPECT_EQ(not_path.status, 128) << c.argument;
            EXPECT_NE(not_path.errors.find(c.not_path_error), std::string::npos)
                << not_path.errors;
        } else {
            EXPECT_EQ(not_path.output, "silent") << c.argument << not_path.errors;
        }
    }
    // Inside the repository directory names are not taken for files.
    child_result inside = run_in_child(root.path, [&] {
        if (chdir(root.at("wt/.vok").c_str()))
            return std::string("cannot enter");
        repo_discover_strict();
        repo_check_not_path(nullptr, "HEAD");
        return std::string("silent");
    });
    EXPECT_EQ(inside.output, "silent") << inside.errors;
}

TEST(Setup, EnteringARepositoryThatAClientNames)
{
    scratch_dir root;
    make_work_tree(root.at("wt"));
    make_repo_dir(root.at("bare.vok"));
    make_repo_dir(root.at("nested.vok/.vok"));
    make_repo_dir(root.at("future.vok"), 1);
    fs::create_directories(root.at("empty.vok/objects"));
    struct {
        std::string path;
        int strict;
        std::string expected_used; // empty: null
        std::string expected_cwd;
    } cases[] = {
        {root.at("wt"), 0, root.at("wt/.vok"), root.at("wt/.vok")},
        {root.at("wt///"), 0, root.at("wt/.vok"), root.at("wt/.vok")},
        {root.at("bare"), 0, root.at("bare.vok"), root.at("bare.vok")},
        {root.at("bare.vok"), 0, root.at("bare.vok"), root.at("bare.vok")},
        {root.at("nested"), 0, root.at("nested.vok/.vok"), root.at("nested.vok/.vok")},
        {"~/wt", 0, "~/wt/.vok", root.at("wt/.vok")},
        {root.at("bare.vok"), 1, root.at("bare.vok"), root.at("bare.vok")},
        {root.at("bare"), 1, "", ""},
        {root.at("wt"), 1, "", ""},
        {root.at("missing"), 0, "", ""},
        {root.at("empty"), 0, "", ""},
        {"~nobody-here/wt", 0, "", ""},
        {"/" + std::string(249, 'l'), 0, "", ""},
        {"/" + std::string(258, 'l'), 0, "", ""},
    };
    for (const auto &c : cases) {
        child_result result = run_in_child(root.path, [&] {
            const char *used = repo_enter_path(c.path.c_str(), c.strict);
            if (!used)
                return std::string("null");
            return std::string(used) + " " + current_dir() + " " + repo_dir_path();
        });
        std::string expected = c.expected_used.empty()
                                   ? "null"
                                   : c.expected_used + " " + c.expected_cwd + " .";
        EXPECT_EQ(result.output, expected) << c.path << " strict " << c.strict << "\n"
                                           << result.errors;
    }
    child_result future = run_in_child(root.path, [&] {
        repo_enter_path(root.at("future").c_str(), 0);
        return std::string("entered");
    });
    EXPECT_EQ(future.status, 128);
    EXPECT_EQ(future.errors, "fatal: expected repository format version 0, found 1\n");
}

TEST(Setup, AssigningTheWorkTreeAfterTheConfigurationIsFatal)
{
    scratch_dir root;
    child_result early = run_in_child(root.path, [&] {
        bare_repo_setting = -1;
        repo_assign_work_tree(root.path.c_str());
        return text_or_null(repo_work_tree_path()) + " " + std::to_string(bare_repo_setting) +
               " " + std::to_string(repo_is_bare_mode());
    });
    EXPECT_EQ(early.output, root.path + " 0 0") << early.errors;
    child_result late = run_in_child(root.path, [&] {
        bare_repo_setting = 0;
        repo_assign_work_tree(root.path.c_str());
        return std::string("assigned");
    });
    EXPECT_EQ(late.status, 128);
}

} // namespace
