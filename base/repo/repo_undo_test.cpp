/*
 * Lets real processes end in different ways and looks at what the clean-ups leave on disk. The
 * notes are program-wide and the clean-ups run as a process ends, so the creation takes place in a
 * child. In the first three tests the parent lays out or names what must survive, and compares the
 * names afterwards; in the last the child itself looks, after a grandchild has exited.
 */
#include "base/repo/repo_undo.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <unistd.h>

#include "base/report/report.h"
#include "base/testing/child_process.h"
#include "base/testing/test_support.h"

namespace {

using test_support::child_result;
using test_support::run_in_child;
using test_support::scratch_dir;

namespace fs = std::filesystem;

void make_file(const std::string &path)
{
    test_support::write_file(path, "x");
}

// A run that makes a directory with files inside (only the directory is
// noted), a file next to it (noted) and a link (noted), beside a file that
// was there before.
void make_and_note(const scratch_dir &dir)
{
    repo_undo_begin();
    // Each path is noted before it is made, so an end between the two steps leaves nothing behind;
    // removing a noted path that does not exist yet does nothing.
    repo_undo_note(dir.at("made").c_str());
    fs::create_directories(dir.at("made/sub"));
    make_file(dir.at("made/sub/file"));
    repo_undo_note(dir.at("note").c_str());
    make_file(dir.at("note"));
    repo_undo_note(dir.at("link").c_str());
    // The link leads to a directory that was there before. A removal that followed it would delete
    // before-dir/kept, which the name comparison would show.
    fs::create_directory_symlink(dir.at("before-dir"), dir.at("link"));
}

void make_before(const scratch_dir &dir)
{
    make_file(dir.at("before"));
    fs::create_directory(dir.at("before-dir"));
    make_file(dir.at("before-dir/kept"));
}

std::set<std::string> names_in(const scratch_dir &dir)
{
    std::set<std::string> names;
    // The iterator does not descend into linked directories, so "link" counts as one name and
    // "link/kept" never appears.
    for (const auto &entry : fs::recursive_directory_iterator(dir.path))
        names.insert(entry.path().lexically_relative(dir.path).string());
    return names;
}

const std::set<std::string> before_only = {"before", "before-dir", "before-dir/kept"};

TEST(RepoUndoDeathTest, AnUnfinishedCreationIsTakenBackAtExitOrOnAFatalError)
{
    for (bool fatal : {false, true}) {
        scratch_dir dir;
        make_before(dir);
        EXPECT_EXIT(
            {
                make_and_note(dir);
                if (fatal)
                    fatal_exit("stopping half-way");
                exit(1);
            },
            testing::ExitedWithCode(fatal ? exit_fatal : 1), "");
        EXPECT_EQ(names_in(dir), before_only) << fatal;
    }
}

TEST(RepoUndoDeathTest, AFinishedCreationStays)
{
    scratch_dir dir;
    make_before(dir);
    EXPECT_EXIT(
        {
            make_and_note(dir);
            repo_undo_finish();
            // Nothing noted after the end is taken back either.
            repo_undo_note(dir.at("before").c_str());
            exit(1);
        },
        testing::ExitedWithCode(1), "");
    std::set<std::string> all = before_only;
    all.insert({"made", "made/sub", "made/sub/file", "note", "link"});
    EXPECT_EQ(names_in(dir), all);
    EXPECT_TRUE(fs::exists(dir.at("before")));
}

TEST(RepoUndoDeathTest, ASignalTakesBackWhatWasNoted)
{
    scratch_dir dir;
    make_before(dir);
    child_result r = run_in_child([&] {
        repo_undo_begin();
        // The signal handler removes noted paths singly and not whole trees, so the inner file is
        // noted too. Going newest first, "other" and "made/file" go before "made", which is empty
        // by then.
        for (const char *name : {"made", "made/file", "other"}) {
            repo_undo_note(dir.at(name).c_str());
            if (!strcmp(name, "made"))
                fs::create_directory(dir.at(name));
            else
                make_file(dir.at(name));
        }
        // The handler removes the paths, takes itself off and raises the signal again, so the
        // child must die of SIGTERM and never reach the return.
        raise(SIGTERM);
        return "lived on";
    });
    EXPECT_EQ(r.signal, SIGTERM) << r.output;
    EXPECT_EQ(names_in(dir), before_only);
}

TEST(RepoUndoDeathTest, AChildProcessLeavesItsParentsCreationAlone)
{
    // make_before is not called here, so the link that make_and_note creates has no target; it can
    // be made all the same.
    scratch_dir dir;
    child_result r = run_in_child([&] {
        make_and_note(dir);
        // The grandchild runs the clean-ups at exit, which are not its own.
        child_result grandchild = run_in_child([] { exit(0); });
        // The files are looked at while the child still runs: the creation is its own and
        // unfinished, so its own exit clean-up would be entitled to remove them.
        return "grandchild status " + std::to_string(grandchild.status) + "\nmade " +
               std::to_string(fs::exists(dir.at("made/sub/file"))) + "\nnoted " +
               std::to_string(fs::exists(dir.at("note"))) + "\n";
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "grandchild status 0\nmade 1\nnoted 1\n");
}

} // namespace
