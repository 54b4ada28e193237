// The diff command: shows changes between two paths of the file system.
// Comparisons of the index, the work tree and revisions come later; asked
// for, they say that they are not available yet and fail.
#include "diff/commands/diff.h"

#include "base/config/config.h"
#include "base/output/color.h"
#include "base/repo/setup.h"
#include "base/report/report.h"
#include "diff/paths/two_paths.h"
#include "diff/settings/diff_settings.h"

int diff_command(int argc, const char **argv, const char *prefix)
{
    bool inside = startup_record_ptr && startup_record_ptr->inside_repository == 1;
    cfg_read_all(diff_config_user_keys, nullptr);
    if (diff_colour_mode == -1)
        diff_colour_mode = default_colour_mode;
    diff_settings settings;
    int result = 0;
    if (nodiff_run(&settings, argc, argv, !inside, prefix, &result))
        return result;
    report_error("comparing the index, the work tree or revisions is not available yet; "
                 "use 'vok diff --no-index <path> <path>' to compare two paths");
    return 128;
}
