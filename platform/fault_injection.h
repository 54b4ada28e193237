// Injected failures of the platform's file calls.
//
// Tests use this to make the n-th call of one kind (an open, a write, a
// sync, ...) fail with an error number of their choice, and to count the
// calls of every kind that a piece of code makes, so that a writer can be
// run once to learn how many calls it makes and then once per call with
// that call failing. A failed call does nothing and returns the platform's
// failure result with errno set, except a close, which releases the
// descriptor as a failing close does, and a short write, which transfers
// part of its bytes before the next write fails. The seam sits inside the
// platform layer's own calls on every host: the rest of the program calls
// the platform as it always does and cannot tell. While nothing is armed
// each call pays one test of a flag. Test code only arms it; nothing is
// thread-safe. Requires nothing but the C library.
#pragma once

#include <cstddef>

// The kinds of call that can be counted and failed.
enum fault_kind : int {
    fault_open,     // win_open_path, win_open_stream, win_make_temp_file
    fault_write,    // win_write_capped
    fault_sync,     // compat_sync_descriptor
    fault_rename,   // win_rename_path
    fault_link,     // win_make_hard_link
    fault_make_dir, // win_make_dir
    fault_remove,   // win_remove_file, win_remove_dir
    fault_close,    // compat_close_descriptor
    fault_kind_count
};

// Short names of the kinds ("open", "write", ...), by kind.
extern const char *const fault_kind_names[fault_kind_count];

// What to fail: the nth call (counted from 1) of kind fails with error.
// With short_write (writes only) that call instead transfers the first half
// of its bytes and returns the shorter count, and the write after it fails.
struct fault_rule {
    fault_kind kind;
    int nth;
    int error;
    bool short_write;
};

// Clears the counts and starts counting every kind; the rule's call fails
// when it comes. A rule with nth 0 only counts.
void fault_arm(const fault_rule &rule);
// Stops counting and failing; the counts and the failed path stay readable.
void fault_disarm();
// Calls of the kind since the last fault_arm.
int fault_call_count(fault_kind kind);
// Whether the armed failure has happened.
bool fault_has_fired();
// The path named by the failed call (the new name of a rename or link; ""
// for a call on a descriptor, or before anything failed).
const char *fault_failed_path();

// ---------------------------------------------------------------------------
// For the platform layer's calls.

// True while counting or failing; tested before anything else.
extern bool fault_seam_armed;
// Counts a call of the kind on path (null for a descriptor). True when it
// must fail: errno is set then. For a write, *count (when given) may be
// lowered to make the call a short one, which then goes ahead.
bool fault_seam_fails(fault_kind kind, const char *path, size_t *count = nullptr);
