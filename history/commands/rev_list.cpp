// Commit listing.
#include "history/commands/rev_list.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/config/config.h"
#include "base/files/io.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "history/decorate/decorations.h"
#include "history/format/pretty.h"
#include "history/graph/graph.h"
#include "history/walk/walk.h"
#include "objects/commit/commit.h"
#include "objects/reach/reach.h"
#include "objects/store/object_store.h"
#include "refs/revision/revision.h"

namespace {

const char rev_list_usage[] =
    "usage: vok rev-list [OPTION] <commit-id>... [ -- paths... ]\n"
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
    "    --timestamp";

const char header_word[] = "--header";
const char timestamp_word[] = "--timestamp";
const char *const bisection_words[] = {"--bisect-all", "--bisect-vars"};
const char entry_prefix[] = "commit ";
const char standard_output[] = "standard output";

struct list_info {
    walk_state *walk;
    bool show_time;
    const char *header_prefix;
    char header_terminator;
};

void release_commit(commit_rec *commit)
{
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
        if (marks & walk_mark_left)
            walk->count_left++;
        else
            walk->count_right++;
        release_commit(commit);
        return;
    }
    if (info->show_time)
        printf("%u ", static_cast<unsigned>(commit->date));
    if (info->header_prefix)
        fputs(info->header_prefix, stdout);
    if (!walk->graph) {
        if (marks & walk_mark_boundary)
            putchar('-');
        else if (marks & walk_mark_excluded)
            putchar('^');
        else if (walk->left_right)
            putchar(marks & walk_mark_left ? '<' : '>');
    }

    if (walk->abbrev_commit && walk->abbrev)
        fputs(revname_shortest_abbrev(commit->object.id, walk->abbrev), stdout);
    else
        fputs(hex_from_content_id(commit->object.id), stdout);
    if (walk->print_parents)
        for (commit_chain *parent = commit->parents; parent; parent = parent->next)
            printf(" %s", hex_from_content_id(parent->item->object.id));
    if (walk->children_in_use) {
        auto *children =
            static_cast<commit_chain *>(obj_map_get(&walk->children, &commit->object));
        for (; children; children = children->next)
            printf(" %s", hex_from_content_id(children->item->object.id));
    }
    decor_show(stdout, walk, commit, false, nullptr);
    putchar(walk->commit_format == pretty_kind_oneline ? ' ' : '\n');

    if (walk->verbose_header && commit->text) {
        text_buf rendered;
        tbuf_scope release(rendered);
        pretty_context context{};
        context.abbrev = walk->abbrev;
        context.date_mode = walk->date_mode;
        context.reflog_info = walk->reflog_walk;
        pretty_render_commit(walk->commit_format, commit, &rendered, &context);
        if (walk->graph) {
            if (rendered.length) {
                if (walk->commit_format != pretty_kind_oneline)
                    graph_print_spacer_part(walk->graph);
                graph_print_text_beside(walk->graph, &rendered);
                if (rendered.data[rendered.length - 1] == '\n')
                    graph_print_separator_part(walk->graph);
                putchar('\n');
                if (graph_print_rest(walk->graph))
                    putchar('\n');
            } else if (graph_print_rest(walk->graph)) {
                putchar('\n');
            }
        } else if (walk->commit_format != pretty_kind_user || rendered.length) {
            fwrite(rendered.data, 1, rendered.length, stdout);
            putchar(info->header_terminator);
        }
    } else if (graph_print_rest(walk->graph)) {
        putchar('\n');
    }
    io_flush_or_quit(stdout, standard_output);
    release_commit(commit);
}

void show_object(repo_object *object, const name_path_link *path, const char *name, void *data)
{
    (void)data;
    char *text = reach_path_text(path, name);
    if (object->type == obj_type_blob && !odb_has_object(object->id))
        fatal_exit("missing blob object '%s'", hex_from_content_id(object->id));
    const char *newline = strchr(text, '\n');
    if (newline)
        printf("%s %.*s\n", hex_from_content_id(object->id), static_cast<int>(newline - text),
               text);
    else
        printf("%s %s\n", hex_from_content_id(object->id), text);
    free(text);
}

void release_only(commit_rec *commit, void *)
{
    release_commit(commit);
}

void check_only(repo_object *object, const name_path_link *, const char *, void *)
{
    if (object->type == obj_type_blob && !odb_has_object(object->id))
        fatal_exit("missing blob object '%s'", hex_from_content_id(object->id));
}

void show_edge(commit_rec *commit, void *)
{
    printf("-%s\n", hex_from_content_id(commit->object.id));
}

} // namespace

int commit_list_command(int argc, const char **argv, const char *prefix)
{
    cfg_read_all(decor_colour_config, nullptr);
    walk_state walk;
    walk_init(&walk, prefix);
    walk.abbrev = 0;
    walk.commit_format = walk_format_unset;
    int left = walk_parse_args(argc, argv, &walk, nullptr);

    list_info info{&walk, false, nullptr, '\0'};
    for (int i = 1; i < left; i++) {
        const char *word = argv[i];
        if (!strcmp(word, header_word)) {
            walk.verbose_header = 1;
            continue;
        }
        if (!strcmp(word, timestamp_word)) {
            info.show_time = true;
            continue;
        }
        for (const char *bisection : bisection_words)
            if (!strcmp(word, bisection))
                fatal_exit("bisection is not available yet");
        usage_exit(rev_list_usage);
    }
    if (walk.bisect)
        fatal_exit("bisection is not available yet");

    if (walk.commit_format != walk_format_unset) {
        info.header_terminator = '\n';
        info.header_prefix = walk.commit_format == pretty_kind_oneline ? "" : entry_prefix;
    } else if (walk.verbose_header) {
        walk.commit_format = pretty_kind_raw;
    }

    if ((!walk.commits && !(walk.list_tags || walk.list_trees || walk.list_blobs) &&
         !walk.pending.count) ||
        walk.diff)
        usage_exit(rev_list_usage);

    keep_commit_texts = walk.verbose_header || msgfilter_has_patterns(&walk.message_filter);

    if (walk_start(&walk))
        fatal_exit("revision walk setup failed");
    if (walk.list_trees)
        reach_mark_edge_trees(walk.commits, walk.list_edges, show_edge, nullptr);

    // A quiet walk only checks what it lists, and says nothing.
    bool quiet = walk.diff_options.flags & diff_flag_quiet;
    if (quiet)
        walk_visit_objects(&walk, release_only, check_only, &info);
    else
        walk_visit_objects(&walk, show_commit, show_object, &info);

    if (walk.count_only && !quiet) {
        if (walk.left_right)
            printf("%d\t%d\n", walk.count_left, walk.count_right);
        else
            printf("%d\n", walk.count_left + walk.count_right);
    }
    walk_release(&walk);
    return 0;
}
