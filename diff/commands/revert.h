// The revert command: new commits that undo the changes of named commits.
#pragma once

int revert_command(int argc, const char **argv, const char *prefix);
