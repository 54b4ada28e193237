// Whether a file (or directory) may have changed since it was read.
//
// A reader that keeps what it read of a file for the rest of the run (the
// packed references, the list of packs in a directory) takes a stamp of
// it when it reads it: whether it was there, its device, inode, size and
// times. Another process replaces such files by renaming a new one over
// them, or adds entries to the directory, so a later stamp that differs
// says the reader's copy may be old. File times count whole seconds (and
// some file systems keep only every other one), and inode numbers come
// back once freed, so a file changed less than two seconds before its
// stamp was taken can change again unseen: such a stamp is racy and never
// vouches for the file. Requires the platform layer's status calls.
#pragma once

#include <cstdint>

struct file_stamp {
    bool present;              // the file was there
    bool racy;                 // it had changed too recently for its data to tell
    uint64_t device;
    uint64_t inode;
    int64_t size;
    int64_t modification_time; // whole seconds
    int64_t change_time;
};

// The stamp of the file at path as it is now; a missing one is stamped
// as not present.
file_stamp file_stamp_of_path(const char *path);
// The stamp of the open file fd (one just opened to be read).
file_stamp file_stamp_of_descriptor(int fd);
// Whether the file at path may not be the one stamped any more: another
// stamp taken now differs, or the old one is racy.
bool file_stamp_outdated(const char *path, const file_stamp &stamp);
