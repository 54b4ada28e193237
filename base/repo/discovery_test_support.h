// Test support for repository set-up: scratch directories with hand-made
// repositories, and a way to run set-up code in a child process, since
// discovery decides program-wide state once per run and changes the
// current directory. Native (POSIX) tests only; requires GoogleTest, the
// configuration, the repository set-up and the test support.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>

#include "base/config/config.h"
#include "base/locations/replace_setting.h"
#include "base/locations/repo_locations.h"
#include "base/repo/setup.h"
#include "base/testing/child_process.h"
#include "base/testing/test_support.h"

namespace discovery_test {

using test_support::child_result;
using test_support::read_file;
using test_support::scratch_dir;
using test_support::write_file;

namespace fs = std::filesystem;

// The repository layout inside directory: objects, refs, HEAD and a
// configuration file with the given format version and extra lines.
inline void make_repo_dir(const std::string &directory, int version = 0,
                          const std::string &extra_config = "")
{
    fs::create_directories(directory + "/objects");
    fs::create_directories(directory + "/refs");
    write_file(directory + "/HEAD", "ref: refs/heads/master\n");
    write_file(directory + "/config", "[core]\n\trepositoryformatversion = " +
                                          std::to_string(version) + "\n" + extra_config);
}

// A work tree at directory with its repository in ".vok".
inline void make_work_tree(const std::string &directory, int version = 0,
                           const std::string &extra_config = "")
{
    make_repo_dir(directory + "/.vok", version, extra_config);
}

// Runs body in a child process (base/testing/child_process.h) with the
// environment variables of set-up cleared, the configuration limited to
// the repository's own file, and home at home; the locations are computed
// afresh, as in a new process.
inline child_result run_in_child(const std::string &home, const std::function<std::string()> &body)
{
    return test_support::run_in_child([&] {
        for (const char *name : {repo_dir_variable, work_tree_variable, object_dir_variable,
                                 index_file_variable, graft_file_variable, ceiling_dirs_variable,
                                 across_fs_variable, cfg_parameters_variable, replace_off_variable,
                                 "VOK_CONFIG", "PWD"})
            unsetenv(name);
        setenv(cfg_no_system_variable, "1", 1);
        explicit_config_path = nullptr;
        repo_load_locations();
        setenv("HOME", home.c_str(), 1);
        return body();
    });
}

inline std::string text_or_null(const char *text)
{
    return text ? text : "(null)";
}

inline std::string current_dir()
{
    char buffer[4096];
    return getcwd(buffer, sizeof(buffer)) ? buffer : "(unknown)";
}

} // namespace discovery_test
