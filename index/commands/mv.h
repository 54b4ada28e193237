// The move command: renames tracked files and directories in the working
// tree and in the index. The last argument is the destination: an existing
// directory (or the top of the work tree) receives every source under its
// own last component, anything else takes the one source's new name. Every
// row is checked before anything moves; -k drops the rows that fail a
// check (and a rename that fails), -f lets a file or link be overwritten,
// -n only says what would happen. Nothing is renamed through a symbolic
// link in a leading directory. When a rename fails after others were done,
// the index is written for the rows already moved before the command
// ends, so that the index and the working tree agree. Requires the staging
// index and its lock, the path rule of command-line paths and the
// platform's rename.
#pragma once

int move_command(int argc, const char **argv, const char *prefix);
