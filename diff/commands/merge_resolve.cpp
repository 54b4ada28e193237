// merge-resolve: <base>... -- <head> <remote>
#include "diff/commands/merge_resolve.h"

#include <cstring>
#include <vector>

#include "base/files/lock_file.h"
#include "base/report/report.h"
#include "diff/merge/merge_recursive.h"
#include "diff/merge/merge_resolve.h"
#include "diff/merge_run/merge_run.h"
#include "index/entry/entry_refresh.h"
#include "index/file/index_lock.h"
#include "index/file/staging_index.h"
#include "objects/tree/tree.h"
#include "refs/revision/revision.h"

namespace {

// Checks the call, reduces bases, head and remote to trees, and merges them into the index while
// holding its lock. Cases it cannot handle return 2, while bad names and an unreadable index are
// fatal. Each way out after the lock is taken either rolls it back, writes the index or ends the
// process.
constexpr char resolve_usage[] = "vok merge-resolve <base>... -- <head> <remote>";

tree_rec *tree_of(const content_id &id, const char *name)
{
    tree_rec *tree = tree_peel_from_id(id);
    if (!tree)
        fatal_exit("'%s' names no tree", name);
    return tree;
}

tree_rec *named_tree(const char *name)
{
    content_id id;
    if (revname_to_id(name, &id))
        fatal_exit("could not resolve ref '%s'", name);
    return tree_of(id, name);
}

} // namespace

int resolve_strategy_command(int argc, const char **argv, const char *)
{
    // A lone -h asks for the usage; the merge never passes it (its bases
    // and remotes are 40-hex ids).
    if (argc == 2 && !strcmp(argv[1], "-h"))
        usage_exit(resolve_usage);
    merge_strategy_call call;
    merge_strategy_call_parse(argc, argv, 0, &call);
    if (!call.separated || !call.head || call.remotes.empty())
        usage_exit(resolve_usage);
    if (!call.options.empty())
        fatal_exit("unknown option --%s", call.options[0].c_str());
    if (call.remotes.size() > 1) {
        report_error("not handling anything other than two heads merge");
        return 2;
    }
    // The trees are looked up before the lock is taken, so a bad name fails without touching the
    // index.
    std::vector<tree_rec *> bases;
    for (const content_id &id : call.bases)
        bases.push_back(tree_of(id, hex_from_content_id(id)));
    tree_rec *head = named_tree(call.head);
    tree_rec *remote = named_tree(call.remotes[0]);

    static lock_record lock;
    int fd = lock_take_index(&lock, 1);
    staging_index *index = &default_staging_index;
    if (idx_load(index) < 0)
        fatal_exit("index file corrupt");
    // The merge records its own conflicts as stages, which would mix with those left from an
    // earlier merge.
    if (idx_has_unmerged(index)) {
        lock_rollback(&lock);
        report_error("the index holds unmerged paths: resolve them first");
        return 2;
    }
    // Refreshing the cached file data first keeps files that were touched but not altered from
    // looking like local changes.
    idx_refresh_all(index, idx_refresh_all_quiet, nullptr, nullptr, nullptr);

    merge_settings settings;
    merge_settings_init(&settings);
    settings.branch1 = merge_name_from_env(call.head);
    settings.branch2 = merge_name_from_env(call.remotes[0]);
    int clean = merge_resolve_trees(&settings, static_cast<int>(bases.size()), bases.data(), head,
                                    remote);
    merge_settings_release(&settings);
    // The merge may already have altered the index in memory, but dropping the lock leaves the
    // file as it was.
    if (clean < 0) {
        lock_rollback(&lock);
        return 2;
    }
    // The index is written for a conflicted merge as well, so that the conflict stages are there
    // for the user to resolve.
    if (idx_write_fd(index, fd) || lock_commit_index(&lock))
        fatal_exit("unable to write new index file");
    return clean ? 0 : 1;
}
