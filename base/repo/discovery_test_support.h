// Test support for repository set-up: scratch directories with hand-made
// repositories, and a way to run set-up code in a child process, since
// discovery decides program-wide state once per run and changes the
// current directory. Native (POSIX) tests only.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "base/config/config.h"
#include "base/repo/replace_setting.h"
#include "base/repo/setup.h"
#include "base/testing/test_support.h"

namespace discovery_test {

using test_support::read_all;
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

struct child_result {
    int status;         // exit status, or -1 when the child did not exit
    std::string output; // what the body returned
    std::string errors; // what it wrote on standard error
};

// Runs body in a child process with the environment variables of set-up
// cleared, the configuration limited to the repository's own file, and
// home at home. The child ends with status 0 after body returns, or with
// whatever status a fatal error gives.
inline child_result run_in_child(const std::string &home, const std::function<std::string()> &body)
{
    int output_pipe[2];
    int error_pipe[2];
    if (pipe(output_pipe) || pipe(error_pipe))
        return {-1, "", "pipe failed"};
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        close(output_pipe[0]);
        close(error_pipe[0]);
        dup2(error_pipe[1], 2);
        for (const char *name : {repo_dir_variable, work_tree_variable, object_dir_variable,
                                 index_file_variable, graft_file_variable, ceiling_dirs_variable,
                                 across_fs_variable, cfg_parameters_variable, replace_off_variable,
                                 "VOK_CONFIG", "PWD"})
            unsetenv(name);
        setenv(cfg_no_system_variable, "1", 1);
        explicit_config_path = nullptr;
        // As in a new process, the locations follow the environment.
        repo_load_locations();
        setenv("HOME", home.c_str(), 1);
        std::string text = body();
        if (write(output_pipe[1], text.data(), text.size()) < 0)
            _exit(1);
        fflush(stderr);
        _exit(0);
    }
    close(output_pipe[1]);
    close(error_pipe[1]);
    child_result result;
    result.output = read_all(output_pipe[0]);
    result.errors = read_all(error_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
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
