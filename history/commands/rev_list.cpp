// Commit listing.
#include "history/commands/rev_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>

#include "base/config/config.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "history/bisect/bisect.h"
#include "history/decorate/decorations.h"
#include "history/format/pretty.h"
#include "history/graph/graph.h"
#include "history/walk/walk.h"
#include "objects/commit/commit.h"
#include "objects/reach/reach.h"
#include "objects/store/object_store.h"
#include "refs/revision/revision.h"

namespace {

// Prints the commits of a history walk, and on request the objects they reach, as plain lines for
// scripts. commit_list_command lets the walk parse its options, handles the leftover words itself,
// starts the walk, and may narrow its commits by bisection. It then gives walk_visit_objects a
// pair of callbacks, which print or, for a quiet walk, only check. list_info carries the output
// choices to the printing callbacks. A commit's parents and text are released once it has been
// handled, so whatever needs them has to read them before that.
const char rev_list_usage[] =
    "vok rev-list [OPTION] <commit-id>... [ -- paths... ]\n"
    "  limiting output:\n"
    "    --max-count=<n>\n"
    "    --max-age=<epoch>\n"
    "    --min-age=<epoch>\n"
    "    --sparse\n"
    "    --no-merges\n"
    "    --remove-empty\n"
    "    --all\n"
    "    --branches\n"
    "    --tags\n"
    "    --remotes\n"
    "    --stdin\n"
    "  ordering output:\n"
    "    --topo-order\n"
    "    --date-order\n"
    "    --reverse\n"
    "  formatting output:\n"
    "    --parents\n"
    "    --children\n"
    "    --objects | --objects-edge\n"
    "    --unpacked\n"
    "    --header | --pretty\n"
    "    --abbrev=<n> | --no-abbrev\n"
    "    --abbrev-commit\n"
    "    --left-right\n"
    "    --count\n"
    "    --timestamp\n"
    "  bisection:\n"
    "    --bisect\n"
    "    --bisect-vars\n"
    "    --bisect-all";

const char header_word[] = "--header";
const char timestamp_word[] = "--timestamp";
const char bisect_word[] = "--bisect";
const char bisect_all_word[] = "--bisect-all";
const char bisect_vars_word[] = "--bisect-vars";
const char vars_separator[] = "------";
const char entry_prefix[] = "commit ";

struct list_info {
    walk_state *walk;
    bool show_time;
    // Null prints nothing before the id; it is set only when a commit format was chosen.
    const char *header_prefix;
    // Ends each rendered commit: NUL for --header alone, so that scripts can split texts
    // containing newlines, and '\n' with a format.
    char header_terminator;
    bool show_all_candidates;
};

void release_commit(commit_rec *commit)
{
    // Frees what a long walk would otherwise pile up, while the commit record itself stays. The
    // null pointers keep a second call, or a later reader, from touching freed memory.
    commit_chain_release(commit->parents);
    commit->parents = nullptr;
    free(commit->text);
    commit->text = nullptr;
}

void show_commit(commit_rec *commit, void *data)
{
    auto *info = static_cast<list_info *>(data);
    walk_state *walk = info->walk;
    unsigned marks = commit->object.marks;

    graph_print_to_commit_line(walk->graph);
    if (walk->count_only) {
        // Without --left-right the split does not matter, because the two counters are added up at
        // the end.
        if (marks & walk_mark_left)
            walk->count_left++;
        else
            walk->count_right++;
        release_commit(commit);
        return;
    }
    if (info->show_time)
        out_printf("%u ", static_cast<unsigned>(commit->date));
    if (info->header_prefix)
        out_text(info->header_prefix);
    // The first match wins, so a commit that is both boundary and excluded gets '-'. With a graph
    // no mark is printed here.
    if (!walk->graph) {
        if (marks & walk_mark_boundary)
            out_byte('-');
        else if (marks & walk_mark_excluded)
            out_byte('^');
        else if (walk->left_right)
            out_byte(marks & walk_mark_left ? '<' : '>');
    }

    // Needs both the option and a nonzero length; commit_list_command sets the length to 0 before
    // parsing, so full ids are the default.
    if (walk->abbrev_commit && walk->abbrev)
        out_text(revname_shortest_abbrev(commit->object.id, walk->abbrev));
    else
        out_text(hex_from_content_id(commit->object.id));
    if (walk->print_parents)
        for (commit_chain *parent = commit->parents; parent; parent = parent->next)
            out_printf(" %s", hex_from_content_id(parent->item->object.id));
    if (walk->children_in_use) {
        auto *children =
            static_cast<commit_chain *>(obj_map_get(&walk->children, &commit->object));
        for (; children; children = children->next)
            out_printf(" %s", hex_from_content_id(children->item->object.id));
    }
    decor_show(stdout, walk, commit, false, nullptr);
    // The oneline format continues on the line of the id; otherwise the id line ends here.
    out_byte(walk->commit_format == pretty_kind_oneline ? ' ' : '\n');

    if (walk->verbose_header && commit->text) {
        text_buf rendered;
        tbuf_scope release(rendered);
        pretty_context context{};
        context.abbrev = walk->abbrev;
        context.date_mode = walk->date_mode;
        context.reflog_info = walk->reflog_walk;
        pretty_render_commit(walk->commit_format, commit, &rendered, &context);
        // Beside a graph the text goes through the graph printer, and the rest of the graph's rows
        // for this commit are drawn even if the text is empty. header_terminator is not used in
        // this branch.
        if (walk->graph) {
            if (rendered.length) {
                if (walk->commit_format != pretty_kind_oneline)
                    graph_print_spacer_part(walk->graph);
                graph_print_text_beside(walk->graph, &rendered);
                if (rendered.data[rendered.length - 1] == '\n')
                    graph_print_separator_part(walk->graph);
                out_byte('\n');
                if (graph_print_rest(walk->graph))
                    out_byte('\n');
            } else if (graph_print_rest(walk->graph)) {
                out_byte('\n');
            }
        } else if (walk->commit_format != pretty_kind_user || rendered.length) {
            out_write(rendered.data, rendered.length);
            out_byte(info->header_terminator);
        }
    } else if (graph_print_rest(walk->graph)) {
        out_byte('\n');
    }
    out_end_record();
    release_commit(commit);
}

void show_object(repo_object *object, const name_path_link *path, const char *name, void *data)
{
    (void)data;
    char *text = reach_path_text(path, name);
    // Printing a blob's id does not need its content, so without this lookup a missing blob would
    // be listed like one that is there.
    if (object->type == obj_type_blob && !odb_has_object(object->id))
        fatal_exit("missing blob object '%s'", hex_from_content_id(object->id));
    // Cuts the path at its first newline to keep one object per line: "a\nb" is printed as "a".
    const char *newline = strchr(text, '\n');
    if (newline)
        out_printf("%s %.*s\n", hex_from_content_id(object->id), static_cast<int>(newline - text),
               text);
    else
        out_printf("%s %s\n", hex_from_content_id(object->id), text);
    free(text);
}

void release_only(commit_rec *commit, void *)
{
    release_commit(commit);
}

// Stands in for show_object in a quiet walk: the same check for missing blobs, but no output.
void check_only(repo_object *object, const name_path_link *, const char *, void *)
{
    if (object->type == obj_type_blob && !odb_has_object(object->id))
        fatal_exit("missing blob object '%s'", hex_from_content_id(object->id));
}

void show_edge(commit_rec *commit, void *)
{
    out_printf("-%s\n", hex_from_content_id(commit->object.id));
}

// The bisection state as shell assignments for a driving script.
int show_bisect_vars(list_info *info, int reaches, int all)
{
    walk_state *walk = info->walk;
    // With nothing to bisect, no assignments are printed, and the 1 becomes the command's status.
    if (!walk->commits)
        return 1;
    commit_chain *tried = nullptr;
    int count = 0, skipped_first = 0;
    walk->commits = bisect_filter_skipped(walk->commits, &tried, info->show_all_candidates,
                                          &count, &skipped_first);
    commit_chain_release(tried);
    // Copied before the visit below, which prints and releases the commits. If the filter leaves
    // no commit, the candidate is an empty string.
    std::string hex = walk->commits ? hex_from_content_id(walk->commits->item->object.id) : "";
    if (info->show_all_candidates) {
        walk_visit_objects(walk, show_commit, show_object, info);
        out_printf("%s\n", vars_separator);
    }
    // With all = 10 and reaches = 4, bisect_if_good is 10-4-1 = 5, bisect_if_bad is 4-1 = 3, and
    // bisect_remaining is the larger of the two, 5.
    out_printf("bisect_candidate='%s'\n"
           "bisect_remaining=%d\n"
           "bisect_if_good=%d\n"
           "bisect_if_bad=%d\n"
           "bisect_total=%d\n"
           "bisect_steps=%d\n",
           hex.c_str(), std::max(all - reaches, reaches) - 1, all - reaches - 1, reaches - 1, all,
           bisect_estimate_steps(all));
    return 0;
}

} // namespace

int commit_list_command(int argc, const char **argv, const char *prefix)
{
    cfg_read_all(decor_colour_config, nullptr);
    walk_state walk;
    walk_init(&walk, prefix);
    walk.abbrev = 0;
    // A marker that lets the code below tell whether the options chose a format.
    walk.commit_format = walk_format_unset;
    int left = walk_parse_args(argc, argv, &walk, nullptr);

    list_info info{&walk, false, nullptr, '\0', false};
    bool bisect_list = walk.bisect;
    bool find_all = false;
    bool bisect_vars = false;
    // The words the walk did not take are in argv[1] up to left-1. One that is unknown here too
    // ends in the usage text.
    for (int i = 1; i < left; i++) {
        const char *word = argv[i];
        if (!strcmp(word, header_word)) {
            walk.verbose_header = 1;
        } else if (!strcmp(word, timestamp_word)) {
            info.show_time = true;
        } else if (!strcmp(word, bisect_word)) {
            bisect_list = true;
        } else if (!strcmp(word, bisect_all_word)) {
            bisect_list = true;
            find_all = true;
            info.show_all_candidates = true;
            walk.decorate = 1;
        } else if (!strcmp(word, bisect_vars_word)) {
            bisect_list = true;
            bisect_vars = true;
        } else {
            usage_exit(rev_list_usage);
        }
    }

    // A chosen format gets "commit " before each id, except oneline, whose prefix is empty.
    // --header without a format falls back to the raw one and keeps the NUL terminator.
    if (walk.commit_format != walk_format_unset) {
        info.header_terminator = '\n';
        info.header_prefix = walk.commit_format == pretty_kind_oneline ? "" : entry_prefix;
    } else if (walk.verbose_header) {
        walk.commit_format = pretty_kind_raw;
    }

    // The walk needs a starting point: a commit, a pending object or a request to list objects.
    // Diff output is refused, as nothing here prints it.
    if ((!walk.commits && !(walk.list_tags || walk.list_trees || walk.list_blobs) &&
         !walk.pending.count) ||
        walk.diff)
        usage_exit(rev_list_usage);

    // Set before walk_start, so that the commit texts are kept only when they are printed or
    // searched by a message filter.
    keep_commit_texts = walk.verbose_header || msgfilter_has_patterns(&walk.message_filter);
    // bisect_find works on the complete list in walk.commits, so the walk has to be limited up
    // front.
    if (bisect_list)
        walk.limited = 1;

    if (walk_start(&walk))
        fatal_exit("revision walk setup failed");
    if (walk.list_trees)
        reach_mark_edge_trees(walk.commits, walk.list_edges, show_edge, nullptr);

    if (bisect_list) {
        int reaches = 0, all = 0;
        // Replaces the walk's list by what the bisection selects; the visit below then prints that
        // like an ordinary listing.
        walk.commits = bisect_find(walk.commits, &reaches, &all, find_all);
        if (bisect_vars) {
            int result = show_bisect_vars(&info, reaches, all);
            walk_release(&walk);
            return result;
        }
    }

    // A quiet walk only checks what it lists, and says nothing.
    bool quiet = walk.diff_options.flags & diff_flag_quiet;
    if (quiet)
        walk_visit_objects(&walk, release_only, check_only, &info);
    else
        walk_visit_objects(&walk, show_commit, show_object, &info);

    // show_commit fills these counters during the visit, so they can be printed only now. A quiet
    // walk does not count and prints no total.
    if (walk.count_only && !quiet) {
        if (walk.left_right)
            out_printf("%d\t%d\n", walk.count_left, walk.count_right);
        else
            out_printf("%d\n", walk.count_left + walk.count_right);
    }
    walk_release(&walk);
    return 0;
}
