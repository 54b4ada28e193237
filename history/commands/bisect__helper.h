// The bisection helper command: "--next" checks the next candidate out or
// names the first bad commit (history/bisect/bisect.h gives the statuses).
#pragma once

int bisect_step_command(int argc, const char **argv, const char *prefix);
