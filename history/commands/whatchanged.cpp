// The history listing with change lists.
#include "history/commands/whatchanged.h"

#include "diff/settings/diff_settings.h"
#include "history/commands/log_start.h"
#include "history/display/log_display.h"
#include "history/walk/walk.h"

namespace {

// Runs the shared history walk with diffs switched on, starting from HEAD by default, and releases
// the walk afterwards.
const char usage_text[] = "vok whatchanged [<options>] [<revision range>] [[--] <path>...]";

} // namespace

int logchanges_command(int argc, const char **argv, const char *prefix)
{
    static walk_state walk;
    log_command_start(&walk, prefix);
    walk.diff = 1;
    walk.follow_same_parent = 0;
    walk_setup setup{"HEAD", nullptr, nullptr};
    log_setup(argc, argv, &walk, &setup, usage_text);
    // Tested after log_setup so that a format chosen in the arguments is kept and raw output is
    // only the fallback.
    if (!walk.diff_options.output_format)
        walk.diff_options.output_format = diff_output_raw;
    int result = log_run_walk(&walk);
    walk_release(&walk);
    return result;
}
