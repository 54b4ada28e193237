/*
 * Runs small shell scripts as hooks and checks the result, the messages and what the script
 * received. Each case builds a repository in a scratch directory, then calls proc_run_hook in a
 * child process that hands back the returned number as text. So r.output is the hook's result,
 * r.status tells how the child itself ended, and r.errors holds warnings together with the hook's
 * own output.
 */
#include "base/process/hooks.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "base/files/path.h"
#include "base/locations/repo_locations.h"
#include "base/repo/discovery_test_support.h"

namespace {

using namespace discovery_test;

void write_hook(const std::string &path, const std::string &script, int mode)
{
    write_file(path, "#!/bin/sh\n" + script);
    chmod(path.c_str(), static_cast<mode_t>(mode));
}

// The hook runs in a child process whose repository is repo.
child_result run_hook_in(const scratch_dir &dir, const std::string &repo,
                         const std::function<int()> &call)
{
    return run_in_child(dir.path, [&] {
        repo_set_dir(repo.c_str());
        return std::to_string(call());
    });
}

TEST(Hook, MissingFailingAndNotExecutableHooks)
{
    scratch_dir dir;
    std::string repo = dir.at("repo");
    make_repo_dir(repo);
    write_hook(repo + "/hooks/fails", "exit 3\n", 0755);
    // If this script ran, it would give 3 and print "ran"; the expected 0 and lone warning show
    // that it did not.
    write_hook(repo + "/hooks/unrunnable", "echo ran >&2; exit 3\n", 0644);
    struct {
        const char *name;
        const char *result;
        std::string errors;
    } cases[] = {
        {"missing", "0", ""},
        {"fails", "3", ""},
        {"unrunnable", "0",
         "warning: the hook '" + repo + "/hooks/unrunnable' was skipped: it is not executable\n"},
    };
    for (auto &c : cases) {
        child_result r = run_hook_in(dir, repo, [&] { return proc_run_hook(nullptr, c.name, nullptr); });
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.output, c.result) << c.name;
        EXPECT_EQ(r.errors, c.errors) << c.name;
    }
}

TEST(Hook, ArgumentsNullInputOutputOnStandardErrorAndTheWholeIndexPath)
{
    scratch_dir dir;
    std::string repo = dir.at("repo");
    make_repo_dir(repo);
    // cat copies standard input, so any input would show up between the two echoed lines.
    write_hook(repo + "/hooks/show",
               "echo \"args: $*\"; cat; echo \"index: $VOK_INDEX_FILE\"\n", 0755);
    // Long enough that the variable's name and the path together pass 259
    // bytes, short enough to be a valid path.
    std::string index = "/" + std::string(250, 'i');
    child_result r = run_hook_in(dir, repo, [&] {
        return proc_run_hook(index.c_str(), "show", "one", "two words", nullptr);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "0");
    // With VOK_INDEX_FILE= in front, the 251-byte path makes an entry of 15 + 251 = 266 bytes,
    // which must arrive uncut.
    EXPECT_EQ(r.errors, "args: one two words\nindex: " + index + "\n");
}

TEST(Hook, AnIndexPathTooLongForAPathIsFatal)
{
    scratch_dir dir;
    std::string repo = dir.at("repo");
    make_repo_dir(repo);
    write_hook(repo + "/hooks/show", "echo \"index: $VOK_INDEX_FILE\"\n", 0755);
    // With the slash this is path_max_length + 1 bytes, the shortest length that proc_run_hook
    // refuses.
    std::string index = "/" + std::string(path_max_length, 'i');
    child_result r = run_hook_in(dir, repo, [&] { return proc_run_hook(index.c_str(), "show", nullptr); });
    // 128 is the child's own status: fatal_exit ended it before proc_run_hook could return.
    EXPECT_EQ(r.status, 128);
    // A message this long may be cut: its start says what happened.
    std::string said = "fatal: the index path for the hook 'show' is too long: /iii";
    EXPECT_EQ(r.errors.compare(0, said.size(), said), 0) << r.errors;
}

} // namespace
