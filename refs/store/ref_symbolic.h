// Symbolic references: a reference file that names another reference.
//
// A symbolic reference holds ref_symbolic_prefix, a space, the full name
// of its target and a newline; the head "HEAD" is normally one, naming the
// current branch. ref_write_symbolic replaces such a file all at once
// through its own exclusively created ".lock" sibling (which is not put on
// the program's list of held locks). Only "HEAD" and names in the top
// namespace that pass the name rules can be written, so the file written
// always lies below the repository directory and never replaces one of the
// repository's other files. Requires the repository's locations
// (base/locations/repo_locations.h), path buffers, the shared-repository permissions
// (base/files/path.h), refs/names/ref_names.h, the store and the logs (refs/store/ref_store.h,
// refs/log/ref_log.h) and the platform layer.
#pragma once

// The text a symbolic reference file begins with ("ref:").
extern const char ref_symbolic_prefix[];

// Makes name a symbolic reference to target. 0, or -1 after an error
// report: a name that is neither "HEAD" nor a valid name in the top
// namespace, a target that ref_name_is_storable refuses, a lock file that
// exists already (it is left alone) or cannot be made, or a failed write
// or rename (the lock file is then removed). With a message, and when the
// target resolves, a line from the old value to the target's value is
// appended to the log of name.
int ref_write_symbolic(const char *name, const char *target, const char *message);
