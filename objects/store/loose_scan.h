// Walking the loose objects of an object directory.
//
// Loose objects live in 256 fan-out directories named by two lower-case
// hex digits (00 to ff); an entry is an object when its name is 38 more
// lower-case hex digits. Temporary object files, made while an object is
// written, carry loose_temp_prefix. loose_scan visits every entry of every
// fan-out directory that exists (missing ones are skipped quietly), with
// the directory's path, and tells the caller when a directory is done so
// that it may try to remove it. A name that is no object name is handed
// on like any other: the visitor decides, and the scan goes on. Requires
// the platform's directory listing and base/text/hex.h.
#pragma once

#include <cstddef>

#include "base/text/hex.h"

// The prefix of temporary object files (the template of the object
// writer, without its placeholder).
extern const char loose_temp_prefix[];

// One entry met by the scan.
struct loose_scan_entry {
    const char *dir_path;  // the fan-out directory
    const char *fanout;    // its two hex digits
    const char *name;      // the entry's name
    const char *path;      // the directory, '/', the name
    unsigned index;        // of the fan-out directory, 0-255
};

// An entry visitor: 0 goes on, anything else stops the scan with that
// result. Called after each fan-out directory that was listed, when given.
using loose_scan_fn = int (*)(const loose_scan_entry &entry, void *data);
using loose_dir_done_fn = void (*)(const char *dir_path, unsigned index, void *data);

// Visits the fan-out directories of object_dir in order: 0, or the first
// non-zero result of the visitor.
int loose_scan(const char *object_dir, loose_scan_fn visit, loose_dir_done_fn done, void *data);

// 1 with *id set when name, in the fan-out directory with those two hex
// digits, is exactly 38 lower-case hex digits; else 0.
int loose_entry_id(const char *fanout, const char *name, content_id *id);
// 1 when the name starts with loose_temp_prefix.
int loose_is_temp_name(const char *name);
