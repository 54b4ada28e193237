// A tree against the staging index or the working tree.
#include "diff/commands/diff_index.h"

#include <cerrno>
#include <cstring>

#include "base/repo/setup.h"
#include "base/report/report.h"
#include "diff/commands/diff_plumbing_setup.h"
#include "diff/index_diff/index_diff.h"
#include "diff/settings/diff_settings.h"
#include "history/walk/walk.h"
#include "index/file/staging_index.h"
#include "index/preload/preload.h"

namespace {

// Takes exactly one tree-ish, loads the index and compares through idiff_walk_tree_run, entering
// the work tree first unless --cached is given. The outcome passes through diff_exit_status before
// the walk that holds the settings is released.
const char diff_index_usage[] = "vok diff-index [--cached] [<diff-options>] <tree-ish> [<path>...]";

} // namespace

int index_tree_diff_command(int argc, const char **argv, const char *prefix)
{
    static walk_state walk;
    walk_init(&walk, prefix);
    int left = diff_plumbing_setup(&walk, argc, argv, nullptr);
    bool cached = false;
    for (int i = 1; i < left; i++) {
        if (strcmp(argv[i], "--cached"))
            usage_exit(diff_index_usage);
        cached = true;
    }
    // Exactly one pending object is what makes entries[0] below valid; age limits have no meaning
    // for a single tree.
    if (walk.pending.count != 1 || walk.max_age != walk_no_age || walk.min_age != walk_no_age)
        usage_exit(diff_index_usage);
    if (!cached)
        repo_enter_work_tree();
    if (preload_load_index(&default_staging_index, walk.path_limits) < 0) {
        report_error("index file corrupt: %s", strerror(errno));
        return -1;
    }
    idiff_choices choices{walk.path_limits, walk.combine_merges != 0, walk.dense_combined != 0, 0,
                          !walk.ignore_merges};
    int result = idiff_walk_tree_run(&walk.diff_options, &choices,
                                     walk.pending.entries[0].item->id, cached);
    // A failure is reported here but still goes on to diff_exit_status, so the walk is released on
    // this path too.
    if (result < 0)
        report_error("'%s' names no tree", walk.pending.entries[0].name);
    int status = diff_exit_status(&walk.diff_options, result);
    walk_release(&walk);
    return status;
}
