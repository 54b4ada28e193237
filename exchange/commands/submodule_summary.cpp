// vok submodule summary: the commits the changed links moved by.
#include "exchange/commands/submodule_summary.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "index/sublink/sublink_links.h"
#include "index/sublink/sublink_merge.h"
#include "index/worktree/path_args.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"

namespace {

const char *const summary_usage[] = {
    "vok submodule summary [--cached | --files] [--for-status] [--summary-limit <n>] "
    "[<commit>] [--] [<path>...]",
    nullptr,
};

const char head_name[] = "HEAD";
const char end_of_options[] = "--";
const char status_line_start[] = "# ";
const char status_blank_line[] = "#";
const char staged_title[] = "# Nested repository changes to be committed:";
const char unstaged_title[] = "# Nested repositories changed but not updated:";
const char both_title[] = "# Nested repository changes:";

// The ids of one side, by path; a path in unknown has no id on this side
// that can be compared (no nested repository checked out there).
struct link_side {
    std::vector<sublink_link> links;
    std::vector<std::string> unknown;
};

// Byte order of the path, the order in which all_paths walks both sides.
bool by_path(const sublink_link &a, const sublink_link &b)
{
    return a.path < b.path;
}

// The work tree's side of the index's links: the head of the nested
// repository at each path.
link_side worktree_side(const std::vector<sublink_link> &index_links)
{
    link_side side;
    for (const sublink_link &link : index_links) {
        // A path whose head cannot be resolved goes into unknown instead of being left out: a path
        // that is merely absent from the new side is shown as a removed link, while an unknown one
        // is skipped by nested_summary_command.
        content_id head;
        if (ref_resolve_nested(link.path.c_str(), head_name, &head))
            side.unknown.push_back(link.path);
        else
            side.links.push_back({link.path, head});
    }
    return side;
}

// The commit's side: its tree's links; an unborn head has none.
link_side commit_side(const char *commit, const content_id *id, const char *const *patterns)
{
    link_side side;
    // With no commit the side stays empty, so each link of the other side is compared against no
    // old id.
    if (!id)
        return side;
    if (sublink_links_of_tree(*id, patterns, &side.links))
        fatal_exit("cannot read the tree of %s", commit);
    std::sort(side.links.begin(), side.links.end(), by_path);
    return side;
}

// Points into side.links, so the result holds only while that vector is unchanged. Null means that
// the side has no link at the path; the caller then passes the empty id none.
const content_id *id_at(const link_side &side, const std::string &path)
{
    for (const sublink_link &link : side.links)
        if (link.path == path)
            return &link.id;
    return nullptr;
}

bool is_unknown(const link_side &side, const std::string &path)
{
    return std::find(side.unknown.begin(), side.unknown.end(), path) != side.unknown.end();
}

// Every path of either side, in order, once.
std::vector<std::string> all_paths(const link_side &old_side, const link_side &new_side)
{
    std::vector<std::string> paths;
    for (const link_side *side : {&old_side, &new_side})
        for (const sublink_link &link : side->links)
            paths.push_back(link.path);
    std::sort(paths.begin(), paths.end());
    // std::unique drops only neighbouring repeats, hence the sort before it: lib, app, lib becomes
    // app, lib, lib and then app, lib.
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}

} // namespace

// Builds both sides as lists of path and id, walks the union of their paths and prints a summary
// where the ids differ. A path found on one side only counts as different.
int nested_summary_command(int argc, const char **argv, const char *prefix)
{
    int cached = 0, files = 0, for_status = 0, limit = -1;
    const opt_desc options[] = {
        opt_entry_bool(0, "cached", &cached, "compare the commit with the index"),
        opt_entry_bool(0, "files", &files, "compare the index with the work tree"),
        opt_entry_bool(0, "for-status", &for_status, "lay the summary out for the status"),
        opt_entry_integer('n', "summary-limit", &limit, "n",
                          "at most <n> commits per nested repository (-1: all)"),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, prefix, options, summary_usage,
                          opt_parse_keep_dashdash);
    if (cached && files)
        opt_usage_with_message_exit("--cached and --files cannot be used together",
                                    summary_usage, options);

    // The commit, when the first word names one ("HEAD" always does: an
    // unborn head has no links); the paths after it.
    const char *commit = head_name;
    content_id commit_id;
    // The tests stop early: "--" is not looked up as a revision, and HEAD is accepted without
    // being resolved. In "v1 lib" the word v1 becomes the commit if it resolves, otherwise both
    // words are paths; "-- v1" makes v1 a path in any case.
    bool named_commit = argc && strcmp(argv[0], end_of_options) &&
                        (!strcmp(argv[0], head_name) || !revname_to_id(argv[0], &commit_id));
    if (named_commit) {
        if (files)
            opt_usage_with_message_exit("--files takes no commit", summary_usage, options);
        commit = argv[0];
        argv++;
        argc--;
    }
    if (argc && !strcmp(argv[0], end_of_options)) {
        argv++;
        argc--;
    }
    // Resolved here even when a word was named, because the test above leaves commit_id unset for
    // HEAD. Failure is no error: HEAD without a commit gives an empty old side.
    bool has_commit = !revname_to_id(commit, &commit_id);
    if (has_commit && !commit_from_id_peeled(commit_id, 1))
        fatal_exit("'%s' is not a commit", commit);
    const char *const *patterns = wt_checked_path_args(prefix, argv);

    std::vector<sublink_link> index_links = sublink_links_of_index(patterns, nullptr);
    link_side index_side = {index_links, {}};
    // With --files the old side is the index, with --cached the new side is. With neither, the
    // commit meets the work tree, and the index only supplies the paths to look at there.
    link_side old_side = files ? index_side
                               : commit_side(commit, has_commit ? &commit_id : nullptr, patterns);
    link_side new_side = cached ? index_side : worktree_side(index_links);

    sublink_summary_layout layout = {for_status ? status_line_start : "", "  < ", "  > ", "",
                                     limit};
    const char *title = cached ? staged_title : files ? unstaged_title : both_title;
    const char *separator = for_status ? status_blank_line : "";
    static const content_id none{};
    bool shown = false;
    for (const std::string &path : all_paths(old_side, new_side)) {
        // Must come before the comparison, since id_at gives null for such a path just as for a
        // removed link.
        if (is_unknown(new_side, path))
            continue;
        const content_id *old_id = id_at(old_side, path);
        const content_id *new_id = id_at(new_side, path);
        if (old_id && new_id && !content_id_compare(*old_id, *new_id))
            continue;
        // The title waits for the first link that differs, so a status without changes prints
        // nothing.
        if (!shown && for_status)
            out_printf("%s\n%s\n", title, separator);
        shown = true;
        sublink_print_summary(stdout, path.c_str(), old_id ? *old_id : none,
                              new_id ? *new_id : none, 0, layout);
        out_printf("%s\n", separator);
    }
    return 0;
}
