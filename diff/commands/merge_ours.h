// The keep-ours strategy: the merge result is the head's tree. Succeeds
// (0) when the index matches the head commit, else 2 (the merge command
// then tries another strategy).
#pragma once

int keep_ours_strategy_command(int argc, const char **argv, const char *prefix);
