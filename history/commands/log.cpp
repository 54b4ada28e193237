// The history listing.
#include "history/commands/log.h"

#include "history/commands/log_start.h"
#include "history/display/log_display.h"
#include "history/walk/walk.h"

namespace {

const char usage_text[] = "vok log [<options>] [<revision range>] [[--] <path>...]";

} // namespace

int loglist_command(int argc, const char **argv, const char *prefix)
{
    // Static storage starts the walk zeroed, before log_command_start fills it.
    static walk_state walk;
    log_command_start(&walk, prefix);
    // Set after log_command_start, because walk_init runs there and could overwrite it.
    walk.always_show_entry = 1;
    walk_setup setup{"HEAD", nullptr, nullptr};
    log_setup(argc, argv, &walk, &setup, usage_text);
    // The result is kept so that the walk can be released before returning.
    int result = log_run_walk(&walk);
    walk_release(&walk);
    return result;
}
