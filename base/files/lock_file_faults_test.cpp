// Replacing a file through its lock with each file call failing in turn:
// the file is replaced whole or left as it was, and no lock file stays.
#include "base/files/lock_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/files/io.h"
#include "base/testing/fault_loop.h"
#include "base/testing/test_support.h"

namespace {

// Takes the lock (the given take routine and flags), writes text and
// commits, rolling back after any failure (a failed take may leave the
// lock held), as every user of locks does.
int replace_through_lock(const std::string &target, const std::string &text, bool append,
                         int flags)
{
    // Records must outlive their use: the held-lock list keeps them.
    auto *lock = static_cast<lock_record *>(calloc(1, sizeof(lock_record)));
    int fd = append ? lock_take_for_append(lock, target.c_str(), flags)
                    : lock_take(lock, target.c_str(), flags);
    if (fd < 0 || io_write_full(fd, text.data(), text.size()) < 0 || lock_commit(lock)) {
        lock_rollback(lock);
        return -1;
    }
    return 0;
}

TEST(LockFaults, TargetIsReplacedWholeOrLeftAlone)
{
    struct row {
        const char *name;
        const char *old_content; // null: no target yet
        bool append;
        int flags;
    };
    const row rows[] = {
        {"replacing a file", "old content\n", false, 0},
        {"creating a file", nullptr, false, 0},
        {"appending to a copy", "first line\n", true, 0},
        {"appending where nothing was", nullptr, true, 0},
        {"failures fatal", "old content\n", false, lock_die_on_error},
        {"appending, failures fatal", "first line\n", true, lock_die_on_error},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        test_support::scratch_dir dir;
        std::string target = dir.at("settings");
        fault_loop::writer_case c;
        c.root = dir.path;
        c.prepare = [&] {
            if (r.old_content)
                test_support::write_file(target, r.old_content);
        };
        c.write = [&] {
            return replace_through_lock(target, std::string(8000, 'n') + "\n", r.append, r.flags);
        };
        fault_loop::check_all_faults(c);
    }
}

} // namespace
