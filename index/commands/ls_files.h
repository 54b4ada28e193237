// The index listing command: lists the entries of the staging index and,
// on request, the working tree's untracked, ignored, deleted, modified or
// shadowing ("killed") paths and the resolve-undo records, each optionally
// tagged and with mode, id and stage. Paths are printed relative to the
// current directory unless full names are asked for, C-quoted unless
// records end with NUL. A tree can be overlaid first, to list what the
// index would hold on top of it. It writes nothing. Requires the staging
// index and its entry checks, the working-tree scan and ignore rules
// (index/worktree/), the tree overlay, revision names and the option
// parser.
#pragma once

int index_list_command(int argc, const char **argv, const char *prefix);
