// The revert command.
#include "diff/commands/revert.h"

#include "diff/commands/merge_pick.h"

// Hands everything to merge_pick_run in merge_pick_revert mode and returns its result.
int revert_command(int argc, const char **argv, const char *prefix)
{
    return merge_pick_run(merge_pick_revert, argc, argv, prefix);
}
