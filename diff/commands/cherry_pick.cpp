// The cherry-pick command.
#include "diff/commands/cherry_pick.h"

#include "diff/commands/merge_pick.h"

// Hands the arguments to merge_pick_run in merge_pick_reapply mode and returns its result.
int reapply_command(int argc, const char **argv, const char *prefix)
{
    return merge_pick_run(merge_pick_reapply, argc, argv, prefix);
}
