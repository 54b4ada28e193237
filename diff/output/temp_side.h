// Sides of a pair handed to other programs as files.
//
// An external diff program or a text conversion reads a side from a file:
// the work-tree file itself when it holds the side's content, else a
// temporary file made with a unique name in the temporary directory (mode
// 0600, the name ending in the side's base name). Two slots exist, one per
// side; each gives the file name, the id in hex and the mode in octal, or
// the null device and "." twice for a missing side. Temporary files are
// removed by diff_temp_remove_all, which also runs at exit and on the
// termination signals. Requires the queue, base/files (temporary files and
// signal clean-ups) and index/convert.
#pragma once

#include <cstddef>

struct diff_side;

struct diff_temp_slot {
    const char *name; // null: the slot is free
    char hex[41];
    char mode_text[8];
    char temp_name[260];
};

// Takes a free slot for the side, whose path is path; fatal when both are
// taken or the side cannot be read.
diff_temp_slot *diff_temp_side(const char *path, diff_side *side);
// Writes data to a new temporary file for the slot.
void diff_temp_write(const char *path, diff_temp_slot *slot, const char *data, size_t size,
                     const char *hex, unsigned mode);
// Removes the temporary files of both slots and frees them.
void diff_temp_remove_all();
