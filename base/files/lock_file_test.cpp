/*
 * Runs locks on real files: taken, written, then committed or rolled back, with the target, the
 * lock file beside it and the record's fields examined along the way. Records from new_record are
 * not freed, because taking a lock links its record into a list that the clean-ups walk when the
 * process ends. Fatal failures, exits and signals are tried in child processes; these inherit the
 * parent's list, and the owner id in a record tells whose lock it is. The last tests cover
 * permission bits and symbolic links.
 */
#include "base/files/lock_file.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "base/report/report.h"
#include "base/testing/child_process.h"
#include "base/testing/program_state.h"
#include "base/testing/test_support.h"

namespace {

namespace fs = std::filesystem;

using test_support::child_result;
using test_support::read_file;
using test_support::run_in_child;
using test_support::scratch_dir;
using test_support::write_file;

// Records must outlive the tests: the held-lock list keeps pointing at them.
lock_record *new_record()
{
    // Zeroed memory is a valid inactive record: an empty name, and on_list clear so that the first
    // take links it.
    return static_cast<lock_record *>(calloc(1, sizeof(lock_record)));
}

bool exists(const std::string &path)
{
    // symlink_status looks at the entry itself, so a link that leads nowhere still counts as
    // existing.
    return fs::exists(fs::symlink_status(path));
}

TEST(Lock, CommitRenamesTheLockFileOverTheTarget)
{
    scratch_dir dir;
    std::string target = dir.at("config");
    write_file(target, "old");
    lock_record *lock = new_record();
    int fd = lock_take(lock, target.c_str(), lock_die_on_error);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(lock->descriptor, fd);
    EXPECT_EQ(std::string(lock->name), target + ".lock");
    EXPECT_EQ(lock->owner, static_cast<int>(getpid()));
    ASSERT_EQ(write(fd, "new", 3), 3);
    EXPECT_EQ(read_file(target), "old");

    EXPECT_EQ(lock_commit(lock), 0);
    EXPECT_EQ(read_file(target), "new");
    EXPECT_FALSE(exists(target + ".lock"));
    EXPECT_STREQ(lock->name, "");
    EXPECT_EQ(lock->descriptor, -1);
    // Committing again has nothing to rename.
    EXPECT_EQ(lock_commit(lock), -1);
    EXPECT_EQ(errno, EINVAL);

    // The record can be used again, and a closed lock can still commit.
    fd = lock_take(lock, target.c_str(), 0);
    // on_list is still set, so this take does not link the record again; a second linking would
    // make the list loop.
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "third", 5), 5);
    EXPECT_EQ(lock_close_fd(lock), 0);
    EXPECT_EQ(lock->descriptor, -1);
    EXPECT_EQ(lock_close_fd(lock), 0);
    // With the descriptor already -1, the commit goes straight to the rename.
    EXPECT_EQ(lock_commit(lock), 0);
    EXPECT_EQ(read_file(target), "third");
}

TEST(Lock, RollbackLeavesNothingBehind)
{
    scratch_dir dir;
    std::string target = dir.at("index");
    write_file(target, "kept");
    lock_record *lock = new_record();
    int fd = lock_take(lock, target.c_str(), 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "dropped", 7), 7);
    EXPECT_EQ(lock_rollback(lock), 0);
    EXPECT_FALSE(exists(target + ".lock"));
    EXPECT_EQ(read_file(target), "kept");
    EXPECT_STREQ(lock->name, "");
    EXPECT_EQ(lock_rollback(lock), 0);
    // A fresh record is inactive: closing it touches no descriptor. (Never
    // taken, it joins no list and may go with the test.)
    lock_record fresh{};
    EXPECT_EQ(lock_close_fd(&fresh), 0);
    EXPECT_EQ(lock_rollback(&fresh), 0);
    EXPECT_NE(fcntl(0, F_GETFD), -1); // descriptor 0 is still open
}

TEST(Lock, AScopeRollsBackWhatWasNotCommitted)
{
    // How the scope is left: after a commit, without one, after a commit
    // that failed (the target is a directory), with the lock file already
    // gone, or with the lock never taken (another writer holds it).
    enum class ending { committed, abandoned, commit_failed, lock_file_gone, never_taken };
    struct scope_case {
        ending how;
        const char *target_after; // null: the target is the directory
    };
    const scope_case cases[] = {
        {ending::committed, "new"},
        {ending::abandoned, "old"},
        {ending::commit_failed, nullptr},
        {ending::lock_file_gone, "old"},
        {ending::never_taken, "old"},
    };
    for (const scope_case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.how));
        scratch_dir dir;
        std::string target = dir.at("file");
        // A rename cannot put a file over a directory, so this makes the commit fail after the
        // lock was taken and written.
        if (c.how == ending::commit_failed)
            ASSERT_TRUE(fs::create_directories(target + "/inside"));
        else
            write_file(target, "old");
        if (c.how == ending::never_taken)
            write_file(target + ".lock", "theirs");
        lock_record *lock = new_record();
        testing::internal::CaptureStderr();
        {
            // The guard can stand before the take because an inactive record is left alone. It has
            // to live inside this block, so that its destructor has run by the time of the checks
            // below.
            lock_scope rollback(*lock);
            int fd = lock_take(lock, target.c_str(), 0);
            // The take fails at the exclusive creation, before the name is stored, so the rollback
            // has no file to remove and the other writer's lock survives.
            if (c.how == ending::never_taken) {
                ASSERT_LT(fd, 0);
            } else {
                ASSERT_GE(fd, 0);
                ASSERT_EQ(write(fd, "new", 3), 3);
            }
            if (c.how == ending::committed || c.how == ending::commit_failed) {
                // A failed commit has closed the descriptor but keeps the name, which the rollback
                // needs to find the file.
                EXPECT_EQ(lock_commit(lock), c.how == ending::committed ? 0 : -1);
            }
            if (c.how == ending::lock_file_gone) {
                ASSERT_EQ(unlink(lock->name), 0);
            }
            // What the caller's caller may still read.
            errno = EXDEV;
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(errno, EXDEV);
        // Every ending arrives here with an empty name: a successful commit clears it, the
        // rollback clears it even when the unlink fails, and a failed take leaves it empty.
        EXPECT_STREQ(lock->name, "");
        if (c.how == ending::never_taken) {
            EXPECT_EQ(read_file(target + ".lock"), "theirs");
        } else {
            EXPECT_FALSE(exists(target + ".lock"));
        }
        if (c.target_after) {
            EXPECT_EQ(read_file(target), c.target_after);
        } else {
            EXPECT_TRUE(exists(target + "/inside"));
        }
    }
}

TEST(Lock, ASecondTakerFailsWithEexistAndLeavesTheLockAlone)
{
    scratch_dir dir;
    std::string target = dir.at("HEAD");
    lock_record *first = new_record();
    int fd = lock_take(first, target.c_str(), 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "mine", 4), 4);

    lock_record *second = new_record();
    // Cleared so that a leftover EEXIST cannot pass for the result of this take.
    errno = 0;
    EXPECT_EQ(lock_take(second, target.c_str(), 0), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_STREQ(second->name, "");
    EXPECT_EQ(read_file(target + ".lock"), "mine");
    EXPECT_EQ(lock_rollback(second), 0);
    EXPECT_TRUE(exists(target + ".lock"));

    // The child ends through the exit clean-up with the first record on its inherited list. That
    // record's owner is the parent, so its file is skipped and still holds its text afterwards.
    EXPECT_EXIT(lock_take(second, target.c_str(), lock_die_on_error),
                testing::ExitedWithCode(exit_fatal),
                "unable to create '" + target + ".lock': File exists.*\n.*no other vok");
    EXPECT_EQ(read_file(target + ".lock"), "mine");
    EXPECT_EQ(lock_rollback(first), 0);
}

TEST(Lock, FailureTextsNameTheAbsolutePath)
{
    scratch_dir dir;
    char *held;
    char *other;
    {
        test_support::scoped_current_dir in_dir(dir.path);
        unsetenv(path_logical_cwd_variable);
        held = lock_failure_text("sub/file", EEXIST);
        other = lock_failure_text("sub/file", ENOENT);
    }

    std::string lock_path = dir.at("sub/file.lock");
    EXPECT_EQ(std::string(other), "unable to create '" + lock_path + "': " + strerror(ENOENT));
    std::string long_text = held;
    // rfind with position 0 can match at the start alone, so this is a prefix test. The EEXIST
    // text goes on with advice, while the ENOENT text above is compared whole.
    EXPECT_EQ(long_text.rfind("unable to create '" + lock_path + "': " + strerror(EEXIST), 0),
              0u);
    EXPECT_NE(long_text.find("remove the file"), std::string::npos);
    free(held);
    free(other);

    testing::internal::CaptureStderr();
    EXPECT_EQ(lock_fail_error("/x/y", ENOENT), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("'/x/y.lock'"), std::string::npos);
}

TEST(Lock, ATargetTooLongForTheLockNameFailsWithEnametoolong)
{
    scratch_dir dir;
    // The lock's name field holds a whole path text: a target five
    // characters shorter fits. Its name stays below the system's limit on
    // one component.
    std::string sub = dir.at(std::string(100, 'd'));
    ASSERT_TRUE(fs::create_directory(sub));
    std::string fits = sub;
    // Each pass of the loop adds 200 characters, a separator and 199 letters, and the last
    // component takes what is left. With 650 left, the passes leave 450, 250 and then 50, and the
    // final name has 49 letters. The loop stops at 201 or less, so that name has at most 200
    // letters, or 205 with the suffix.
    size_t left = path_max_length - 5 - fits.size(); // separators included
    for (; left > 201; left -= 200) {
        fits += "/" + std::string(199, 'f');
        ASSERT_TRUE(fs::create_directory(fits));
    }
    fits += "/" + std::string(left - 1, 'f');
    ASSERT_EQ(fits.size(), path_max_length - 5);
    // One character more makes the length plus 5 equal to path_max_length + 1, the whole size of
    // the name field, with no room for the terminator. The check comes before the record is
    // changed, so the name stays empty from the rollback.
    std::string too_long = fits + "g";

    lock_record *lock = new_record();
    ASSERT_GE(lock_take(lock, fits.c_str(), 0), 0);
    EXPECT_EQ(lock_rollback(lock), 0);

    errno = 0;
    EXPECT_EQ(lock_take(lock, too_long.c_str(), 0), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_STREQ(lock->name, "");
    struct stat st;
    EXPECT_NE(lstat((too_long + ".lock").c_str(), &st), 0); // fs:: throws for a name this long
    // The message may be cut after the name, which is longer than a message.
    EXPECT_EXIT(lock_take(lock, too_long.c_str(), lock_die_on_error),
                testing::ExitedWithCode(exit_fatal), "unable to create '");
}

TEST(Lock, AFailedCommitKeepsTheLockForARollback)
{
    scratch_dir dir;
    std::string target = dir.at("refs");
    ASSERT_TRUE(fs::create_directories(target + "/inside"));
    lock_record *lock = new_record();
    ASSERT_GE(lock_take(lock, target.c_str(), 0), 0);
    EXPECT_EQ(lock_commit(lock), -1);
    EXPECT_EQ(std::string(lock->name), target + ".lock");
    EXPECT_TRUE(exists(target + "/inside"));
    EXPECT_EQ(lock_rollback(lock), 0);
    EXPECT_FALSE(exists(target + ".lock"));
}

TEST(Lock, TakeForAppendCopiesTheCurrentContent)
{
    scratch_dir dir;
    std::string existing = dir.at("log");
    write_file(existing, "line 1\n");
    lock_record *lock = new_record();
    int fd = lock_take_for_append(lock, existing.c_str(), lock_die_on_error);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "line 2\n", 7), 7);
    EXPECT_EQ(lock_commit(lock), 0);
    EXPECT_EQ(read_file(existing), "line 1\nline 2\n");

    std::string missing = dir.at("new");
    // No target means nothing to copy: ENOENT counts as success and the lock file starts empty, so
    // the commit creates an empty file.
    fd = lock_take_for_append(lock, missing.c_str(), 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(lock_close_fd(lock), 0);
    EXPECT_EQ(read_file(missing + ".lock"), "");
    EXPECT_EQ(lock_commit(lock), 0);
    EXPECT_TRUE(exists(missing));

    // A target that opens but cannot be read: the copy fails, the lock stays
    // held with its descriptor closed.
    std::string unreadable = dir.at("adir");
    // A directory can be opened for reading, but reading it fails, so this reaches the failure of
    // the copy rather than that of the open.
    ASSERT_TRUE(fs::create_directory(unreadable));
    testing::internal::CaptureStderr();
    EXPECT_EQ(lock_take_for_append(lock, unreadable.c_str(), 0), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(lock->descriptor, -1);
    EXPECT_TRUE(exists(unreadable + ".lock"));
    // With lock_die_on_error the same failure exits from inside the take. The child's clean-up
    // removes its own bdir.lock and leaves adir.lock, held by the parent, for the rollback below.
    EXPECT_EXIT(
        {
            lock_record *again = new_record();
            std::string other = dir.at("bdir");
            fs::create_directory(other);
            lock_take_for_append(again, other.c_str(), lock_die_on_error);
            exit(0);
        },
        testing::ExitedWithCode(exit_fatal), "");
    EXPECT_EQ(lock_rollback(lock), 0);
    EXPECT_FALSE(exists(unreadable + ".lock"));
    EXPECT_FALSE(exists(dir.at("bdir.lock")));
}

TEST(LockDeathTest, ALockHeldAtExitIsRemoved)
{
    scratch_dir dir;
    std::string target = dir.at("packed");
    // Two locks are held at once, so the clean-up has to go on past the first record it finds. The
    // next block reaches the same clean-up through fatal_exit.
    EXPECT_EXIT(
        {
            lock_take(new_record(), target.c_str(), lock_die_on_error);
            lock_take(new_record(), (target + "2").c_str(), lock_die_on_error);
            exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            lock_take(new_record(), target.c_str(), lock_die_on_error);
            fatal_exit("stopping here");
        },
        testing::ExitedWithCode(exit_fatal), "stopping here");
    EXPECT_TRUE(fs::is_empty(dir.path));
}

TEST(LockDeathTest, ALockHeldWhenASignalArrivesIsRemoved)
{
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        scratch_dir dir;
        std::string target = dir.at("config");
        write_file(target, "old");
        child_result r = run_in_child([&] {
            int fd = lock_take(new_record(), target.c_str(), 0);
            if (fd < 0 || write(fd, "new", 3) != 3)
                return "cannot write the lock";
            // The handler removes the lock file, pops itself and raises the signal again, so the
            // child still dies of that signal and the line after this is not reached.
            raise(signal_number);
            return "lived on";
        });
        EXPECT_EQ(r.signal, signal_number) << r.output;
        EXPECT_FALSE(exists(target + ".lock")) << signal_number;
        EXPECT_EQ(read_file(target), "old");
    }
}

TEST(LockDeathTest, AChildLeavesItsParentsLocksAlone)
{
    scratch_dir dir;
    std::string target = dir.at("config");
    lock_record *lock = new_record();
    int fd = lock_take(lock, target.c_str(), 0);
    ASSERT_GE(fd, 0);

    // The child has a copy of the list, where this lock is active but owned by the parent's
    // process id. The clean-up compares that with its own id and moves on.
    child_result r = run_in_child([] { exit(0); });
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(exists(target + ".lock"));

    r = run_in_child([] { raise(SIGTERM); });
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_TRUE(exists(target + ".lock"));

    // A lock the child takes itself is the child's to remove.
    std::string own = dir.at("own");
    // Both records are on this child's list, and the owner decides: its own lock goes, the
    // parent's stays.
    r = run_in_child([&] {
        lock_take(new_record(), own.c_str(), lock_die_on_error);
        exit(0);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(exists(own + ".lock"));
    EXPECT_TRUE(exists(target + ".lock"));

    EXPECT_EQ(lock_commit(lock), 0);
    EXPECT_TRUE(exists(target));
}

TEST(Lock, ALinkAtTheLockNameIsNeverFollowed)
{
    scratch_dir dir;
    std::string target = dir.at("HEAD");
    std::string elsewhere = dir.at("elsewhere");
    // The link leads nowhere, so an open that followed it would create the file elsewhere.
    // Exclusive creation refuses a name that is already a link, dangling or not, with EEXIST.
    ASSERT_EQ(symlink(elsewhere.c_str(), (target + ".lock").c_str()), 0);
    lock_record *lock = new_record();
    for (int flags : {0, lock_no_follow}) {
        errno = 0;
        EXPECT_EQ(lock_take(lock, target.c_str(), flags), -1);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_FALSE(exists(elsewhere));
    }
}

TEST(Lock, TheNewFileKeepsThePermissionBitsOfTheOneItReplaces)
{
    scratch_dir dir;
    // The mask matters to the row without an old file: 0666 less 022 is 0644. In the other rows
    // the lock file's mode is set afterwards from the target's bits.
    mode_t mask = umask(022);
    struct {
        const char *name;
        int mode; // -1: no file before
        int expected;
    } cases[] = {
        {"private", 0600, 0600},
        {"group", 0640, 0640},
        {"runnable", 0755, 0755},
        {"read-only", 0444, 0444},
        {"new", -1, 0644},
    };
    for (auto &c : cases) {
        std::string target = dir.at(c.name);
        if (c.mode >= 0) {
            write_file(target, "old");
            ASSERT_EQ(chmod(target.c_str(), static_cast<mode_t>(c.mode)), 0);
        }
        lock_record *lock = new_record();
        int fd = lock_take(lock, target.c_str(), 0);
        ASSERT_GE(fd, 0) << c.name;
        // In the 0444 row this still works, because permission is checked at open and the
        // descriptor was opened for writing before the mode changed.
        ASSERT_EQ(write(fd, "new", 3), 3);
        ASSERT_EQ(lock_commit(lock), 0) << c.name;
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(static_cast<int>(st.st_mode & 07777), c.expected) << c.name;
        EXPECT_EQ(read_file(target), "new") << c.name;
    }
    umask(mask);
}

TEST(Lock, ATargetThatIsALinkIsLockedAndReplacedAtTheFileItLeadsTo)
{
    scratch_dir dir;
    fs::create_directory(dir.at("sub"));
    write_file(dir.at("real"), "old");
    // The order of the rows matters: chain points to the link made by the first row, two hops from
    // real. A relative text is read from the link's own directory, so sub/up becomes sub/../real.
    // The last row's file does not exist before its commit.
    struct {
        const char *link;       // the target given, a link made in the directory
        const char *link_text;  // what it holds ("@" stands for the directory)
        const char *file;       // where the content ends up
    } cases[] = {
        {"relative", "real", "real"},
        {"sub/up", "../real", "real"},
        {"absolute", "@/real", "real"},
        {"chain", "relative", "real"},
        {"dangling", "sub/made", "sub/made"},
    };
    for (auto &c : cases) {
        std::string text = c.link_text;
        if (text[0] == '@')
            text = dir.path + text.substr(1);
        std::string link = dir.at(c.link);
        ASSERT_EQ(symlink(text.c_str(), link.c_str()), 0) << c.link;
        lock_record *lock = new_record();
        int fd = lock_take(lock, link.c_str(), 0);
        ASSERT_GE(fd, 0) << c.link;
        // The directories are compared in canonical form because the stored name may keep the dots
        // of sub/../real.
        EXPECT_EQ(fs::canonical(fs::path(lock->name).parent_path()),
                  fs::canonical(fs::path(dir.at(c.file)).parent_path()))
            << c.link;
        EXPECT_EQ(fs::path(lock->name).filename(), fs::path(c.file).filename().string() + ".lock");
        ASSERT_EQ(write(fd, c.link, strlen(c.link)), static_cast<ssize_t>(strlen(c.link)));
        ASSERT_EQ(lock_commit(lock), 0) << c.link;
        EXPECT_TRUE(fs::is_symlink(link)) << c.link;
        EXPECT_EQ(read_file(dir.at(c.file)), c.link);
    }
}

TEST(Lock, WithoutFollowingALinkAtTheTargetIsReplacedItself)
{
    scratch_dir dir;
    std::string target = dir.at("HEAD");
    write_file(dir.at("real"), "old");
    ASSERT_EQ(symlink("real", target.c_str()), 0);
    lock_record *lock = new_record();
    // The lock file is made beside HEAD as given, and the commit's rename replaces the entry at
    // that name, here the link, without touching real.
    int fd = lock_take(lock, target.c_str(), lock_no_follow);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(std::string(lock->name), target + ".lock");
    ASSERT_EQ(write(fd, "new", 3), 3);
    ASSERT_EQ(lock_commit(lock), 0);
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(read_file(target), "new");
    EXPECT_EQ(read_file(dir.at("real")), "old");
}

TEST(Lock, ALinkLoopIsRefusedWithEloop)
{
    scratch_dir dir;
    ASSERT_EQ(symlink("b", dir.at("a").c_str()), 0);
    ASSERT_EQ(symlink("a", dir.at("b").c_str()), 0);
    // Static: a record that joins the list must outlive the test, and one
    // whose take fails before it joins is freed by no one.
    static lock_record lock_storage;
    lock_record *lock = &lock_storage;
    errno = 0;
    // Following a gives b, then a again. Hops 0 to 31 are followed, and hop 32 finds another link
    // and stops with ELOOP, before the record joins the list or a file is made.
    EXPECT_EQ(lock_take(lock, dir.at("a").c_str(), 0), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(exists(dir.at("a.lock")));
    EXPECT_FALSE(exists(dir.at("b.lock")));
}

} // namespace
