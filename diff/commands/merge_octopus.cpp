// merge-octopus: <base>... -- <head> <remote>...
#include "diff/commands/merge_octopus.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/output/output.h"
#include "base/report/report.h"
#include "diff/commands/merge_base.h"
#include "diff/commands/merge_resolve.h"
#include "diff/merge/merge_recursive.h"
#include "diff/merge/merge_resolve.h"
#include "diff/merge_run/merge_run.h"
#include "index/entry/entry_refresh.h"
#include "index/file/staging_index.h"
#include "objects/commit/commit.h"
#include "objects/tree/tree.h"

namespace {

constexpr char octopus_usage[] = "vok merge-octopus <base>... -- <head> <remote>...";

bool same_id(const content_id &a, const content_id &b)
{
    return !memcmp(a.hash, b.hash, content_id_size);
}

// The tree of merging remote into the running tree over the merge bases of
// remote and the commits merged so far (common, released here), written
// from the index; null when the step is not clean (reported).
tree_rec *merge_step(merge_settings *settings, commit_chain *common, tree_rec *running,
                     commit_rec *remote)
{
    // The trees are gathered before the chain is released; they belong to the commits, not to the
    // chain's nodes.
    std::vector<tree_rec *> bases;
    for (commit_chain *base = common; base; base = base->next)
        bases.push_back(base->item->tree);
    commit_chain_release(common);

    // Each step starts from an empty in-memory index, so entries of the previous step cannot mix
    // into this one. What that step produced survives as the running tree.
    idx_discard(&default_staging_index);
    int clean = merge_resolve_trees(settings, static_cast<int>(bases.size()), bases.data(),
                                    running, remote->tree);
    // Zero means conflicts and is explained here; a negative result is a failure of the merge
    // itself and gets no message at this point. Both end the octopus.
    if (clean <= 0) {
        if (!clean)
            report_error("merging %s leaves conflicts, which an octopus merge cannot record; "
                         "nothing was changed.\nMerge fewer heads at a time, this one on its "
                         "own.",
                         settings->branch2);
        return nullptr;
    }
    return merge_index_to_tree(settings);
}

} // namespace

int octopus_strategy_command(int argc, const char **argv, const char *prefix)
{
    // A lone -h asks for the usage; the merge never passes it (its bases
    // and remotes are 40-hex ids).
    if (argc == 2 && !strcmp(argv[1], "-h"))
        usage_exit(octopus_usage);
    merge_strategy_call call;
    merge_strategy_call_parse(argc, argv, 0, &call);
    if (!call.separated || !call.head || call.remotes.empty())
        usage_exit(octopus_usage);
    if (!call.options.empty())
        fatal_exit("unknown option --%s", call.options[0].c_str());
    // With one remote this is an ordinary two-head merge, so the whole command line goes unchanged
    // to the resolve strategy.
    if (call.remotes.size() == 1)
        return resolve_strategy_command(argc, argv, prefix);
    commit_rec *head = merge_commit_from_arg(call.head);
    // All names are looked up before any merging, so a bad one stops the command before the index
    // is touched.
    std::vector<commit_rec *> remotes;
    for (const char *name : call.remotes)
        remotes.push_back(merge_commit_from_arg(name));

    // The steps replace the index; what is staged would be lost.
    staging_index *index = &default_staging_index;
    if (idx_load(index) < 0)
        fatal_exit("index file corrupt");
    content_id index_tree;
    // The tests run in this order for a reason: an unmerged index is turned away before a tree is
    // written from it, and index_tree is compared only once it has been filled in.
    if (idx_has_unmerged(index) || merge_write_index_tree(&index_tree) ||
        !same_id(index_tree, head->tree->object.id)) {
        report_error("the index does not match %s: an octopus merge needs the staged changes "
                     "committed first",
                     call.head);
        return 2;
    }

    merge_settings settings;
    merge_settings_init(&settings);
    // The steps work in the index alone; the working tree is updated once, by the checkout at the
    // end.
    settings.options |= merge_opt_index_only;
    settings.branch1 = merge_name_from_env(call.head);
    // The commits the running tree already contains. The bases of each further remote are computed
    // against all of them, not just the head.
    std::vector<commit_rec *> merged{head};
    tree_rec *running = head->tree;
    bool only_fast_forwards = true;
    int status = 0;
    for (size_t i = 0; i < remotes.size() && !status; i++) {
        commit_rec *remote = remotes[i];
        settings.branch2 = merge_name_from_env(call.remotes[i]);
        commit_chain *common = commit_common_ancestors_many(
            remote, static_cast<int>(merged.size()), merged.data(), 1);
        // The null test matters: a remote with no shared history has no bases and falls through to
        // the real merge with none.
        bool one_base = common && !common->next;
        // The remote is its own only base, so it is contained in what has been merged and adds
        // nothing.
        if (one_base && common->item == remote) {
            commit_chain_release(common);
            out_printf("Already up to date with %s\n", settings.branch2);
            continue;
        }
        // Possible only while one commit stands for the whole running tree. Say head A, B built on
        // A, and C split off from A: B replaces A in merged, then C has base A, not B, so C is
        // merged over A's tree and merged becomes B, C.
        if (only_fast_forwards && one_base && merged.size() == 1 && common->item == merged[0]) {
            commit_chain_release(common);
            out_printf("Fast-forwarding to: %s\n", settings.branch2);
            merged[0] = remote;
            running = remote->tree;
            continue;
        }
        // After a real merge the running tree matches no single commit, so later remotes can no
        // longer be fast-forwarded to.
        only_fast_forwards = false;
        out_printf("Trying simple merge with %s\n", settings.branch2);
        // Flushed so that the progress line appears before whatever the merge reports on standard
        // error.
        out_flush();
        // The step takes over common and releases it, as the two branches above do for themselves.
        running = merge_step(&settings, common, running, remote);
        if (!running)
            status = 2;
        merged.push_back(remote);
    }
    merge_settings_release(&settings);
    // Drops the entries left by the last step before the checkout below, or before returning when
    // a step failed.
    idx_discard(index);
    if (status)
        return status;
    // Every step was clean: the index and the working tree follow.
    if (merge_fast_forward_checkout(head->object.id, running->object.id))
        return 2;
    return 0;
}
