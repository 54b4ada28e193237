// Putting chosen changes in place: a patch text applied through the apply
// machinery of diff/apply/ to the staging index, to the work tree, or to
// both, as it is or in reverse.
//
// The index is read and written under its lock. With both targets the work
// tree is the one that must take the patch; the index takes it too when it
// fits there, and is left as it is when it does not (an index whose copy of
// the file differs from the work tree's may not hold what the patch
// changes). Both are checked before either is written, and what does not
// fit changes nothing; the apply machinery names the places that failed on
// standard error. Requires diff/apply/, the staging index and
// base/files/lock_file.h.
#pragma once

#include <string>

// Targets.
constexpr unsigned chosen_to_index = 1;
constexpr unsigned chosen_to_worktree = 2;

// The targets written (with check_only: that would be written), or -1 when
// the patch does not fit where it must.
int chosen_apply(const std::string &patch, unsigned targets, bool reverse, bool check_only);
