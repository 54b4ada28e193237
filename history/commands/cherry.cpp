// The branch comparison by patch identity.
#include "history/commands/cherry.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/config/config.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "diff/settings/diff_settings.h"
#include "exchange/remote/ref_mapping.h"
#include "exchange/remote/remote.h"
#include "history/format/pretty.h"
#include "history/patch_id/patch_id.h"
#include "history/walk/walk.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "refs/revision/revision.h"

namespace {

const char *const cherry_usage[] = {"vok cherry [-v] [<upstream> [<head> [<limit>]]]", nullptr};
// The marks a walk leaves on commit records. patchid_collect_upstream clears them below both ends
// so that the caller's walk over the same records starts afresh.
const unsigned end_marks = walk_mark_seen | walk_mark_excluded | walk_mark_shown | walk_mark_added;

// Zero stands for full ids; any other value is the digit count handed to the abbreviation.
int abbrev_length = 0;

// A bare --abbrev gives 7 digits and --no-abbrev restores full ids. A given number is held to 4
// through 40, so 2 becomes 4 and 99 becomes 40.
int abbrev_option(const opt_desc *, const char *argument, int unset)
{
    if (unset) {
        abbrev_length = 0;
        return 0;
    }
    if (!argument) {
        abbrev_length = 7;
        return 0;
    }
    int value = atoi(argument);
    abbrev_length = value < 4 ? 4 : value > 40 ? 40 : value;
    return 0;
}

void queue_or_die(const char *text, walk_state *walk, unsigned marks)
{
    if (walk_add_commit_named(text, walk, marks) < 0)
        fatal_exit("unknown commit %s", text);
}

} // namespace

int walk_add_commit_named(const char *text, walk_state *walk, unsigned marks)
{
    content_id id;
    if (revname_to_id(text, &id))
        return -1;
    commit_rec *commit = commit_from_id_peeled(id, 1);
    if (!commit)
        return -1;
    // The marks go on the commit's shared record before it is queued, so whoever reads the pending
    // entry's item finds them there.
    commit->object.marks |= marks;
    walk_queue_object(walk, &commit->object, text);
    return 0;
}

// Flips which end is excluded, runs a walk of its own over the other side, then puts the marks
// back for the caller's walk.
void patchid_collect_upstream(walk_state *walk, patchid_table *table, const char *prefix)
{
    if (walk->pending.count != 2)
        fatal_exit("need exactly one range");
    repo_object *one = walk->pending.entries[0].item;
    repo_object *two = walk->pending.entries[1].item;
    // The exclusive or keeps the excluded bit only when one end has it and the other lacks it;
    // both or neither gives 0 and is refused.
    if (((one->marks ^ two->marks) & walk_mark_excluded) == 0)
        fatal_exit("not a range");
    patchid_table_init(table);
    // Saved because the flip and the clean-up below change the records that the caller's pending
    // list also points to.
    unsigned one_marks = one->marks, two_marks = two->marks;
    static walk_state upstream;
    walk_init(&upstream, prefix);
    // The head becomes the excluded end and the upstream the wanted one, so this walk yields what
    // the upstream has and the head lacks.
    one->marks ^= walk_mark_excluded;
    two->marks ^= walk_mark_excluded;
    walk_queue_object(&upstream, one, "^A");
    walk_queue_object(&upstream, two, "^B");
    if (walk_start(&upstream))
        fatal_exit("revision walk setup failed");
    while (commit_rec *commit = walk_next(&upstream)) {
        // A commit with a second parent is a merge and has no single patch to identify. The
        // caller's loop skips merges in the same way.
        if (commit->parents && commit->parents->next)
            continue;
        patchid_add(commit, table);
    }
    // Both histories are cleaned before the saved marks return, as cleaning also reaches the two
    // ends themselves.
    commit_unmark_ancestry(reinterpret_cast<commit_rec *>(one), end_marks);
    commit_unmark_ancestry(reinterpret_cast<commit_rec *>(two), end_marks);
    one->marks = one_marks;
    two->marks = two_marks;
    walk_release(&upstream);
}

int branchcmp_command(int argc, const char **argv, const char *prefix)
{
    int verbose = 0;
    const opt_desc table[] = {
        {opt_type_callback, 0, "abbrev", nullptr, "n", "use <n> digits to display ids",
         opt_flag_optional_arg, abbrev_option, 0},
        opt_entry_bool('v', nullptr, &verbose, "be verbose"),
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    argc = opt_parse_args(argc, argv, prefix, table, cherry_usage, 0);

    const char *upstream_name = nullptr;
    const char *head_name = "HEAD";
    const char *limit = nullptr;
    std::string configured;
    if (argc >= 1 && argc <= 3) {
        upstream_name = argv[0];
        if (argc >= 2)
            head_name = argv[1];
        if (argc == 3)
            limit = argv[2];
    } else {
        const branch_setting *branch = branch_setting_get(nullptr);
        if (!branch || !branch->merge_count || !branch->merge_mappings[0]->destination) {
            con_print_stream(stderr, "Could not find a tracked remote branch, please specify <upstream> "
                            "manually.\n");
            opt_usage_exit(cherry_usage, table);
        }
        // The name is kept in a string of this function, since upstream_name points into it until
        // the upstream is queued.
        configured = branch->merge_mappings[0]->destination;
        upstream_name = configured.c_str();
    }

    if (verbose)
        keep_commit_texts = 1;
    static walk_state walk;
    walk_init(&walk, prefix);
    walk.diff = 1;
    walk.ignore_merges = 1;
    walk.combine_merges = 0;
    walk.diff_options.flags |= diff_flag_recursive;
    // Head and upstream must be the first two pending entries: the comparison below reads them by
    // index, and patchid_collect_upstream demands exactly two.
    queue_or_die(head_name, &walk, 0);
    queue_or_die(upstream_name, &walk, walk_mark_excluded);
    // Equal ends leave nothing to list. They would also carry equal marks, which
    // patchid_collect_upstream rejects as not being a range.
    if (!content_id_compare(walk.pending.entries[0].item->id, walk.pending.entries[1].item->id)) {
        walk_release(&walk);
        return 0;
    }

    static patchid_table ids;
    patchid_collect_upstream(&walk, &ids, prefix);
    // Queued only now, because a third pending entry would have failed the check for exactly two
    // ends.
    if (limit)
        queue_or_die(limit, &walk, walk_mark_excluded);
    if (walk_start(&walk))
        fatal_exit("revision walk setup failed");
    // The walk runs to its end before any patch identity is looked up or any line printed.
    commit_chain *list = nullptr;
    while (commit_rec *commit = walk_next(&walk)) {
        if (commit->parents && commit->parents->next)
            continue;
        commit_chain_push(commit, &list);
    }
    for (commit_chain *link = list; link; link = link->next) {
        commit_rec *commit = link->item;
        char sign = patchid_find(commit, &ids) ? '-' : '+';
        const char *id = abbrev_length ? revname_shortest_abbrev(commit->object.id, abbrev_length)
                                       : hex_from_content_id(commit->object.id);
        if (verbose) {
            text_buf line;
            tbuf_scope release(line);
            pretty_context context{};
            if (commit_load(commit) == 0)
                pretty_render_commit(pretty_kind_oneline, commit, &line, &context);
            out_printf("%c %s %s\n", sign, id, line.data);
        } else {
            out_printf("%c %s\n", sign, id);
        }
    }
    commit_chain_release(list);
    patchid_table_release(&ids);
    walk_release(&walk);
    return 0;
}
