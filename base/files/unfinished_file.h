// Files a run is making that must not outlive its failure.
//
// A writer that makes a file under a temporary name (or a marker that only
// a finished run may leave) watches it while it is unfinished: when the
// process ends before the writer calls unfinished_done, through an exit,
// a fatal report or a termination signal, the file is removed, its
// descriptor closed first since some systems cannot remove an open file.
// Every record ever watched stays on a program-wide list, so a record must
// live until the process ends (a static or one of a static array); it may
// be watched again once done. A process that inherited the list from its
// parent leaves the parent's files alone. Not thread-safe: watch and finish
// files from one thread. Requires the platform layer, base/files/path.h and
// base/files/signal_cleanup.h.
#pragma once

#include "base/files/path.h"

struct unfinished_file {
    unfinished_file *next;            // link in the list of watched records
    int descriptor;                   // the open file, -1 once closed
    int owner;                        // id of the process that watches it
    unsigned char on_list;            // set once linked into the list
    char path[path_max_length + 1];   // empty when not watched
};

// Watches the file at path, open at descriptor (or -1). Fatal when the path
// does not fit.
void unfinished_watch(unfinished_file *file, const char *path, int descriptor);
// The watched file's descriptor was closed (or handed over): it is not
// closed again.
void unfinished_closed(unfinished_file *file);
// The file is finished (renamed into place, or removed by the writer): it
// is left alone from now on.
void unfinished_done(unfinished_file *file);
// Removes every file this process watches; the clean-up at exit.
void unfinished_remove_all();
