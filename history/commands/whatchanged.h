// The history listing with each commit's raw change list (or the diff
// format given); merges show nothing unless asked to.
#pragma once

int logchanges_command(int argc, const char **argv, const char *prefix);
