// The index-to-working-tree command: writes entries of the staging index
// into the working tree, for all entries or for paths named on the command
// line or on standard input, optionally below a base prefix, into
// temporary files whose names it prints, or from a chosen conflict stage.
// It never changes which entries the index holds; with the refresh option
// it records the written files' stat data. Files in the way are replaced
// only with force. Every path named that could not be written is reported
// and makes the exit status non-zero, after all of them were tried.
// Requires the entry checkout (index/checkout/checkout.h), the staging
// index, the lock files, the option parser and the repository set-up.
#pragma once

int index_to_worktree_command(int argc, const char **argv, const char *prefix);
