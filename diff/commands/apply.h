// The apply command: reads patches from files or standard input, checks
// them against the working tree and/or the index and writes the results,
// or only checks them or shows what they would do. Requires diff/apply/.
#pragma once

int patch_apply_command(int argc, const char **argv, const char *prefix);
