// The index update command: changes staging index entries one path at a
// time, for scripts. Its arguments are taken strictly from left to right:
// options set how the paths after them are handled (add new paths, replace
// file/directory conflicts, remove missing files, set marks, hash without
// writing objects, change executable bits), and some act where they stand
// (refresh the whole index, set an entry from a mode, an id and a path).
// Paths also come from standard input, one a record, or as entry lines
// ("mode id [stage]\tpath"); conflict stages of paths can be restored from
// the head and the merge head, and entries that differ from the head
// re-staged. Every path from outside must pass the path rule; a refused
// path is reported and skipped, what was staged is still written, and the
// exit status is 1. Requires the staging index and its entry checks and
// staging (index/entry/), the preload threads, the object store, revision
// names, the lock files and the repository set-up.
#pragma once

int index_update_command(int argc, const char **argv, const char *prefix);
