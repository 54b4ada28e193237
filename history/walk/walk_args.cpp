// Reading a history command's argument vector into its walk: reference
// selections, revisions, the walk's options and the path arguments.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/options/options.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/repo/setup.h"
#include "base/text/name_list.h"
#include "base/text/text.h"
#include "base/text/text_buf.h"
#include "base/time/date.h"
#include "diff/tree/tree_diff.h"
#include "history/decorate/decorations.h"
#include "history/format/pretty.h"
#include "history/graph/graph.h"
#include "history/reflog_walk/reflog_walk.h"
#include "history/walk/walk.h"
#include "history/walk/walk_internal.h"
#include "index/file/staging_index.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "platform/regex.h"
#include "refs/log/ref_log.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"

namespace {

// Turns a history command's words into walk state in one left-to-right pass, then settles defaults
// and dependent settings once the words are known. Reference selections queue marked objects on
// the walk, using the mark bits in force when the word is met. Other options mostly set fields,
// several of which are read only by the closing steps. Words that nobody recognises are packed
// together just after argv[0] for the caller, and paths are gathered in a separate list until the
// pass ends. The option reader can also be driven one option at a time by a generic option parser.
const char end_of_options[] = "--";
const char merge_head_name[] = "MERGE_HEAD";
const char bisect_bad_prefix[] = "refs/bisect/bad";
const char bisect_good_prefix[] = "refs/bisect/good";
const char no_encoding_word[] = "none";
const char oneline_format_name[] = "oneline";

// The reference selections, order-dependent and read by walk_parse_args.
const char *const selection_words[] = {
    "--all", "--branches", "--tags", "--remotes", "--reflog",
    "--not", "--no-walk", "--do-walk", "--bisect",
};

// Callback data for the reference visitors. The marks are a copy taken when the selection word is
// read, so a later --not does not change references already queued.
struct selection {
    walk_state *walk;
    unsigned marks;
};

// Visitor callback that queues one reference as a starting point with the selection's marks. It
// returns 0 for each reference, so it never reports a failure to the visitor.
int queue_reference(const char *name, const content_id &id, unsigned, void *data)
{
    auto *select = static_cast<selection *>(data);
    repo_object *object = walk_load_marked(name, id, select->marks);
    // The name is duplicated and handed to the walk, so the queued entry does not depend on the
    // visitor's own buffer.
    walk_queue_named(select->walk, object, walk_own_text(select->walk, mem_dup_text(name)),
                     obj_no_mode);
    return 0;
}

// State for reading one reference log. A new one is built for each log, which makes the warned
// flag count per log and not per command.
struct log_roots {
    walk_state *walk;
    unsigned marks;
    const char *log_name;
    bool warned;
};

// Queues one id found in a log. An id whose object can no longer be loaded is skipped with a
// warning, so a partly pruned log still contributes its remaining entries.
void queue_log_id(log_roots *roots, const content_id &id)
{
    // A null id names no object. The old side of an entry that records a reference's creation is
    // null, so this is ordinary input and gets no warning.
    if (content_id_is_null(id))
        return;
    repo_object *object = obj_load_by_id(id);
    if (!object) {
        if (!roots->warned)
            report_warning("reflog of '%s' references pruned commits", roots->log_name);
        roots->warned = true;
        return;
    }
    object->marks |= roots->marks;
    walk_queue_named(roots->walk, object, "", obj_no_mode);
}

// Both sides of the entry are queued, because the old id of the earliest entry may appear nowhere
// else in the log. An id shared by neighbouring entries is therefore passed on twice.
int queue_log_entry(const content_id &old_id, const content_id &new_id, const char *, int64_t,
                    int, const char *, void *data)
{
    auto *roots = static_cast<log_roots *>(data);
    queue_log_id(roots, old_id);
    queue_log_id(roots, new_id);
    return 0;
}

int queue_one_log(const char *name, const content_id &, unsigned, void *data)
{
    auto *select = static_cast<selection *>(data);
    log_roots roots{select->walk, select->marks, name, false};
    refhist_visit_entries(name, queue_log_entry, &roots);
    return 0;
}

// "--NAME=VALUE" or "--NAME VALUE": arguments consumed with *value set,
// 0 when the argument is not that option. A missing value is fatal.
int match_valued(int count, const char **argv, const char *name, const char **value)
{
    const char *argument = argv[0];
    if (argument[0] != '-' || argument[1] != '-')
        return 0;
    size_t length = strlen(name);
    if (strncmp(argument + 2, name, length))
        return 0;
    // The name was compared only as a prefix, so what follows it decides. For "date", "--date=iso"
    // leaves "=iso" and matches with one word used, "--date iso" leaves nothing and uses two, and
    // "--date-order" leaves "-order" and is refused.
    const char *rest = argument + 2 + length;
    if (*rest == '=') {
        *value = rest + 1;
        return 1;
    }
    if (*rest)
        return 0;
    // The count covers the words from argv[0] on, so 1 means that there is no next word to take as
    // the value.
    if (count < 2)
        fatal_exit("option '%s' requires a value", name);
    *value = argv[1];
    return 2;
}

// Reads a whole decimal number that fits an int, or ends the command. A sign is accepted, so
// negative counts pass through to the caller.
int parse_count(const char *text, const char *option)
{
    char *end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so a stale value
    // would make a good number look bad.
    errno = 0;
    long value = strtol(text, &end, 10);
    // Empty text needs its own test, since the conversion then stops at the terminator just as it
    // does after a good number. "5x" fails because the end pointer rests on the x. The range test
    // matters where long is wider than int.
    if (!*text || *end || errno || value < INT_MIN || value > INT_MAX)
        fatal_exit("'%s': not an integer for %s", text, option);
    return static_cast<int>(value);
}

int64_t parse_seconds(const char *text, const char *option)
{
    char *end = nullptr;
    errno = 0;
    unsigned long long value = strtoull(text, &end, 10);
    // strtoull accepts a minus sign and wraps the result to a huge value, so a leading minus has
    // to be refused by hand.
    if (!*text || *end || errno || *text == '-')
        fatal_exit("'%s': not a number of seconds for %s", text, option);
    return static_cast<int64_t>(value);
}

int64_t parse_date(const char *text)
{
    return static_cast<int64_t>(date_parse_approx(text, nullptr));
}

// A notes reference named on the command line, completed to a full name
// and appended to the walk's display list.
void add_notes_display_ref(walk_state *walk, const char *name)
{
    if (!walk->notes_options.refs) {
        // The list is created only when the first reference is named. mem_alloc gives raw storage,
        // so the object is constructed in place before its fields are touched.
        walk->notes_options.refs = static_cast<name_list *>(mem_alloc(sizeof(name_list)));
        new (walk->notes_options.refs) name_list();
        walk->notes_options.refs->owns_texts = 1;
    }
    // Examples of the completion: "commits" becomes "refs/notes/commits", "notes/x" becomes
    // "refs/notes/x", and "refs/other/x" stays as it is.
    std::string full;
    if (!strncmp(name, "refs/", 5))
        full = name;
    else if (!strncmp(name, "notes/", 6))
        full = std::string("refs/") + name;
    else
        full = std::string("refs/notes/") + name;
    // The completed name is destroyed when this function returns, so the code depends on the list
    // keeping its own copy. owns_texts is set before the first append for that reason.
    nlist_append(walk->notes_options.refs, full.c_str());
}

bool is_selection_word(const char *argument)
{
    for (const char *word : selection_words)
        if (!strcmp(argument, word))
            return true;
    return false;
}

// The reference selections of walk_parse_args: 1 when the argument was one.
int take_selection(walk_state *walk, const char **argv, int count, int index, unsigned *marks,
                   const walk_setup *setup, int *consumed)
{
    const char *argument = argv[index];
    // With a nested path, the visits that have a nested form read that repository's references and
    // not those of the current one.
    const char *nested = setup ? setup->nested_path : nullptr;
    // Takes the marks as they stand now. Because --not flips the caller's bits, "--branches --not
    // --tags" queues the branches unmarked and the tags as excluded.
    selection select{walk, *marks};
    *consumed = 1;
    if (!strcmp(argument, "--all")) {
        if (nested) {
            ref_visit_all_nested(nested, queue_reference, &select);
            ref_visit_head_nested(nested, queue_reference, &select);
        } else {
            ref_visit_all(queue_reference, &select);
            ref_visit_head(queue_reference, &select);
        }
        return 1;
    }
    if (!strcmp(argument, "--branches")) {
        nested ? ref_visit_branches_nested(nested, queue_reference, &select)
               : ref_visit_branches(queue_reference, &select);
        return 1;
    }
    // The bad references are queued with the current marks and the good ones with the excluded bit
    // flipped, which gives the range reachable from bad but not from good. After an earlier --not,
    // the two roles swap.
    if (!strcmp(argument, "--bisect")) {
        ref_visit_prefix(bisect_bad_prefix, queue_reference, &select);
        selection good{walk, *marks ^ walk_mark_excluded};
        ref_visit_prefix(bisect_good_prefix, queue_reference, &good);
        walk->bisect = 1;
        return 1;
    }
    if (!strcmp(argument, "--tags")) {
        nested ? ref_visit_tags_nested(nested, queue_reference, &select)
               : ref_visit_tags(queue_reference, &select);
        return 1;
    }
    if (!strcmp(argument, "--remotes")) {
        nested ? ref_visit_remote_tracking_nested(nested, queue_reference, &select)
               : ref_visit_remote_tracking(queue_reference, &select);
        return 1;
    }
    const char *value = nullptr;
    // The count and vector are shifted so that the current word is the first. The value may be the
    // following word, in which case two words are reported as consumed.
    int used = match_valued(count - index, argv + index, "glob", &value);
    if (used) {
        ref_visit_glob(queue_reference, value, &select);
        *consumed = used;
        return 1;
    }
    if (!strncmp(argument, "--branches=", 11)) {
        ref_visit_glob_under(queue_reference, argument + 11, ref_branch_prefix, &select);
        return 1;
    }
    if (!strncmp(argument, "--tags=", 7)) {
        ref_visit_glob_under(queue_reference, argument + 7, ref_tag_prefix, &select);
        return 1;
    }
    if (!strncmp(argument, "--remotes=", 10)) {
        ref_visit_glob_under(queue_reference, argument + 10, ref_remote_prefix, &select);
        return 1;
    }
    if (!strcmp(argument, "--reflog")) {
        refhist_visit_all_logs(queue_one_log, &select);
        return 1;
    }
    // This is a toggle and not a switch, so a second --not returns to including. The change is
    // written through the caller's pointer and lasts for the words that follow.
    if (!strcmp(argument, "--not")) {
        *marks ^= walk_mark_excluded;
        return 1;
    }
    if (!strcmp(argument, "--no-walk")) {
        walk->no_walk = 1;
        return 1;
    }
    if (!strcmp(argument, "--do-walk")) {
        walk->no_walk = 0;
        return 1;
    }
    return 0;
}

// Reads revisions line by line until an empty line or the end of input. After a "--" line each
// further line is taken as a path, including empty ones and those that begin with a dash.
void read_revisions_from_stdin(walk_state *walk, std::vector<const char *> &paths)
{
    // A stream can be consumed only once, so a repeated --stdin ends the command before anything
    // more is read.
    if (walk->stdin_read)
        fatal_exit("--stdin given twice?");
    walk->stdin_read = true;
    text_buf line;
    tbuf_scope release(line);
    bool reading_paths = false;
    while (!tbuf_read_line(&line, stdin, '\n')) {
        if (reading_paths) {
            paths.push_back(walk_own_text(walk, mem_dup_text(line.data)));
            continue;
        }
        if (!line.length)
            break;
        if (line.data[0] == '-') {
            if (!strcmp(line.data, end_of_options)) {
                reading_paths = true;
                continue;
            }
            fatal_exit("options not supported in --stdin mode");
        }
        // The line buffer is reused for the next line, so the revision text is duplicated and
        // given to the walk before it is parsed.
        const char *text = walk_own_text(walk, mem_dup_text(line.data));
        // The marks are 0, so a --not on the command line does not reach these revisions. The last
        // argument has the value used once "--" has been seen, and here too a failure is fatal and
        // is not retried as a file name.
        if (walk_parse_revision(text, walk, 0, true))
            fatal_exit("bad revision '%s'", text);
        walk->revision_given = true;
    }
}

// Tests a path against a null-terminated list of prefixes that match only at directory borders. A
// null list lets everything through, whereas a list holding only its terminator lets nothing
// through.
bool path_under_limits(const char *path, const char *const *limits)
{
    if (!limits)
        return true;
    for (; *limits; limits++) {
        size_t length = strlen(*limits);
        if (!length)
            return true;
        if (strncmp(path, *limits, length))
            continue;
        // The limit "src" accepts "src" and "src/a.c" but not "srcs/a.c". The last test serves
        // limits such as "src/", where the slash is already part of the compared prefix.
        if (!path[length] || path[length] == '/' || (*limits)[length - 1] == '/')
            return true;
    }
    return false;
}

// Returns null when the name does not resolve, despite what the name suggests. The caller turns
// null into a fatal message that fits its case.
commit_rec *resolve_commit_or_die(const char *name)
{
    content_id id;
    commit_rec *commit = nullptr;
    if (!revname_to_id(name, &id))
        commit = commit_from_id_peeled(id, 1);
    return commit;
}

// Prepares the walk for --merge: commits on either side of the merge since the common ancestors,
// limited to paths that are still in conflict. It must run after the command line's path limits
// are stored, because it filters by them and then replaces them.
void setup_merge_conflicts(walk_state *walk)
{
    commit_rec *head = resolve_commit_or_die(ref_head_name);
    if (!head)
        fatal_exit("--merge without HEAD?");
    commit_rec *other = resolve_commit_or_die(merge_head_name);
    if (!other)
        fatal_exit("--merge without MERGE_HEAD?");
    walk_queue_named(walk, &head->object, ref_head_name, obj_no_mode);
    walk_queue_named(walk, &other->object, merge_head_name, obj_no_mode);
    // The common ancestors are queued as excluded, so history shared by both sides is cut off.
    // HEAD's side gets the left mark, as in a symmetric range.
    commit_chain *bases = commit_common_ancestors_two(head, other, 1);
    walk_queue_commit_chain(walk, bases, walk_mark_excluded);
    commit_chain_release(bases);
    head->object.marks |= walk_mark_left;

    staging_index *index = &default_staging_index;
    if (!(index->state & idx_state_read))
        idx_load(index);
    std::vector<const char *> conflicted;
    for (uint32_t i = 0; i < index->count; i++) {
        const staged_entry *entry = index->entries[i];
        // A nonzero stage marks an entry of an unresolved merge. Resolved entries have stage 0 and
        // are passed over.
        if (!idx_entry_stage(entry) || !path_under_limits(entry->path, walk->path_limits))
            continue;
        // One conflicted path can have up to three staged entries. They stand next to each other
        // in the sorted index, so comparing with the last kept path is enough to list it once.
        if (!conflicted.empty() && !strcmp(conflicted.back(), entry->path))
            continue;
        conflicted.push_back(mem_dup_text(entry->path));
    }
    // One extra slot holds the terminator. With no conflicts the array is empty but still not
    // null, so walk_parse_args will treat the walk as having path limits.
    auto **limits = static_cast<const char **>(mem_alloc((conflicted.size() + 1) * sizeof(char *)));
    for (size_t i = 0; i < conflicted.size(); i++)
        limits[i] = conflicted[i];
    limits[conflicted.size()] = nullptr;
    // The old limits may be dropped only now, because the loop above was still reading them.
    walk_drop_path_limits(walk);
    walk->path_limits = limits;
    walk->path_limits_owned = true;
    walk->limited = 1;
}

} // namespace

// Reads one option at argv[0]. The result is the number of words used, 0 when the word was not
// taken and has been appended to left, or a negative value after an error. At most one word is
// appended per call, and left_count is advanced with it.
int walk_take_option(walk_state *walk, int count, const char **argv, int *left_count,
                     const char **left)
{
    const char *argument = argv[0];
    const char *value = nullptr;
    int used;

    // These words depend on their order and on the current marks, which this function does not
    // have. walk_parse_args handles them before calling here, so the test serves direct callers.
    if (is_selection_word(argument)) {
        left[(*left_count)++] = argument;
        return 0;
    }
    // A count limit also cancels an earlier --no-walk. Order matters: "--no-walk -3" walks, while
    // "-3 --no-walk" does not.
    if ((used = match_valued(count, argv, "max-count", &value))) {
        walk->max_count = parse_count(value, "--max-count");
        walk->no_walk = 0;
        return used;
    }
    if ((used = match_valued(count, argv, "skip", &value))) {
        walk->skip_count = parse_count(value, "--skip");
        return used;
    }
    if (argument[0] == '-' && byte_is_digit(static_cast<unsigned char>(argument[1]))) {
        walk->max_count = parse_count(argument + 1, "the count option");
        walk->no_walk = 0;
        return 1;
    }
    if (!strcmp(argument, "-n")) {
        if (count < 2)
            return report_error("-n requires an argument");
        walk->max_count = parse_count(argv[1], "-n");
        walk->no_walk = 0;
        return 2;
    }
    // The exact "-n" has to be tested first. Otherwise it would land here with an empty number and
    // end the command. "-n5" is parsed from its third character as 5.
    if (!strncmp(argument, "-n", 2)) {
        walk->max_count = parse_count(argument + 2, "-n");
        walk->no_walk = 0;
        return 1;
    }
    if ((used = match_valued(count, argv, "max-age", &value))) {
        walk->max_age = parse_seconds(value, "--max-age");
        return used;
    }
    // Stores into the same field as --max-age, so both hold a point in time in seconds and the
    // later option wins. The upper bound, --before or --until, shares min_age in the same way.
    if ((used = match_valued(count, argv, "since", &value)) ||
        (used = match_valued(count, argv, "after", &value))) {
        walk->max_age = parse_date(value);
        return used;
    }
    if ((used = match_valued(count, argv, "min-age", &value))) {
        walk->min_age = parse_seconds(value, "--min-age");
        return used;
    }
    if ((used = match_valued(count, argv, "before", &value)) ||
        (used = match_valued(count, argv, "until", &value))) {
        walk->min_age = parse_date(value);
        return used;
    }
    if (!strcmp(argument, "--first-parent")) {
        walk->first_parent_only = 1;
        return 1;
    }
    if (!strcmp(argument, "--ancestry-path")) {
        walk->ancestry_path = 1;
        walk->limited = 1;
        walk->follow_same_parent = 0;
        return 1;
    }
    // The log walk is created once, so repeating the option keeps the existing one.
    if (!strcmp(argument, "-g") || !strcmp(argument, "--walk-reflogs")) {
        if (!walk->reflog_walk)
            rlwalk_init(&walk->reflog_walk);
        return 1;
    }
    if (!strcmp(argument, "--default")) {
        if (count < 2)
            return report_error("bad --default argument");
        walk->default_revision = argv[1];
        return 2;
    }
    if (!strcmp(argument, "--merge")) {
        walk->merge_conflicts = 1;
        return 1;
    }
    // Shares topo_order with --date-order and differs only in stack_order. When both are given,
    // the later one decides.
    if (!strcmp(argument, "--topo-order")) {
        walk->topo_order = 1;
        walk->stack_order = 1;
        return 1;
    }
    if (!strcmp(argument, "--simplify-merges")) {
        walk->simplify_merges = 1;
        walk->rewrite_parents = 1;
        walk->limited = 1;
        walk->follow_same_parent = 0;
        return 1;
    }
    // Sets everything --simplify-merges does, and adds pruning and the loading of decorations,
    // which happens at once while options are still being read.
    if (!strcmp(argument, "--simplify-by-decoration")) {
        walk->simplify_merges = 1;
        walk->by_decoration = 1;
        walk->rewrite_parents = 1;
        walk->limited = 1;
        walk->prune = 1;
        walk->follow_same_parent = 0;
        decor_load(decor_style_short);
        return 1;
    }
    if (!strcmp(argument, "--date-order")) {
        walk->topo_order = 1;
        walk->stack_order = 0;
        return 1;
    }
    if (!strncmp(argument, "--early-output", 14)) {
        const char *rest = argument + 14;
        if (*rest == '=') {
            walk->topo_order = 1;
            walk->early_output_count = parse_count(rest + 1, "--early-output");
        } else if (!*rest) {
            walk->topo_order = 1;
            walk->early_output_count = 100;
        }
        return 1;
    }
    if (!strcmp(argument, "--parents")) {
        walk->rewrite_parents = 1;
        walk->print_parents = 1;
        return 1;
    }
    if (!strcmp(argument, "--dense")) {
        walk->dense = 1;
        return 1;
    }
    if (!strcmp(argument, "--sparse")) {
        walk->dense = 0;
        return 1;
    }
    if (!strcmp(argument, "--show-all")) {
        walk->show_all = 1;
        return 1;
    }
    if (!strcmp(argument, "--remove-empty")) {
        walk->remove_empty = 1;
        return 1;
    }
    if (!strcmp(argument, "--merges")) {
        walk->merges_only = 1;
        return 1;
    }
    if (!strcmp(argument, "--no-merges")) {
        walk->no_merges = 1;
        return 1;
    }
    if (!strcmp(argument, "--boundary")) {
        walk->boundary = 1;
        walk->boundary_emitting = 0;
        return 1;
    }
    if (!strcmp(argument, "--left-right")) {
        walk->left_right = 1;
        return 1;
    }
    if (!strcmp(argument, "--count")) {
        walk->count_only = 1;
        return 1;
    }
    if (!strcmp(argument, "--cherry-pick")) {
        walk->cherry_pick = 1;
        walk->limited = 1;
        return 1;
    }
    if (!strcmp(argument, "--objects")) {
        walk->list_tags = walk->list_trees = walk->list_blobs = 1;
        return 1;
    }
    if (!strcmp(argument, "--objects-edge")) {
        walk->list_tags = walk->list_trees = walk->list_blobs = walk->list_edges = 1;
        return 1;
    }
    if (!strcmp(argument, "--unpacked")) {
        walk->unpacked_only = 1;
        return 1;
    }
    if (!strncmp(argument, "--unpacked-in", 13))
        fatal_exit("--unpacked-in=<pack> is not supported any more");
    // The short options from here on are taken by the walk before the diff options see them, since
    // the diff reader is asked last.
    if (!strcmp(argument, "-r")) {
        walk->diff = 1;
        walk->diff_options.flags |= diff_flag_recursive;
        return 1;
    }
    if (!strcmp(argument, "-t")) {
        walk->diff = 1;
        walk->diff_options.flags |= diff_flag_recursive | diff_flag_tree_in_recursive;
        return 1;
    }
    if (!strcmp(argument, "-m")) {
        walk->ignore_merges = 0;
        return 1;
    }
    if (!strcmp(argument, "-c")) {
        walk->diff = 1;
        walk->combine_merges = 1;
        walk->dense_combined = 0;
        return 1;
    }
    if (!strcmp(argument, "--cc")) {
        walk->diff = 1;
        walk->combine_merges = 1;
        walk->dense_combined = 1;
        return 1;
    }
    if (!strcmp(argument, "-v")) {
        walk->verbose_header = 1;
        return 1;
    }
    if (!strcmp(argument, "--pretty")) {
        walk->verbose_header = 1;
        walk->pretty_given = 1;
        pretty_parse_format_option("", walk);
        return 1;
    }
    if (!strncmp(argument, "--pretty=", 9) || !strncmp(argument, "--format=", 9)) {
        walk->verbose_header = 1;
        walk->pretty_given = 1;
        pretty_parse_format_option(argument + 9, walk);
        return 1;
    }
    if (!strcmp(argument, "--show-notes") || !strncmp(argument, "--show-notes=", 13)) {
        walk->show_notes = 1;
        walk->notes_chosen = 1;
        // Both accepted spellings have at least twelve characters, so index 12 holds either the
        // terminator or the equals sign and can be read in both cases.
        if (argument[12] == '=')
            add_notes_display_ref(walk, argument + 13);
        return 1;
    }
    if (!strcmp(argument, "--no-notes")) {
        walk->show_notes = 0;
        walk->notes_chosen = 1;
        return 1;
    }
    if (!strcmp(argument, "--standard-notes")) {
        walk->notes_chosen = 1;
        // The flag has the opposite sense to the option: the bit is cleared to have the standard
        // notes and set to leave them out.
        walk->notes_options.flags &= ~1u;
        return 1;
    }
    if (!strcmp(argument, "--no-standard-notes")) {
        walk->notes_options.flags |= 1u;
        return 1;
    }
    if (!strcmp(argument, "--oneline")) {
        walk->verbose_header = 1;
        pretty_parse_format_option(oneline_format_name, walk);
        walk->pretty_given = 1;
        walk->abbrev_commit = 1;
        return 1;
    }
    if (!strcmp(argument, "--graph")) {
        walk->topo_order = 1;
        walk->rewrite_parents = 1;
        // Repeating --graph keeps the first graph. The parent rewriting set here is also why
        // --graph together with --children is refused at the end of walk_parse_args.
        if (!walk->graph)
            walk->graph = graph_new(walk);
        return 1;
    }
    if (!strcmp(argument, "--root")) {
        walk->root_diff = 1;
        return 1;
    }
    if (!strcmp(argument, "--no-commit-id")) {
        walk->no_commit_id = 1;
        return 1;
    }
    if (!strcmp(argument, "--always")) {
        walk->always_show_entry = 1;
        return 1;
    }
    if (!strcmp(argument, "--no-abbrev")) {
        walk->abbrev = 0;
        return 1;
    }
    if (!strcmp(argument, "--abbrev")) {
        walk->abbrev = 7;
        return 1;
    }
    if (!strncmp(argument, "--abbrev=", 9)) {
        unsigned long digits = strtoul(argument + 9, nullptr, 10);
        // The length is held between 4 and 40: 2 becomes 4, 10 stays 10 and 64 becomes 40. Text
        // without digits converts to 0 and so also gives 4.
        walk->abbrev = digits <= 3 ? 4 : digits > 40 ? 40 : static_cast<int>(digits);
        return 1;
    }
    if (!strcmp(argument, "--abbrev-commit")) {
        walk->abbrev_commit = 1;
        return 1;
    }
    if (!strcmp(argument, "--full-diff")) {
        walk->diff = 1;
        walk->full_diff = 1;
        return 1;
    }
    if (!strcmp(argument, "--full-history")) {
        walk->follow_same_parent = 0;
        return 1;
    }
    if (!strcmp(argument, "--relative-date")) {
        walk->date_mode = date_mode_relative;
        walk->date_mode_given = 1;
        return 1;
    }
    if ((used = match_valued(count, argv, "date", &value))) {
        walk->date_mode = date_parse_mode_name(value);
        walk->date_mode_given = 1;
        return used;
    }
    if (!strcmp(argument, "--log-size")) {
        walk->show_log_size = 1;
        return 1;
    }
    if ((used = match_valued(count, argv, "author", &value))) {
        msgfilter_add(&walk->message_filter, msgfilter_field_author, value);
        return used;
    }
    if ((used = match_valued(count, argv, "committer", &value))) {
        msgfilter_add(&walk->message_filter, msgfilter_field_committer, value);
        return used;
    }
    if ((used = match_valued(count, argv, "grep", &value))) {
        msgfilter_add(&walk->message_filter, msgfilter_field_message, value);
        return used;
    }
    // This and the next options only record how patterns are to be read. The patterns are compiled
    // after all words are seen, so "--grep=x -i" and "-i --grep=x" act alike.
    if (!strcmp(argument, "--extended-regexp") || !strcmp(argument, "-E")) {
        walk->message_filter.regex_flags |= REG_EXTENDED;
        return 1;
    }
    if (!strcmp(argument, "--regexp-ignore-case") || !strcmp(argument, "-i")) {
        walk->message_filter.regex_flags |= REG_ICASE;
        return 1;
    }
    if (!strcmp(argument, "--fixed-strings") || !strcmp(argument, "-F")) {
        walk->message_filter.fixed_strings = true;
        return 1;
    }
    if (!strcmp(argument, "--all-match")) {
        walk->message_filter.all_match = true;
        return 1;
    }
    if ((used = match_valued(count, argv, "encoding", &value))) {
        pretty_output_encoding = strcmp(value, no_encoding_word) ? mem_dup_text(value) : "";
        return used;
    }
    // Each use flips the bit, so giving the option twice restores the normal order.
    if (!strcmp(argument, "--reverse")) {
        walk->reverse ^= 1;
        return 1;
    }
    if (!strcmp(argument, "--children")) {
        walk->children_in_use = true;
        walk->limited = 1;
        return 1;
    }
    // The diff options get the word last, so they cannot take one the walk already uses. Only a
    // result of 0 leaves the word for the caller; a negative one is passed up as an error.
    used = diff_settings_take_option(&walk->diff_options, argv, count);
    if (!used)
        left[(*left_count)++] = argument;
    return used;
}

// Adapter for commands built on the generic option parser. It takes one option from the front of
// the context and advances past it, or reports the word and shows the usage.
void walk_take_option_in_parser(walk_state *walk, opt_parse_context *context,
                                const char *const *usage, const opt_desc *table)
{
    // One slot is enough, because a call appends at most one word. The slot is not read
    // afterwards.
    const char *left_one[1];
    int left_count = 0;
    int used = walk_take_option(walk, context->remaining_count, context->words, &left_count,
                                left_one);
    // A result of 0 counts as unknown here, unlike in walk_parse_args. The steps below rely on the
    // usage call not returning, since a negative result would move the context backwards.
    if (used <= 0) {
        report_error("unknown option '%s'", context->words[0]);
        opt_usage_exit(usage, table);
    }
    context->words += used;
    context->remaining_count -= used;
}

// Fills the walk from the whole command line and returns the number of words left in argv, with
// argv[0] counted. Words not recognised are moved up to follow argv[0], and a null ends them.
// Problems in the arguments end the command, so there is no error result.
int walk_parse_args(int argc, const char **argv, walk_state *walk, walk_setup *setup)
{
    std::vector<const char *> paths;
    int end = argc;
    bool seen_end_of_options = false;
    // The separator is looked for before anything is parsed, because its presence decides whether
    // a word that is not a revision may be a file name or is an error.
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], end_of_options))
            continue;
        // Ends the option and revision part with a null. The words after it are kept as pointers
        // in paths, so later writes to the vector's slots do not disturb them.
        argv[i] = nullptr;
        end = i;
        seen_end_of_options = true;
        for (int j = i + 1; j < argc; j++)
            paths.push_back(argv[j]);
        break;
    }

    unsigned marks = 0;
    int left_count = 0;
    // The leftover list shares storage with argv. Each word adds at most one leftover, so the
    // write position never passes the word being read. With "log --foo HEAD", "--foo" stays at
    // argv[1] and the result is 2.
    const char **left = argv + 1;
    for (int i = 1; i < end; i++) {
        const char *argument = argv[i];
        // A lone "-" has no second character and is handled as a revision or file name, not as an
        // option.
        if (argument[0] == '-' && argument[1]) {
            int consumed = 1;
            // The limit passed is end and not argc, so an option that wants a value cannot take
            // the separator or a path behind it.
            if (take_selection(walk, argv, end, i, &marks, setup, &consumed)) {
                i += consumed - 1;
                continue;
            }
            if (!strcmp(argument, "--stdin")) {
                // When the caller reads standard input itself, the word is left for it and the
                // stream is not touched.
                if (walk->caller_reads_stdin) {
                    left[left_count++] = argument;
                    continue;
                }
                read_revisions_from_stdin(walk, paths);
                continue;
            }
            int used = walk_take_option(walk, end - i, argv + i, &left_count, left);
            if (used < 0)
                exit(exit_fatal);
            // A result of 0 needs no step here: the word is already in the leftover list and the
            // loop moves on by one.
            if (used > 0)
                i += used - 1;
            continue;
        }
        if (!walk_parse_revision(argument, walk, marks, seen_end_of_options)) {
            walk->revision_given = true;
            continue;
        }
        // After a separator, or with a leading "^" that asks for exclusion, the word can only have
        // been meant as a revision, so it is not tried as a file.
        if (seen_end_of_options || argument[0] == '^')
            fatal_exit("bad revision '%s'", argument);
        // Not a revision: this and every later argument must be a file.
        std::vector<const char *> files;
        for (int j = i; j < end; j++) {
            repo_check_is_path(walk->prefix, argv[j]);
            files.push_back(argv[j]);
        }
        // Without a separator, paths can so far hold only lines read by --stdin. The command
        // line's files are put ahead of them.
        paths.insert(paths.begin(), files.begin(), files.end());
        break;
    }
    left[left_count] = nullptr;

    if (!paths.empty()) {
        auto **list = static_cast<const char **>(mem_alloc((paths.size() + 1) * sizeof(char *)));
        for (size_t i = 0; i < paths.size(); i++)
            list[i] = paths[i];
        list[paths.size()] = nullptr;
        // Each path is replaced by a new text relative to the top.
        walk_drop_path_limits(walk);
        walk->path_limits = repo_prefix_args(walk->prefix, list);
        walk->path_limits_owned = true;
    }

    // A name given with --default wins over the caller's default. The caller's hook then runs
    // while the steps below are still to come, so what it changes is taken into account by them.
    if (!walk->default_revision && setup)
        walk->default_revision = setup->default_name;
    if (setup && setup->tweak)
        setup->tweak(walk, setup);
    if (walk->merge_conflicts)
        setup_merge_conflicts(walk);

    // Both tests are needed. Reference selections and --merge queue objects without setting
    // revision_given, while a parsed revision sets it whatever the queue holds. The default is
    // used only when neither has happened.
    if (!walk->pending.count && walk->default_revision && !walk->revision_given) {
        content_id id;
        uint32_t mode = obj_no_mode;
        const char *name = walk->default_revision;
        if (revname_resolve_with_mode(name, &id, &mode, 1, walk->prefix))
            fatal_exit("bad default revision '%s'", name);
        repo_object *object = walk_load_marked(name, id, 0);
        walk_queue_named(walk, object, name, mode);
    }

    diff_settings &diff_options = walk->diff_options;
    // Asking for no output does not by itself need a diff, so that bit is masked out. Filtering,
    // searching and following do need one, even when nothing is printed.
    if ((diff_options.output_format & ~diff_output_none) || diff_options.filter_letters ||
        diff_options.search_text || (diff_options.flags & diff_flag_follow))
        walk->diff = 1;
    // Done once here because several options, such as --date-order and --graph, set topo_order
    // without setting limited themselves.
    if (walk->topo_order)
        walk->limited = 1;
    if (walk->path_limits) {
        tdiff_set_path_limits(walk->path_limits, &walk->prune_options);
        // Following renames changes the path of interest along the way, so pruning by the given
        // path would lose the commits from before a rename.
        if (!(diff_options.flags & diff_flag_follow))
            walk->prune = 1;
        // Commits are still selected by path under --full-diff, but the diff shown for them is
        // then not restricted to those paths.
        if (!walk->full_diff)
            tdiff_set_path_limits(walk->path_limits, &diff_options);
    }
    // Combined output is about merges, so -c and --cc bring them back without a separate -m.
    if (walk->combine_merges)
        walk->ignore_merges = 0;
    // The abbreviation length has to be copied before the diff settings are finished, because the
    // walk holds the value chosen on the command line.
    diff_options.abbrev = walk->abbrev;
    if (diff_settings_finish(&diff_options) < 0)
        fatal_exit("diff setup failed");
    msgfilter_compile(&walk->message_filter);

    // Conflicts are checked only after all words and the caller's hook have been applied, so the
    // order in which the options were given does not matter.
    if (walk->reverse && walk->reflog_walk)
        fatal_exit("cannot combine --reverse with --walk-reflogs");
    if (walk->rewrite_parents && walk->children_in_use)
        fatal_exit("cannot combine --parents and --children");
    if (walk->reverse && walk->graph)
        fatal_exit("cannot combine --reverse with --graph");
    if (walk->reflog_walk && walk->graph)
        fatal_exit("cannot combine --walk-reflogs with --graph");
    return left_count + 1;
}
