// Tree comparisons of path simplification.
#include "base/report/report.h"
#include "history/walk/walk.h"
#include "history/walk/walk_internal.h"
#include "objects/hash/content_id.h"
#include "objects/tree/tree.h"

namespace {

[[noreturn]] void path_limits_unavailable()
{
    fatal_exit("limiting a walk by paths is not available yet");
}

} // namespace

int walk_compare_trees(walk_state *walk, tree_rec *parent_tree, tree_rec *tree)
{
    if (walk->path_limits)
        path_limits_unavailable();
    return content_id_compare(parent_tree->object.id, tree->object.id) ? 3 : 0;
}

int walk_tree_empty_in_paths(walk_state *walk, commit_rec *commit)
{
    if (!commit->tree)
        return 1;
    if (walk->path_limits)
        path_limits_unavailable();
    if (tree_load(commit->tree) < 0)
        return 0;
    return commit->tree->size == 0;
}

void walk_cherry_pick_marks(walk_state *, commit_chain *)
{
    fatal_exit("cherry-pick marking is not available yet");
}
