// The merge command: joins other commits into the current branch. Nothing
// to do when they are contained already; a fast-forward when the head is
// their ancestor; a trivial merge inside the index when no path changed on
// both sides; otherwise the chosen strategies, the one that leaves the
// fewest problems kept. A clean result is committed; conflicts leave the
// merge-state files for the commit command.
#pragma once

int merge_command(int argc, const char **argv, const char *prefix);
