// The keep-ours strategy.
#include "diff/commands/merge_ours.h"

#include <cstring>

#include "base/report/report.h"
#include "diff/commands/diff_index.h"

// Lets the cached, quiet index diff against HEAD decide: any non-zero result becomes exit 2, zero
// becomes 0, and nothing is merged or written here.
int keep_ours_strategy_command(int argc, const char **argv, const char *prefix)
{
    if (argc == 2 && !strcmp(argv[1], "-h"))
        usage_exit("vok merge-ours <base>... -- HEAD <remote>...");
    const char *compare[] = {"diff-index", "--cached", "--quiet", "HEAD", "--", nullptr};
    if (index_tree_diff_command(5, compare, prefix))
        return 2;
    return 0;
}
