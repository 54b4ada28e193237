// A reference's log shown as history.
#include "history/commands/show_reflog.h"

#include "history/commands/log_start.h"
#include "history/display/log_display.h"
#include "history/format/pretty.h"
#include "history/reflog_walk/reflog_walk.h"
#include "history/walk/walk.h"

namespace {

// Prepares a history walk with a reference-log walker, lets log_setup apply the arguments with
// HEAD as the default, then fixes the one-line layout, runs the walk and releases it.
const char usage_text[] = "vok show-reflog [<options>] [<reference>...]";

} // namespace

int refhist_command(int argc, const char **argv, const char *prefix)
{
    static walk_state walk;
    log_command_start(&walk, prefix);
    rlwalk_init(&walk.reflog_walk);
    walk.abbrev_commit = 1;
    walk.verbose_header = 1;
    walk_setup setup{"HEAD", nullptr, nullptr};
    log_setup(argc, argv, &walk, &setup, usage_text);
    // Assigned after log_setup, so it replaces the format left by the arguments.
    walk.commit_format = pretty_kind_oneline;
    walk.always_show_entry = 1;
    walk.use_terminator = 1;
    int result = log_run_walk(&walk);
    walk_release(&walk);
    return result;
}
