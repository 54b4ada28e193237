// Command-line paths held to the path rule.
#include "index/worktree/path_args.h"

#include "base/repo/setup.h"
#include "base/report/report.h"
#include "index/file/path_rule.h"

const char **wt_checked_path_args(const char *prefix, const char **words)
{
    const char **paths = repo_prefix_args(prefix, words);
    // Without words the result may be null, or only what the prefix yields, so it is returned
    // before the loop, which would dereference a null list.
    if (!words || !*words)
        return paths;
    for (const char **path = paths; *path; path++) {
        if (!idx_path_arg_is_valid(*path))
            fatal_exit("refusing the invalid path '%s'", *path);
    }
    return paths;
}
