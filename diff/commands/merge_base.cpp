// The common-ancestors command.
#include "diff/commands/merge_base.h"

#include <cstdio>
#include <cstdlib>

#include "base/config/config.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "refs/revision/revision.h"

namespace {

// Three forms, one per mode of the command. The first needs at least two commits, since one is
// compared with the rest; the other two accept a single commit.
const char *const merge_base_usage[] = {
    "vok merge-base [-a | --all] <commit> <commit>...",
    "vok merge-base [-a | --all] --octopus <commit>...",
    "vok merge-base --independent <commit>...",
    nullptr,
};

// Prints the first commit, or every one with all set; 1 for an empty list.
int print_chain(const commit_chain *list, int all)
{
    // An empty list is an answer, not an error: nothing is printed and the status of 1 tells a
    // script that no common ancestor was found.
    if (!list)
        return 1;
    for (const commit_chain *node = list; node; node = node->next) {
        out_printf("%s\n", hex_from_content_id(node->item->object.id));
        if (!all)
            break;
    }
    return 0;
}

} // namespace

commit_rec *merge_commit_from_arg(const char *name)
{
    // Two lookups with two messages: the name must first give an id, and that id must then lead to
    // a commit. A name that resolves to something other than a commit passes the first and stops
    // at the second.
    content_id id;
    if (revname_to_id(name, &id))
        fatal_exit("Not a valid object name %s", name);
    commit_rec *commit = commit_from_id_peeled(id, 1);
    if (!commit)
        fatal_exit("Not a valid commit name %s", name);
    return commit;
}

int common_ancestors_command(int argc, const char **argv, const char *prefix)
{
    int all = 0, joint = 0, independent = 0;
    const opt_desc table[] = {
        opt_entry_bool('a', "all", &all, "output all common ancestors"),
        opt_entry_bool(0, "octopus", &joint, "find ancestors for a single n-way merge"),
        opt_entry_bool(0, "independent", &independent, "list revs not reachable from others"),
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    argc = opt_parse_args(argc, argv, prefix, table, merge_base_usage, 0);
    if (independent && (all || joint))
        fatal_exit("--independent cannot be used with --all or --octopus");

    // The default form is not symmetric: the first commit is set against all the others together,
    // so the order of the arguments matters.
    if (!joint && !independent) {
        if (argc < 2)
            opt_usage_exit(merge_base_usage, table);
        commit_rec *first = merge_commit_from_arg(argv[0]);
        auto **others = static_cast<commit_rec **>(mem_alloc(argc * sizeof(commit_rec *)));
        // Shifted by one because argv[0] is already in first: for A B C, others holds B and C, and
        // the count passed on is argc - 1 = 2.
        for (int i = 1; i < argc; i++)
            others[i - 1] = merge_commit_from_arg(argv[i]);
        commit_chain *bases = commit_common_ancestors_many(first, argc - 1, others, 0);
        free(others);
        int status = print_chain(bases, all);
        commit_chain_release(bases);
        return status;
    }

    if (argc < 1)
        opt_usage_exit(merge_base_usage, table);
    commit_chain *heads = nullptr;
    commit_chain **tail = &heads;
    // Each push returns the new node and tail moves on to its next field, so the chain keeps the
    // order of the command line.
    for (int i = 0; i < argc; i++)
        tail = &commit_chain_push(merge_commit_from_arg(argv[i]), tail)->next;
    commit_chain *result = independent ? commit_drop_reachable_heads(heads)
                                       : commit_common_ancestors_all(heads);
    commit_chain_release(heads);
    // With --independent the whole list is the answer, so it is printed in full even without
    // --all; --octopus prints just the first commit unless --all is given.
    int status = print_chain(result, all || independent);
    commit_chain_release(result);
    return status;
}
