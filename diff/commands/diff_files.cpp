// The working tree against the staging index.
#include "diff/commands/diff_files.h"

#include <cerrno>
#include <cstring>

#include "base/report/report.h"
#include "diff/commands/diff_plumbing_setup.h"
#include "diff/index_diff/index_diff.h"
#include "diff/settings/diff_settings.h"
#include "history/walk/walk.h"
#include "index/file/staging_index.h"
#include "index/preload/preload.h"

namespace {

// Checks that only stage words and -q remain after the shared set-up, loads the index and lets
// idiff_worktree_index_run compare the work tree with it; diff_exit_status turns the outcome into
// the exit status. Revisions and age limits are refused.
const char diff_files_usage[] = "vok diff-files [-q] [--base | --ours | --theirs] [<diff-options>] [<path>...]";

} // namespace

int index_worktree_diff_command(int argc, const char **argv, const char *prefix)
{
    static walk_state walk;
    walk_init(&walk, prefix);
    int left = diff_plumbing_setup(&walk, argc, argv, nullptr);
    int stage = 0;
    bool silent = false;
    // A later stage word replaces an earlier one. -q answers 0 and leaves the stage alone, so
    // --base -q keeps stage 1.
    for (int i = 1; i < left; i++) {
        int chosen = diff_stage_word(argv[i], &silent);
        if (chosen < 0)
            usage_exit(diff_files_usage);
        if (chosen)
            stage = chosen;
    }
    if (walk.pending.count || walk.max_age != walk_no_age || walk.min_age != walk_no_age)
        usage_exit(diff_files_usage);
    // Without a chosen stage, patch output shows unmerged paths as dense combined diffs; the raw
    // default stays as it is.
    if (!stage && !walk.combine_merges && (walk.diff_options.output_format & diff_output_patch)) {
        walk.combine_merges = 1;
        walk.dense_combined = 1;
    }
    if (preload_load_index(&default_staging_index, walk.path_limits) < 0) {
        report_error("index file corrupt: %s", strerror(errno));
        return -1;
    }
    idiff_choices choices{walk.path_limits, walk.combine_merges != 0, walk.dense_combined != 0,
                          stage, false};
    int result = idiff_worktree_index_run(&walk.diff_options, &choices,
                                          silent ? idiff_silent_on_removed : 0);
    int status = diff_exit_status(&walk.diff_options, result);
    walk_release(&walk);
    return status;
}
