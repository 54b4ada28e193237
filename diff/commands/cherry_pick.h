// The cherry-pick command: new commits that repeat the changes of named
// commits on top of the head, oldest first.
#pragma once

int reapply_command(int argc, const char **argv, const char *prefix);
