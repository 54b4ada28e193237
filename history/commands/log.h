// The history listing: every commit the walk yields in the chosen format,
// with the diffs the diff options ask for (none by default).
#pragma once

int loglist_command(int argc, const char **argv, const char *prefix);
