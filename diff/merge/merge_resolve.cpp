// The merge of two trees by the three-way read alone.
#include "diff/merge/merge_resolve.h"

#include "diff/merge/merge_recursive.h"
#include "index/unpack/unpack.h"

int merge_resolve_trees(merge_settings *settings, int base_count, tree_rec *const *bases,
                        tree_rec *head, tree_rec *merge)
{
    tree_rec *empty = merge_empty_tree();
    if (!base_count) {
        bases = &empty;
        base_count = 1;
    }
    // The label of the common version in conflicts of the diff3 style.
    if (!settings->ancestor_label)
        settings->ancestor_label = "common ancestor";
    int index_only = (settings->options & merge_opt_index_only) != 0;
    int failed = merge_unpack_trees(index_only, 1, base_count, bases, head, merge);
    // Files that could not be written (reported) leave the index whole: the
    // merge goes on, not clean.
    if (failed && failed != unpack_files_unwritten)
        return -1;
    int clean = failed == 0;
    if (!merge_decide_unmerged(settings, head, merge, nullptr))
        clean = 0;
    merge_output_flush(settings);
    return clean;
}
