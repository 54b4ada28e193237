// Lock files: replacing a file all at once, one writer at a time.
//
// A writer locks a file by creating, exclusively, the sibling whose name is
// the file's name followed by ".lock"; it writes the new content there and
// then either renames the lock file over the file (commit) or removes it
// (roll back). A target that is a symbolic link stands for the file the link
// leads to: that file is locked and replaced, and the link stays. The lock
// file gets the permission bits of the file it replaces (then the
// shared-repository setting), so a private file stays private. Exclusion rests on the exclusive creation alone: a taker
// never waits. Every lock_record ever used stays on a program-wide list;
// the first lock taken registers a clean-up at exit and on the termination
// signals that removes the lock files this process still holds (never those
// of another process that inherited the list). A lock_record is allocated
// zeroed by its user and must live until the process ends; it may be reused
// once committed or rolled back. Requires the platform layer, base/files/io.h,
// base/report/report.h, base/files/path.h and base/files/signal_cleanup.h.
// (The staging index's lock is index/file/index_lock.h.)
#pragma once

#include "base/files/path.h"

struct lock_record {
    lock_record *next;        // link in the list of held locks
    int descriptor;           // the open lock file, -1 when closed
    int owner;                // id of the process that created the lock file
    unsigned char on_list;    // set once linked into the list
    char name[path_max_length + 1]; // "<target>.lock"; empty when not active
};

// Flag bits of the take operations.
constexpr int lock_die_on_error = 1; // a failure is fatal
constexpr int lock_no_follow = 2;    // lock and replace a symbolic link at the target itself

// The suffix of every lock file.
extern const char lock_suffix[];

// Creates the lock file of target. The descriptor, or -1 with errno set
// (EEXIST when the lock is held elsewhere, ENAMETOOLONG when the lock file's
// name would not fit, ELOOP for a chain of links that does not end).
int lock_take_file(lock_record *lock, const char *target, int flags);
// lock_take_file; a failure is fatal with lock_die_on_error.
int lock_take(lock_record *lock, const char *target, int flags);
// Takes the lock and copies the target's content, when it exists, into the
// lock file. With lock_die_on_error every failure is fatal; otherwise -1,
// and a failure after the lock file was made leaves the lock held with its
// descriptor closed: the caller rolls it back.
int lock_take_for_append(lock_record *lock, const char *target, int flags);
// Closes the lock file and renames it over the target. 0, or -1 with the
// lock still active and the target unchanged (or when the lock is not
// active, errno EINVAL).
int lock_commit(lock_record *lock);
// The same with the rename to destination instead of the target.
int lock_commit_to(lock_record *lock, const char *destination);
// Closes the lock file's descriptor; the lock stays active. The close
// result (0 when it was not open).
int lock_close_fd(lock_record *lock);
// Removes an active lock's file. 0, or the failed unlink's result.
int lock_rollback(lock_record *lock);

// Rolls the lock back when it goes out of scope unless it was committed by
// then (a committed or never-taken lock is inactive, and lock_rollback
// leaves an inactive lock alone); errno is kept for the caller. A fatal exit
// bypasses it; the clean-up at exit removes the lock file then.
struct lock_scope {
    lock_record &lock;
    explicit lock_scope(lock_record &l) : lock(l) {}
    lock_scope(const lock_scope &) = delete;
    lock_scope &operator=(const lock_scope &) = delete;
    ~lock_scope();
};

// The failure message for target and a system error code, naming target's
// absolute path; a longer explanation for EEXIST. New text.
char *lock_failure_text(const char *target, int error);
VOK_NORETURN void lock_fail_fatal(const char *target, int error);
// Reports the failure as an error; -1.
int lock_fail_error(const char *target, int error);

// The clean-ups: remove every lock file this process holds. The signal form
// then pops itself and raises the signal again.
void lock_remove_all_at_exit();
void lock_signal_cleanup(int signal);
