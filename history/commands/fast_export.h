// The history export command: writes the history that revision arguments
// select to standard output as one stream of records for an importing
// program: blobs with their data, commits with their identities, messages
// and file changes, reference resets and tags. Exported blobs and commits
// get mark numbers that later records use in place of ids; marks can be
// read from a file before the export and written to one after it (through
// a lock file, renamed into place only when written completely), so that
// an export can be continued by a later run. Paths that hold blanks, quotes
// or control characters are written C-quoted. Requires the commit walk,
// the tree diff and the log output's diff emission, the object store, the
// reference names and the lock files.
#pragma once

int history_export_command(int argc, const char **argv, const char *prefix);
