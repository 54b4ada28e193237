// The diff command.
#pragma once

int diff_command(int argc, const char **argv, const char *prefix);
