// The common start of the history display commands.
#include "history/commands/log_start.h"

#include "base/config/config.h"
#include "base/output/color.h"
#include "diff/settings/diff_settings.h"
#include "history/display/log_display.h"
#include "history/walk/walk.h"

void log_command_start(walk_state *walk, const char *prefix)
{
    cfg_read_all(log_config, nullptr);
    // The configuration is read first, so a mode it has set stays; only a mode still at -1 takes
    // the default.
    if (diff_colour_mode == -1)
        diff_colour_mode = default_colour_mode;
    walk_init(walk, prefix);
}
