// Changing references: locks, value writes, deletion and renaming.
//
// A ref_guard locks one reference file through its ".lock" sibling
// (base/files/lock_file.h), checks the value the caller expects, writes the new
// id into the lock file, appends the reference-log lines (refs/log/ref_log.h)
// and commits the lock by renaming it over the file; the log lines are
// taken back when the commit does not happen. A symbolic reference is
// followed to the end of its chain unless ref_no_deref is given, in which
// case the symbolic file itself is locked and replaced. Deletion holds
// the packed-references file's lock from before the loose file goes until
// the packed file, as read under that lock, is rewritten without the
// reference (so that no packing run in between brings it back); the loose
// file waits in the reference's lock file until then, and comes back when
// the rewrite fails. Then the log goes. Renaming moves a reference and its log
// and puts both back when a step fails. Every name that is locked, created,
// renamed or removed must pass ref_name_is_storable first, so none reaches
// outside the repository directory. Lock collisions on a reference are
// fatal unless ref_lock_reported is given. Requires refs/store/ref_store.h,
// refs/log/ref_log.h, the object store (the new value must exist) and
// base/files/lock_file.h.
#pragma once

#include "base/text/hex.h"

struct lock_record;

// Flag bit of the take, remove and update operations: lock (or remove) a
// symbolic reference itself instead of the end of its chain.
constexpr int ref_no_deref = 1;
// Flag bit of the take and remove operations: a lock that cannot be taken
// is reported and the operation fails, instead of ending the program (for
// the steps of an operation that puts things back after a failure).
constexpr int ref_lock_reported = 2;
// With ref_lock_reported: a reference whose lock another process holds
// fails without a message, errno EEXIST (for callers that then skip it).
constexpr int ref_lock_busy_quiet = 4;

// Error policies of ref_update_or_report.
constexpr int ref_policy_report = 0; // error message, result 1
constexpr int ref_policy_fatal = 1;  // the message is fatal
constexpr int ref_policy_quiet = 2;  // result 1 without a message

struct ref_guard {
    char *ref_name;        // the name of the file locked
    char *requested_name;  // the name the caller passed
    lock_record *lock;     // never freed: the list of held locks keeps it
    content_id old_id;     // the value when taken; zero for a new reference
    int descriptor;        // the lock file, -1 once closed or committed
    int force;             // write even when the new value equals the old
};

// The guard of the last ref_update_or_report.
extern ref_guard *ref_last_guard;

// Called, when set, with the name about to be locked, after the reference
// has been resolved and before its lock is taken: lets a test make another
// writer act in between.
extern void (*ref_guard_before_lock)(const char *name);

// Locks the reference. Its value is read again once the lock is held; that
// value is the guard's old value, and expected (when given) must equal it;
// a zero expected id requires that the reference does not exist.
// *type_flags (when given) gets the resolution's ref_flag_ bits.
// The guard, or null after an error with errno kept (ENOTDIR when the
// name clashes with a packed reference, EINVAL for a name that is not
// storable).
ref_guard *ref_guard_take(const char *name, const content_id *expected, int flags,
                          unsigned *type_flags);
// ref_guard_take for a name that passes ref_check_name with 0, or is a
// storable one-level name.
ref_guard *ref_guard_take_checked(const char *name, const content_id *expected, int flags);
// Locks the top namespace prefix followed by name (a valid name below it),
// with the flags of ref_guard_take.
ref_guard *ref_guard_take_under_top(const char *name, const content_id *expected, int flags);
// Writes the id and the log lines and commits: 0 / -1. Always releases the
// guard. Writing the value the reference has already (not forced) changes
// nothing.
int ref_guard_write(ref_guard *guard, const content_id &new_id, const char *message);
// Commits the lock file as it stands: 0 / -1.
int ref_guard_commit(ref_guard *guard);
// Closes the lock file's descriptor without committing: 0 / -1.
int ref_guard_close(ref_guard *guard);
// Rolls the lock back when it is still held and frees the guard.
void ref_guard_release(ref_guard *guard);

// Takes, writes and commits in one go (policies above): 0 / 1.
int ref_update_or_report(const char *message, const char *name, const content_id &new_id,
                         const content_id *expected, int flags, int policy);

// Deletes the reference (with ref_no_deref a symbolic one itself): 0, or
// non-zero after an error.
int ref_remove(const char *name, const content_id *expected, int flags);
// Rewrites the packed-references file without name, deciding from the file
// as read under its lock: 0 / -1.
int ref_packed_drop(const char *name);
// Moves a reference and its log to a new name: 0; 1 when the new name is
// unavailable or a step failed and everything was put back; -1 when the
// old reference cannot be moved at all.
int ref_rename_with_log(const char *old_name, const char *new_name, const char *message);

// Removes the directory tree at path when it holds no files: 0 / -1.
int ref_remove_empty_dirs(const char *path);

// The temporary reference of a rename, and the temporary log path
// (relative to the repository directory).
extern const char ref_rename_temp_name[];
extern const char ref_rename_temp_log[];
