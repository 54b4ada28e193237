// The reset command: moves the head (the branch it names) to a commit and,
// by mode, resets the index, or the index and the working tree, to it;
// with paths it resets only those index entries to the commit's tree. The
// head it left is kept as the saved previous head. Requires the tree
// unpacking (index/unpack), the staging index and its refresh, the
// reference updates, revision names and the option parser.
#pragma once

int reset_command(int argc, const char **argv, const char *prefix);
