// Writing one staged entry into the working tree.
//
// The entry's blob is read from the object store, converted to working-tree
// form (index/convert), and written as a regular file, as a symbolic link
// (or, where links are not made, as a file holding the target text), or as
// an empty directory for a nested repository link; or it is written to a
// new temporary file in the current directory whose name goes back to the
// caller. A file that stands in the way is replaced only when forced, and
// never through a symbolic link: leading directories are examined without
// following links, and a link (or file) where a directory must be is
// removed itself, with force, or makes the entry fail. A file that cannot
// be written whole is removed again and reported. Paths are relative to
// the top of the work tree, the current directory. Main thread only.
// Requires the staging index, the entry checks (index/entry/entry_status.h),
// the conversion, the leading-path checks, the object store and the
// platform's file calls.
#pragma once

#include <cstddef>

struct staged_entry;

// Flag bits of checkout_state.
constexpr unsigned checkout_force = 1;         // replace what is in the way
constexpr unsigned checkout_quiet = 2;         // no message about a file in the way
constexpr unsigned checkout_existing_only = 4; // do not create new files
constexpr unsigned checkout_refresh = 8;       // take the written file's stat data into the entry

struct checkout_state {
    const char *base = "";  // prepended to every path (may lead outside the work tree)
    size_t base_length = 0;
    unsigned flags = 0;
};

// Room for a temporary file's name.
constexpr size_t checkout_temp_name_size = 260;

// Writes the entry at base + its path, or with temp_name (of
// checkout_temp_name_size bytes) into a new temporary file whose name is
// stored there. 0, or -1 after an error naming the path.
int wt_write_staged_entry(staged_entry *entry, const checkout_state *state, char *temp_name);
// Writes the entry's content at path (whose leading directories exist), or
// with temp_name into a new temporary file. 0, or -1 after an error.
int wt_write_entry_file(staged_entry *entry, const char *path, const checkout_state *state,
                        char *temp_name);
// Removes the directory at path with everything in it; symbolic links in it
// are removed, never followed. Every failure is fatal.
void wt_remove_subtree(const char *path);
