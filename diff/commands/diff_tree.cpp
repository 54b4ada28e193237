// Two trees, a commit against its parents, or id lines from standard input.
#include "diff/commands/diff_tree.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "base/text/text_buf.h"
#include "diff/commands/diff_plumbing_setup.h"
#include "diff/settings/diff_settings.h"
#include "diff/tree/tree_diff.h"
#include "history/log_output/log_output.h"
#include "history/walk/walk.h"
#include "objects/commit/commit.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"

namespace {

// Shows the changes between two trees or between a commit and its parents, for the objects named
// as arguments and then, with --stdin, for the lines of standard input. Both sources end in the
// same helpers: commits go to logout_show_commit, tree pairs to tdiff_trees and
// logout_emit_commit_diff. The comparisons share the settings inside the walk, so one exit status
// is worked out at the end, before the walk is released.
const char diff_tree_usage[] = "vok diff-tree [--stdin] [-m] [-c | --cc] [-r] [--root] "
                               "[<diff-options>] <tree-ish> [<tree-ish>] [<path>...]";
const char stdin_word[] = "--stdin";

void format_default(walk_state *walk, walk_setup *)
{
    diff_tree_format_default(walk);
}

// The walk shows a commit against its parents.
int show_commit_against_parents(walk_state *walk, commit_rec *commit)
{
    logout_show_commit(walk, commit);
    return 0;
}

void compare_two(walk_state *walk, const content_id &old_id, const content_id &new_id)
{
    tdiff_trees(old_id, new_id, "", &walk->diff_options);
    logout_emit_commit_diff(walk);
}

// One line of standard input: an id line, or text passed through.
void take_stdin_line(walk_state *walk, const text_buf &line)
{
    const char *text = line.data;
    size_t length = line.length;
    content_id id;
    // The length test comes first, so that an id is decoded only from a line of at least 40
    // characters. Other text goes out unchanged with its newline.
    if (length < 40 || hex_to_content_id(text, id.hash) < 0) {
        out_write(text, length);
        out_byte('\n');
        out_end_record();
        return;
    }
    repo_object *object = obj_load_by_id(id);
    // An object that can't be loaded ends the work on this line only; the following lines are
    // still read.
    if (!object)
        return;
    if (object->type == obj_type_commit) {
        auto *commit = reinterpret_cast<commit_rec *>(object);
        // Ids after the commit replace its parents. Each takes 41 characters with its separator:
        // in a line of 122, the parents start at 41 and 82, and the next step to 123 ends the
        // loop.
        if (length > 40 && isspace(static_cast<unsigned char>(text[40]))) {
            commit_chain *parents = nullptr;
            commit_chain **tail = &parents;
            for (size_t at = 41; at + 40 <= length; at += 41) {
                content_id parent_id;
                if (hex_to_content_id(text + at, parent_id.hash) < 0)
                    break;
                commit_rec *parent = commit_from_id_peeled(parent_id, 1);
                if (!parent)
                    break;
                tail = &commit_chain_push(parent, tail)->next;
                if (at + 40 < length && !isspace(static_cast<unsigned char>(text[at + 40])))
                    break;
            }
            // The old chain is released before the new one takes its place. The object itself is
            // changed, so a later use of this commit in the run sees these parents.
            commit_chain_release(commit->parents);
            commit->parents = parents;
        }
        show_commit_against_parents(walk, commit);
        return;
    }
    if (object->type == obj_type_tree) {
        content_id second;
        // 81 characters are two ids of 40 and the separator, so nothing may follow the second id.
        // The length is tested before text[40] and text + 41 are read.
        if (length != 81 || !isspace(static_cast<unsigned char>(text[40])) ||
            hex_to_content_id(text + 41, second.hash) < 0 ||
            odb_object_type(second, nullptr) != obj_type_tree) {
            report_error("need two trees, separated by one space");
            return;
        }
        out_printf("%s", hex_from_content_id(id));
        out_printf(" %s\n", hex_from_content_id(second));
        compare_two(walk, id, second);
        out_end_record();
        return;
    }
    report_error("object %s is a %s, not a commit or tree", hex_from_content_id(id),
                 obj_type_name(object->type));
}

} // namespace

// Gets its choice in before diff_plumbing_setup falls back to raw. Patch needs both combine_merges
// and dense_combined; a format already chosen stays.
void diff_tree_format_default(walk_state *walk)
{
    if (walk->diff_options.output_format)
        return;
    walk->diff_options.output_format =
        walk->combine_merges && walk->dense_combined ? diff_output_patch : diff_output_raw;
}

int tree_tree_diff_command(int argc, const char **argv, const char *prefix)
{
    static walk_state walk;
    walk_setup setup{nullptr, format_default, nullptr};
    walk_init(&walk, prefix);
    walk.diff = 1;
    // Leaves --stdin among the unparsed arguments, where the loop below finds it.
    walk.caller_reads_stdin = 1;
    int left = diff_plumbing_setup(&walk, argc, argv, &setup);
    bool read_stdin = false;
    for (int i = 1; i < left; i++) {
        if (strcmp(argv[i], stdin_word))
            usage_exit(diff_tree_usage);
        read_stdin = true;
    }

    uint32_t count = walk.pending.count;
    diff_settings *settings = &walk.diff_options;
    if (count == 1) {
        repo_object *object = walk.pending.entries[0].item;
        commit_rec *commit = commit_from_id_peeled(object->id, 1);
        if (object->type == obj_type_commit && commit)
            show_commit_against_parents(&walk, commit);
    } else if (count == 2) {
        object_vector_entry *one = &walk.pending.entries[0];
        object_vector_entry *two = &walk.pending.entries[1];
        // An excluded second object becomes the old side: B ^A compares A with B.
        if (two->item->marks & walk_mark_excluded)
            std::swap(one, two);
        compare_two(&walk, one->item->id, two->item->id);
    } else if (count == 0 && !read_stdin) {
        usage_exit(diff_tree_usage);
    }
    if (!read_stdin) {
        int status = diff_exit_status(settings, 0);
        walk_release(&walk);
        return status;
    }

    // Set before the first line is read, so the flags hold for the whole of standard input.
    if (settings->rename_mode)
        settings->caller_flags |= diff_caller_load_index | diff_caller_tree_renames;
    text_buf line;
    tbuf_scope release(line);
    while (tbuf_read_line(&line, stdin, '\n') != EOF)
        take_stdin_line(&walk, line);
    int status = diff_exit_status(settings, 0);
    walk_release(&walk);
    return status;
}
