// Branches side by side, one column per revision.
#include "history/commands/show_branch.h"

#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/options/options.h"
#include "base/output/color.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "base/time/date.h"
#include "history/format/pretty.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "objects/records/object_table.h"
#include "platform/fnmatch.h"
#include "platform/platform.h"
#include "refs/log/ref_log.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"

namespace {

// Draws up to 25 revisions as columns beside the commits they reach. Names come from arguments,
// configured defaults, the reference store or a reference log and gather in one shared show_state,
// with add_name enforcing the limit. Each name's commit then gets its own mark bit, breadth_walk
// passes the bits down to parents and mark_common finishes spreading the common mark. Those marks
// answer the merge-base and independent queries or choose the column signs. The tips' bits must be
// recorded before the walk, and name_commits must run before show_commit can print derived names.
constexpr int max_revisions = 25;
constexpr unsigned common_mark = 1u << 0;
// Revision i owns bit i + 2, which leaves the low two bits outside the revision mask. With 25
// revisions the highest bit is 26, so the masks still fit a 32-bit unsigned.
constexpr unsigned first_revision_shift = 2;

const char *const show_branch_usage[] = {
    "vok show-branch [-a | --all] [-r | --remotes] [--topo-order | --date-order]\n"
    "                [--current] [--color[=<when>] | --no-color] [--sparse]\n"
    "                [--more=<n> | --list | --independent | --merge-base]\n"
    "                [--no-name | --sha1-name] [--topics] [(<rev> | <glob>)...]",
    "vok show-branch (-g | --reflog)[=<n>[,<base>]] [--list] [<ref>]",
    nullptr,
};

const char default_key[] = "showbranch.default";
const char colour_key[] = "color.showbranch";
const char default_first_word[] = "show-branch";
const char head_name[] = "HEAD";
const char branch_namespace[] = "refs/heads/";
const char tag_namespace[] = "refs/tags/";
const char remote_namespace[] = "refs/remotes/";
const char short_branch_prefix[] = "heads/";
const char top_namespace_length = 5; // "refs/"
const char no_subject[] = "(unavailable)";
const char patch_prefix[] = "[PATCH] ";
const char no_tab_text[] = "(none)";

const char column_colours[6][color_slot_size] = {
    "\033[31m", "\033[32m", "\033[33m", "\033[34m", "\033[35m", "\033[36m",
};

// A commit's name: the revision (or derived name) it is reached from and
// the first-parent steps from there.
struct branch_name {
    const char *head_name;
    int generation;
};

struct show_state {
    std::vector<char *> names;
    std::vector<std::string> reflog_labels;
    const char *glob_pattern = nullptr;
    int glob_slashes = 0;
    std::vector<const char *> default_args;
    int colour = -1;
};

show_state *state()
{
    // Allocated once and kept until the process ends, so the name texts that branch_name records
    // point to stay valid.
    static auto *s = new show_state;
    return s;
}

const char *colour_of(int column)
{
    return state()->colour > 0 ? column_colours[column % 6] : "";
}

const char *colour_reset_text()
{
    return state()->colour > 0 ? color_reset : "";
}

int show_branch_config(const char *key, const char *value, void *data)
{
    show_state *s = state();
    if (!strcmp(key, default_key)) {
        if (!value)
            return cfg_error_missing_value(key);
        // These values later stand in for argv, so slot 0 needs a command word before the first
        // real argument. Repeated keys add up: two values give three entries.
        if (s->default_args.empty())
            s->default_args.push_back(default_first_word);
        s->default_args.push_back(mem_dup_text(value));
        return 0;
    }
    if (!strcmp(key, colour_key)) {
        s->colour = color_read_switch(key, value, -1);
        return 0;
    }
    return color_config_default(key, value, data);
}

// Numbers inside names compare by value, so x2 comes before x10.
int compare_version_names(const char *a, const char *b)
{
    // Each pass compares one number, then the text up to the next digit. For x2 and x10 the first
    // pass reads no digits, giving 0 on both sides, and matches the x; the second finds 2 below 10
    // and returns -1. Leading zeros do not count, so x01 and x1 compare equal.
    for (;;) {
        unsigned long number_a = 0, number_b = 0;
        while (isdigit(static_cast<unsigned char>(*a)))
            number_a = number_a * 10 + static_cast<unsigned long>(*a++ - '0');
        while (isdigit(static_cast<unsigned char>(*b)))
            number_b = number_b * 10 + static_cast<unsigned long>(*b++ - '0');
        if (number_a != number_b)
            return number_a < number_b ? -1 : 1;
        while (true) {
            // A digit and the end of the text both become 0, so a run stops at either, and digits
            // sort before other characters: x1 comes before xa.
            int ca = isdigit(static_cast<unsigned char>(*a)) ? 0 : static_cast<unsigned char>(*a);
            int cb = isdigit(static_cast<unsigned char>(*b)) ? 0 : static_cast<unsigned char>(*b);
            if (ca != cb)
                return ca - cb;
            if (!ca)
                break;
            a++;
            b++;
        }
        if (!*a && !*b)
            return 0;
        if (!*a || !*b) {
            // One text ended where the other holds digits.
            return !*a ? -1 : 1;
        }
    }
}

int compare_names_for_sort(const void *a, const void *b)
{
    return compare_version_names(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

// Sorts only the names from index from onwards, so groups added earlier keep their place. The
// order of names is the column order, so sorting must finish before the command hands out mark
// bits.
void sort_names(size_t from)
{
    std::vector<char *> &names = state()->names;
    if (names.size() > from + 1)
        compat_sort(names.data() + from, names.size() - from, sizeof(char *),
                    compare_names_for_sort);
}

// 0 when added, 1 when ignored.
int add_name(const char *name, const content_id &id, bool allow_duplicates)
{
    std::vector<char *> &names = state()->names;
    if (!commit_from_id_peeled(id, 1))
        return 1;
    // Duplicates are judged by name text, so two different names for one commit each get a column.
    if (!allow_duplicates)
        for (const char *listed : names)
            if (!strcmp(listed, name))
                return 1;
    // The command's fixed arrays and the width of the mark bits rely on this limit, so names must
    // enter through here.
    if (names.size() >= max_revisions) {
        report_warning("ignoring %s; cannot handle more than %d refs", name, max_revisions);
        return 1;
    }
    names.push_back(mem_dup_text(name));
    return 0;
}

// Adds a reference under the name left after space if that name resolves back to the same id.
// Otherwise only refs/ is removed: when x resolves to something other than refs/heads/x, the
// column is called heads/x. The command resolves the text again later, so an ambiguous short name
// would draw a different commit.
int visit_under(const char *full_name, const content_id &id, const char *space)
{
    size_t length = strlen(space);
    if (strncmp(full_name, space, length))
        return 0;
    const char *short_name = full_name + length;
    content_id resolved;
    if (revname_to_id(short_name, &resolved) || content_id_compare(resolved, id))
        short_name = full_name + top_namespace_length;
    add_name(short_name, id, false);
    return 0;
}

int visit_branch(const char *name, const content_id &id, unsigned, void *)
{
    return visit_under(name, id, branch_namespace);
}

int visit_remote(const char *name, const content_id &id, unsigned, void *)
{
    return visit_under(name, id, remote_namespace);
}

int visit_glob(const char *name, const content_id &id, unsigned, void *)
{
    show_state *s = state();
    int slashes = 0;
    const char *tail = name + strlen(name);
    while (tail > name) {
        if (tail[-1] == '/' && ++slashes > s->glob_slashes)
            break;
        tail--;
    }
    if (fnmatch(s->glob_pattern, tail, 0))
        return 0;
    if (!strncmp(name, branch_namespace, strlen(branch_namespace)))
        return visit_branch(name, id, 0, nullptr);
    if (!strncmp(name, tag_namespace, strlen(tag_namespace)))
        add_name(name + top_namespace_length, id, false);
    else
        add_name(name, id, false);
    return 0;
}

// An exact revision wins over a pattern: wildcards are tried only when the text does not resolve.
// Text that neither resolves nor holds *, ? or [ ends the command.
void add_argument(const char *argument)
{
    content_id id;
    if (!revname_to_id(argument, &id)) {
        add_name(argument, id, false);
        return;
    }
    if (!strpbrk(argument, "*?["))
        fatal_exit("bad sha1 reference %s", argument);
    show_state *s = state();
    s->glob_pattern = argument;
    s->glob_slashes = 0;
    for (const char *at = argument; *at; at++)
        if (*at == '/')
            s->glob_slashes++;
    size_t before = s->names.size();
    ref_visit_all(visit_glob, nullptr);
    // At the limit add_name drops matches, so an unchanged size then does not prove that nothing
    // matched.
    if (s->names.size() == before && s->names.size() < max_revisions)
        report_error("no matching refs with %s", argument);
    else if (s->names.size() - before > 1)
        sort_names(before);
}

// Compares names after removing refs/heads/ from both sides, or heads/ from name, so
// refs/heads/main equals heads/main. The ids must agree as well when both pointers are given; a
// null for either leaves the comparison to the names. An empty head matches nothing.
bool is_head(const char *head, const char *name, const content_id *head_id,
             const content_id *id)
{
    if (!*head)
        return false;
    if (head_id && id && content_id_compare(*head_id, *id))
        return false;
    size_t branch_length = strlen(branch_namespace);
    if (!strncmp(head, branch_namespace, branch_length))
        head += branch_length;
    if (!strncmp(name, branch_namespace, branch_length))
        name += branch_length;
    else if (!strncmp(name, short_branch_prefix, strlen(short_branch_prefix)))
        name += strlen(short_branch_prefix);
    return !strcmp(head, name);
}

branch_name *name_of(const commit_rec *commit)
{
    return static_cast<branch_name *>(commit->extra);
}

// Keeps the head pointer without copying the text, so the text must live as long as the commit's
// name is used.
void give_name(commit_rec *commit, const char *head, int generation)
{
    auto *name = static_cast<branch_name *>(mem_alloc(sizeof(branch_name)));
    name->head_name = head;
    name->generation = generation;
    commit->extra = name;
}

// Follows first parents from a named commit and counts up the generation, stopping at a root or at
// a parent that already has a name. From main at generation 0 the next commits get 1 and 2,
// printed as main^ and main~2. The returned count tells name_commits whether another pass is
// needed.
int name_first_parents(commit_rec *commit)
{
    branch_name *start = name_of(commit);
    if (!start)
        return 0;
    int named = 0;
    const char *head = start->head_name;
    int generation = start->generation;
    while (commit->parents) {
        commit_rec *parent = commit->parents->item;
        if (name_of(parent))
            break;
        give_name(parent, head, ++generation);
        named++;
        commit = parent;
    }
    return named;
}

// Names in three stages: the revisions themselves, then first-parent chains, then the remaining
// parents. Since a name once given is not replaced, this order lets a commit take the plain name~n
// form before a longer one through a merge is considered.
void name_commits(commit_chain *seen, commit_rec **revisions, int count)
{
    for (commit_chain *entry = seen; entry; entry = entry->next) {
        commit_rec *commit = entry->item;
        if (name_of(commit))
            continue;
        // When two revisions are the same commit, the earlier column names it.
        for (int i = 0; i < count; i++)
            if (revisions[i] == commit) {
                give_name(commit, state()->names[static_cast<size_t>(i)], 0);
                break;
            }
    }
    for (;;) {
        int named = 0;
        for (commit_chain *entry = seen; entry; entry = entry->next)
            named += name_first_parents(entry->item);
        if (!named)
            break;
    }
    for (;;) {
        int named = 0;
        for (commit_chain *entry = seen; entry; entry = entry->next) {
            commit_rec *commit = entry->item;
            branch_name *name = name_of(commit);
            if (!name)
                continue;
            int k = 0;
            for (commit_chain *parent = commit->parents; parent; parent = parent->next) {
                // Counts named parents too, because ^k is the parent's position in the merge.
                k++;
                if (name_of(parent->item))
                    continue;
                // Builds the new base from the child's printed name: the second parent of main~2
                // becomes main~2^2 at generation 0, and its own first parent is then main~2^2^.
                std::string text = name->head_name;
                if (name->generation == 1)
                    text += '^';
                else if (name->generation >= 2)
                    text += "~" + std::to_string(name->generation);
                if (k == 1)
                    text += '^';
                else
                    text += "^" + std::to_string(k);
                give_name(parent->item, mem_dup_text(text.c_str()), 0);
                named++;
                name_first_parents(parent->item);
            }
        }
        if (!named)
            break;
    }
}

// A commit without a name record, as with --sha1-name, is shown under an abbreviated id instead.
void show_commit(const commit_rec *commit, bool no_name)
{
    std::string subject;
    if (commit->object.parsed) {
        text_buf rendered;
        tbuf_scope release(rendered);
        pretty_context context{};
        pretty_render_commit(pretty_kind_oneline, commit, &rendered, &context);
        subject.assign(rendered.data, rendered.length);
    } else {
        subject = no_subject;
    }
    if (!subject.compare(0, strlen(patch_prefix), patch_prefix))
        subject.erase(0, strlen(patch_prefix));
    if (!no_name) {
        const branch_name *name = name_of(commit);
        if (name && name->head_name) {
            out_printf("[%s", name->head_name);
            if (name->generation == 1)
                out_printf("^");
            else if (name->generation > 1)
                out_printf("~%d", name->generation);
            out_printf("] ");
        } else {
            out_printf("[%s] ", revname_shortest_abbrev(commit->object.id, 7));
        }
    }
    out_printf("%s\n", subject.c_str());
}

// Callers take marks of zero to mean not yet listed, so the push must come before the first bit is
// set; otherwise the commit would be missing from the list.
void push_seen(commit_rec *commit, commit_chain **seen)
{
    commit_chain_push(commit, seen);
}

// Takes queued commits in date order and passes their marks to the parents, queueing a parent
// again whenever it gains bits. With two revisions the tips hold 4 and 8; the fork receives 12,
// and its parents receive 13, which includes the common mark. The fork itself stays without that
// mark, which is how the merge-base query recognises it.
void breadth_walk(commit_chain **work, commit_chain **seen, int count, int extra)
{
    unsigned all_mask = (1u << (count + first_revision_shift)) - 1;
    unsigned all_revs = all_mask & ~3u;
    while (*work) {
        bool still_interesting = true;
        bool everything_common = true;
        for (commit_chain *entry = *work; entry; entry = entry->next)
            if (!(entry->item->object.marks & common_mark)) {
                everything_common = false;
                break;
            }
        commit_rec *commit = commit_chain_take_first(work);
        // With only common commits queued, the walk ends unless extra asks for more; from then on
        // each newly found parent uses up one.
        if (everything_common) {
            if (extra <= 0)
                break;
            still_interesting = false;
        }
        unsigned flags = commit->object.marks & all_mask;
        if (!commit->object.marks)
            push_seen(commit, seen);
        // Here flags is a local copy, so the common mark goes to the parents but not to this
        // commit.
        if ((flags & all_revs) == all_revs)
            flags |= common_mark;
        for (commit_chain *parent = commit->parents; parent; parent = parent->next) {
            commit_rec *p = parent->item;
            // A parent that already holds these bits has nothing new to pass on, and skipping it
            // keeps shared history from being walked again.
            if ((p->object.marks & flags) == flags)
                continue;
            commit_load(p);
            if (!p->object.marks) {
                push_seen(p, seen);
                if (!still_interesting)
                    extra--;
            }
            p->object.marks |= flags;
            commit_chain_insert_dated(p, work);
        }
    }
}

// Repeats over the list until no mark changes, because a parent may stand before its child and be
// visited too early. The walk can stop before marks have reached every older commit in the list;
// without this pass an ancestor of a merge base could look like one itself.
void mark_common(commit_chain *seen, unsigned all_revs)
{
    bool changed = true;
    while (changed) {
        changed = false;
        for (commit_chain *entry = seen; entry; entry = entry->next) {
            unsigned marks = entry->item->object.marks;
            if ((marks & all_revs) != all_revs && !(marks & common_mark))
                continue;
            for (commit_chain *parent = entry->item->parents; parent; parent = parent->next)
                if (!(parent->item->object.marks & common_mark)) {
                    parent->item->object.marks |= common_mark;
                    changed = true;
                }
        }
    }
}

// Frees the seen list on every way out of the command.
struct seen_list_owner {
    commit_chain *list = nullptr;
    seen_list_owner() = default;
    seen_list_owner(const seen_list_owner &) = delete;
    seen_list_owner &operator=(const seen_list_owner &) = delete;
    ~seen_list_owner() { commit_chain_release(list); }
};

// A count of 0 means the option was not given; base points into the argument text and is not a
// copy.
struct reflog_choice {
    int count = 0;
    const char *base = nullptr;
};

// Splits <n>[,<base>]: 5,2 gives count 5 and base 2, while ,3 has no number and falls back to 4
// entries from base 3. A missing argument is read as empty text and also gives 4. The base stays
// text because collect_reflog may have to read it as a date.
int reflog_option(const opt_desc *option, const char *argument, int unset)
{
    auto *choice = static_cast<reflog_choice *>(option->value);
    const char *text = unset || !argument ? "" : argument;
    char *end = nullptr;
    unsigned long count = strtoul(text, &end, 10);
    if (*end == ',')
        choice->base = end + 1;
    else if (*end)
        return report_error("unrecognized reflog param '%s'", text);
    else
        choice->base = nullptr;
    choice->count = count > 0 && count <= 0x7fffffff ? static_cast<int>(count) : 4;
    return 0;
}

// Turns log entries into names of the form ref@{n}, labelled with their relative age and message.
// With base 2 and count 3, main gives main@{2}, main@{3} and main@{4}; a shorter log lowers the
// count.
void collect_reflog(const char *argument, reflog_choice &choice)
{
    if (choice.count > max_revisions)
        fatal_exit("only %d entries can be shown at one time.", max_revisions);
    content_id id;
    char *full = nullptr;
    if (!revname_guess_ref(argument, strlen(argument), &id, &full) || !full)
        fatal_exit("no such ref %s", argument);
    int base = 0;
    if (choice.base) {
        char *end = nullptr;
        // A base that strtoul consumes whole is an entry number. Other text is read as an
        // approximate date, and the lookup reports the starting position through skipped.
        unsigned long number = strtoul(choice.base, &end, 10);
        if (*choice.base && !*end) {
            base = static_cast<int>(number);
        } else {
            int error = 0;
            unsigned long at = date_parse_approx(choice.base, &error);
            int skipped = 0;
            content_id found = id;
            refhist_find_entry_at(full, at, -1, &found, nullptr, nullptr, nullptr, &skipped);
            base = skipped;
        }
    }
    for (int i = 0; i < choice.count; i++) {
        content_id found = id;
        char *text = nullptr;
        int64_t when = 0;
        int zone = 0;
        if (refhist_find_entry_at(full, 0, base + i, &found, &text,
                                  &when, &zone, nullptr)) {
            free(text);
            choice.count = i;
            break;
        }
        const char *message = text ? strchr(text, '\t') : nullptr;
        std::string shown = message ? std::string(message + 1) : std::string(no_tab_text);
        while (!shown.empty() && shown.back() == '\n')
            shown.pop_back();
        const char *date = date_format(when, zone, date_mode_relative);
        std::string label = std::string("(") + (date ? date : "") + ") " + shown;
        free(text);
        state()->reflog_labels.push_back(label);
        std::string name = std::string(argument) + "@{" + std::to_string(base + i) + "}";
        add_name(name.c_str(), found, true);
    }
    free(full);
}

} // namespace

// Gathers names, assigns bits, walks, and then leaves through one of four outputs: merge bases,
// independent revisions, the plain list or the graph. It returns 1 when --merge-base finds
// nothing; having no revisions to show returns 0.
int branch_graph_command(int argc, const char **argv, const char *prefix)
{
    show_state *s = state();
    int all_heads = 0, all_remotes = 0, extra = 0, no_name = 0, current = 0, sha1_name = 0;
    int merge_base = 0, independent = 0, topo_order = 1, topics = 0, dense = 1;
    reflog_choice reflog;
    bool reflog_mode = false;

    cfg_read_all(show_branch_config, nullptr);
    if (s->colour == -1)
        s->colour = default_colour_mode;
    // The command word is counted in argc, so 1 means no arguments, and the configured defaults
    // then replace argv. The appended null ends the array as argv requires and is left out of
    // argc.
    if (argc <= 1 && s->default_args.size() > 1) {
        s->default_args.push_back(nullptr);
        argc = static_cast<int>(s->default_args.size()) - 1;
        argv = s->default_args.data();
    }

    opt_desc options[] = {
        opt_entry_bool('a', "all", &all_heads, "show remote-tracking and local branches"),
        opt_entry_bool('r', "remotes", &all_remotes, "show remote-tracking branches"),
        {opt_type_callback, 0, "color", &s->colour, "when", "color '*!+-' corresponding to the branch",
         opt_flag_optional_arg, opt_cb_color_mode, reinterpret_cast<intptr_t>("always")},
        {opt_type_integer, 0, "more", &extra, "n", "show <n> more commits after the common ancestor",
         opt_flag_optional_arg, nullptr, 1},
        opt_entry_set_int(0, "list", &extra, "synonym to more=-1", -1),
        opt_entry_bool(0, "no-name", &no_name, "suppress naming strings"),
        opt_entry_bool(0, "current", &current, "include the current branch"),
        opt_entry_bool(0, "sha1-name", &sha1_name, "name commits with their object names"),
        opt_entry_bool(0, "merge-base", &merge_base, "show possible merge bases"),
        opt_entry_bool(0, "independent", &independent, "show refs unreachable from any other ref"),
        opt_entry_count(0, "topo-order", &topo_order, "show commits in topological order"),
        opt_entry_bool(0, "topics", &topics, "show only commits not on the first branch"),
        opt_entry_set_int(0, "sparse", &dense, "show merges reachable from only one tip", 0),
        opt_entry_set_int(0, "date-order", &topo_order, "show commits where no parent comes before its children", 0),
        {opt_type_callback, 'g', "reflog", &reflog, "<n>[,<base>]",
         "show <n> most recent ref-log entries starting at base",
         opt_flag_optional_arg | opt_flag_literal_arg, reflog_option, 0},
        opt_entry_end(),
    };
    // The reference-log option marks its use through the count it sets.
    argc = opt_parse_args(argc, argv, prefix, options, show_branch_usage, opt_parse_stop_at_word);
    reflog_mode = reflog.count > 0;
    // Must come before the default below: an explicit --all brings in the remotes, whereas no
    // selection at all shows local branches alone.
    if (all_heads)
        all_remotes = 1;

    if (extra || reflog_mode) {
        if (merge_base || independent)
            opt_usage_exit(show_branch_usage, options);
    }
    if (reflog_mode && (extra > 0 || all_heads || all_remotes))
        fatal_exit("--reflog is incompatible with --all, --remotes, --independent or --merge-base");
    if (!all_heads && !all_remotes && !argc)
        all_heads = 1;

    if (reflog_mode) {
        const char *argument = nullptr;
        std::string head_target;
        if (!argc) {
            content_id id;
            const char *target = ref_resolve_chain(head_name, &id, 1, nullptr);
            if (!target)
                fatal_exit("no branches given, and HEAD is not valid");
            head_target = target;
            argument = head_target.c_str();
        } else if (argc > 1) {
            fatal_exit("--reflog option needs one branch name");
        } else {
            argument = argv[0];
        }
        collect_reflog(argument, reflog);
    } else if (!argc) {
        size_t before = s->names.size();
        if (all_heads) {
            ref_visit_all(visit_branch, nullptr);
            sort_names(before);
        }
        // A fresh start index sorts the remotes as their own group, after the local branches.
        before = s->names.size();
        if (all_remotes) {
            ref_visit_all(visit_remote, nullptr);
            sort_names(before);
        }
    } else {
        for (int i = 0; i < argc; i++)
            add_argument(argv[i]);
    }

    std::string head;
    content_id head_id{};
    bool head_known = false;
    if (const char *target = ref_resolve_chain(head_name, &head_id, 1, nullptr)) {
        head = target;
        head_known = true;
    }
    if (current && head_known) {
        bool listed = false;
        for (const char *name : s->names)
            if (is_head(head.c_str(), name, &head_id, nullptr))
                listed = true;
        if (!listed) {
            const char *short_head = head.c_str();
            if (!strncmp(short_head, branch_namespace, strlen(branch_namespace)))
                short_head += strlen(branch_namespace);
            add_argument(short_head);
        }
    }

    if (s->names.empty()) {
        con_print_stream(stderr, "No revs to be shown.\n");
        return 0;
    }

    int count = static_cast<int>(s->names.size());
    commit_rec *revisions[max_revisions];
    unsigned recorded[max_revisions];
    commit_chain *work = nullptr;
    seen_list_owner seen_owner;
    commit_chain *&seen = seen_owner.list;
    for (int i = 0; i < count; i++) {
        const char *name = s->names[static_cast<size_t>(i)];
        content_id id;
        if (revname_to_id(name, &id))
            fatal_exit("'%s' is not a valid ref.", name);
        commit_rec *commit = commit_from_id_peeled(id, 1);
        if (!commit)
            fatal_exit("cannot find commit %s (%s)", hex_from_content_id(id), name);
        commit_load(commit);
        revisions[i] = commit;
        if (!commit->object.marks)
            push_seen(commit, &seen);
        unsigned bit = 1u << (i + first_revision_shift);
        commit->object.marks |= bit;
        // True only for the first name of a commit: a second name for the same tip makes the marks
        // 4 | 8 = 12 rather than 8, so the tip is not queued twice.
        if (commit->object.marks == bit)
            commit_chain_insert_dated(commit, &work);
    }
    // Taken after the loop so that names sharing a commit include each other's bits, and before
    // the walk so that --independent can tell which tips gained some.
    for (int i = 0; i < count; i++)
        recorded[i] = revisions[i]->object.marks;

    unsigned all_mask = (1u << (count + first_revision_shift)) - 1;
    unsigned all_revs = all_mask & ~3u;
    if (extra >= 0) {
        breadth_walk(&work, &seen, count, extra);
        mark_common(seen, all_revs);
    }
    commit_chain_release(work);
    commit_chain_sort_dated(&seen);

    if (merge_base) {
        bool shown = false;
        for (commit_chain *entry = seen; entry; entry = entry->next) {
            unsigned marks = entry->item->object.marks & all_mask;
            // Reached from all revisions, but not below another such commit, which would have
            // passed down the common mark.
            if ((marks & all_revs) == all_revs && !(marks & common_mark)) {
                out_printf("%s\n", hex_from_content_id(entry->item->object.id));
                entry->item->object.marks |= common_mark;
                shown = true;
            }
        }
        return shown ? 0 : 1;
    }
    if (independent) {
        for (int i = 0; i < count; i++) {
            if (revisions[i]->object.marks == recorded[i])
                out_printf("%s\n", hex_from_content_id(revisions[i]->object.id));
            // Keeps a second name for the same commit from printing it again, since the marks no
            // longer equal the recorded value.
            revisions[i]->object.marks |= common_mark;
        }
        return 0;
    }

    int head_column = -1;
    if (count > 1 || extra < 0) {
        for (int i = 0; i < count; i++) {
            const char *name = s->names[static_cast<size_t>(i)];
            bool head_here =
                is_head(head.c_str(), name, head_known ? &head_id : nullptr, &revisions[i]->object.id);
            if (extra < 0) {
                out_printf("%c [%s] ", head_here ? '*' : ' ', name);
            } else {
                // Row i is indented by i, which puts its sign directly above column i of the
                // graph.
                for (int j = 0; j < i; j++)
                    out_printf(" ");
                out_printf("%s%c%s [%s] ", colour_of(i), head_here ? '*' : '!',
                          colour_reset_text(), name);
            }
            if (reflog_mode && static_cast<size_t>(i) < s->reflog_labels.size())
                out_printf("%s\n", s->reflog_labels[static_cast<size_t>(i)].c_str());
            else
                show_commit(revisions[i], true);
            if (head_here)
                head_column = i;
        }
        if (extra < 0)
            return 0;
        for (int i = 0; i < count; i++)
            out_printf("-");
        out_printf("\n");
    }

    commit_chain_topo_order(&seen, topo_order);
    // Skipping this leaves the commits without name records, which is what makes show_commit fall
    // back to ids for --sha1-name.
    if (!no_name && !sha1_name)
        name_commits(seen, revisions, count);

    bool shown_merge_point = false;
    for (commit_chain *entry = seen; entry; entry = entry->next) {
        commit_rec *commit = entry->item;
        unsigned marks = commit->object.marks;
        bool merge_point = (marks & all_revs) == all_revs;
        shown_merge_point |= merge_point;
        if (count > 1) {
            bool is_merge = commit->parents && commit->parents->next;
            // Commits reached by all revisions are kept even though the first one reaches them, so
            // the graph still finds its end.
            if (topics && !merge_point && (marks & (1u << first_revision_shift)))
                continue;
            if (dense && is_merge) {
                bool is_revision = false;
                for (int i = 0; i < count; i++)
                    if (revisions[i] == commit)
                        is_revision = true;
                unsigned revision_bits = marks & all_revs;
                // A value with one bit set shares no bit with itself minus one: 8 & 7 is 0, so a
                // merge reached by one revision alone is skipped, while 12 & 11 is 8 and the merge
                // stays. A merge that is itself a tip is shown either way.
                if (!is_revision && revision_bits && !(revision_bits & (revision_bits - 1)))
                    continue;
            }
            for (int i = 0; i < count; i++) {
                char mark = ' ';
                if (marks & (1u << (i + first_revision_shift)))
                    mark = is_merge ? '-' : i == head_column ? '*' : '+';
                out_printf("%s%c%s", colour_of(i), mark, colour_reset_text());
            }
            out_printf(" ");
        }
        show_commit(commit, no_name);
        // Counting starts at the first commit reached by all revisions. With extra 0 that commit
        // is printed and the loop ends; with 2, up to two more lines follow. Commits skipped above
        // do not count.
        if (shown_merge_point && --extra < 0)
            break;
    }
    return 0;
}
