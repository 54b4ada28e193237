// The describe command.
//
// Every reference that may name commits leaves a record on its commit. The
// search walks back from the commit newest first; each candidate record met
// gets a mark bit of its own that spreads to everything below it, so one
// walk counts, for every candidate at once, the commits that lie in the
// commit's history but not in the candidate's (its depth). 26 mark bits
// limit the candidates; the search stops early once an annotated tag is
// found and the walk has narrowed to one line.
#include "history/commands/describe.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/process/run_command.h"
#include "base/report/report.h"
#include "cli/command_table.h"
#include "history/commands/name_rev.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "objects/records/object_table.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "platform/fnmatch.h"
#include "platform/platform.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"

namespace {

const char *const describe_usage[] = {
    "vok describe [<options>] [<commit-ish>...]",
    "vok describe [<options>] --dirty",
    nullptr,
};

constexpr int most_candidates = 26;
constexpr unsigned seen_mark = 1u << 0;
// Bits 0 to 26: the seen mark and one bit for each of up to 26 candidates. A higher
// most_candidates needs a wider mask here, or clearing would leave bits behind.
constexpr unsigned all_marks = (1u << 27) - 1;
const char default_dirty_mark[] = "-dirty";
// With --all only this much is cut off a reference name, so a tag keeps its "tags/" part.
const char top_prefix_text[] = "refs/";
// Indexed by tag_name::priority for the debug listing; "head" covers each reference that ranks 0.
const char *const priority_words[] = {"head", "lightweight", "annotated"};

// The best reference found for a commit, behind its extra pointer.
struct tag_name {
    tag_rec *tag;        // the annotated tag, once read
    int priority;        // 2 annotated tag, 1 lightweight tag, 0 other
    bool checked;        // the tag's own name was compared with the path
    content_id ref_id;   // what the reference holds
    std::string path;    // the reference name without its namespace
};

// Commits point into this container through their extra pointer. A deque keeps its elements in
// place when it grows at the end; a vector could move them and leave those pointers dangling.
std::deque<tag_name> names;

struct describe_settings {
    int debug = 0;
    int all = 0;
    int tags = 0;
    int long_format = 0;
    int abbrev = 7;
    // Zero allows only a tag on the commit itself, which is how --exact-match works.
    int candidates = 10;
    const char *pattern = nullptr;
    int always = 0;
    const char *dirty = nullptr;
    // Set by visit_ref once a reference passes the filters, even if a better record already holds
    // its commit.
    bool found = false;
};

// Shared by the reference visitor, the search and the printing; nearest_tag_command resets it at
// the start of each run.
describe_settings settings;

// Reads the annotated tag of a record: 0, or -1.
int load_tag(tag_name *name)
{
    if (name->tag)
        return 0;
    tag_rec *tag = tag_find_or_make(name->ref_id);
    if (!tag || tag_load(tag))
        return -1;
    name->tag = tag;
    return 0;
}

// Turns one reference into the record on its commit, or leaves a better record in place. It has to
// run over the references before describe_commit looks at the extra pointers.
int visit_ref(const char *name, const content_id &id, unsigned, void *)
{
    bool is_tag = !strncmp(name, ref_tag_prefix, strlen(ref_tag_prefix));
    if (!settings.all && !is_tag)
        return 0;
    content_id peeled;
    commit_rec *commit = nullptr;
    bool annotated = false;
    // When a peeled id is at hand, the tag is annotated if the commit's id differs from what the
    // reference holds, as a tag object then lies between. Otherwise the type of the held object
    // decides.
    if (!ref_peel_to_id(name, &peeled) && !content_id_is_null(peeled)) {
        commit = commit_from_id_peeled(peeled, 1);
        annotated = commit && content_id_compare(commit->object.id, id);
    } else {
        commit = commit_from_id_peeled(id, 1);
        annotated = commit && odb_object_type(id, nullptr) == obj_type_tag;
    }
    // A reference that leads to no commit, such as a tag of a tree, cannot name one.
    if (!commit)
        return 0;
    int priority = 0;
    if (is_tag) {
        priority = annotated ? 2 : 1;
        // A tag that misses the pattern drops to rank 0: it is ignored without --all, but with
        // --all it still counts as an ordinary reference.
        if (settings.pattern && fnmatch(settings.pattern, name + strlen(ref_tag_prefix), 0))
            priority = 0;
    }
    if (!settings.all && !priority)
        return 0;
    // For "refs/tags/v1.0" this gives "tags/v1.0" with --all and "v1.0" without.
    const char *path = settings.all ? name + strlen(top_prefix_text) : name + strlen(ref_tag_prefix);

    settings.found = true;
    auto *existing = static_cast<tag_name *>(commit->extra);
    tag_rec *loaded = nullptr;
    if (existing) {
        // A higher rank replaces the record and a lower one is ignored. At equal rank the first
        // reference visited stays, except between annotated tags.
        if (priority < existing->priority)
            return 0;
        if (priority == existing->priority) {
            if (priority != 2)
                return 0;
            // Two annotated tags: the later tagger date names the commit.
            if (!load_tag(existing)) {
                tag_rec *tag = tag_find_or_make(id);
                // Equal dates keep the earlier record. If the existing tag could not be read, this
                // test is not reached and the new reference takes over.
                if (!tag || tag_load(tag) || tag->date <= existing->tag->date)
                    return 0;
                loaded = tag;
            }
        }
    }
    // A replaced record stays in the deque, but no commit points to it any more. A tag already
    // read for the date comparison is handed on, so that it is not read twice.
    names.push_back(tag_name{loaded, priority, false, id, path});
    commit->extra = &names.back();
    return 0;
}

// For depth 3 this prints a tail such as "-3-g1a2b3c4", with the digit count taken from --abbrev.
void print_suffix(int depth, const content_id &id)
{
    out_printf("-%d-g%s", depth, revname_shortest_abbrev(id, settings.abbrev));
}

// An annotated tag is printed under the name stored in its object, not under its reference path; a
// mismatch gives a warning. The other kinds have no tag record and print the path.
void print_name(tag_name *name)
{
    if (name->priority == 2 && load_tag(name))
        fatal_exit("the annotated tag %s cannot be read", name->path.c_str());
    // The flag keeps the warning to one for each record when several commits are described by the
    // same tag.
    if (name->tag && !name->checked) {
        if (!name->tag->name)
            fatal_exit("the annotated tag %s holds no name", name->path.c_str());
        const char *path = name->path.c_str();
        // With --all the path of an annotated tag begins with the five characters "tags/", which
        // the name in the object lacks, so they are skipped for the comparison.
        if (settings.all && name->path.size() >= 5)
            path += 5;
        if (strcmp(name->tag->name, path))
            report_warning("the tag '%s' is named '%s' in its object", name->path.c_str(),
                           name->tag->name);
        name->checked = true;
    }
    out_text(name->tag ? name->tag->name : name->path.c_str());
}

void print_tail()
{
    // Null when the option is absent or when nearest_tag_command found the working tree unchanged.
    if (settings.dirty)
        out_text(settings.dirty);
    out_byte('\n');
}

// One tag in the running. Its flag is bit found_order, counted from 1 because bit 0 is the seen
// mark, and depth counts the commits met so far that do not carry the flag.
struct candidate {
    tag_name *name;
    int depth;
    int found_order;
    unsigned flag;
};

bool eligible(const tag_name *name)
{
    return settings.tags || settings.all || name->priority == 2;
}

void add_parents(commit_rec *commit, commit_chain **list)
{
    for (commit_chain *parent = commit->parents; parent; parent = parent->next) {
        commit_rec *next = parent->item;
        // Loaded before queueing because the list is ordered by commit date.
        commit_load(next);
        // The test must precede the merging of marks below: the child's marks include the seen
        // bit, so the parent would look queued already. A parent reached again is not queued twice
        // but still gains the child's candidate bits.
        if (!(next->object.marks & seen_mark))
            commit_chain_insert_dated(next, list);
        next->object.marks |= commit->object.marks;
    }
}

// Prints one description. An exact match needs no walk; otherwise a first pass collects candidates
// and a second completes the depth of the winner. The last flag tells that no other search
// follows, so the marks may stay.
void describe_commit(const char *text, bool last)
{
    content_id id;
    if (revname_to_id(text, &id))
        fatal_exit("not a valid object name: %s", text);
    commit_rec *commit = commit_from_id_or_error(id);
    if (!commit)
        fatal_exit("%s is not a commit", text);
    commit_load(commit);

    auto *exact = static_cast<tag_name *>(commit->extra);
    if (exact && eligible(exact)) {
        print_name(exact);
        // The long form is printed even at depth 0, as in "v1.0-0-g1a2b3c4". The id is that of the
        // tagged object once the tag has been read, else that of the commit.
        if (settings.long_format)
            print_suffix(0, exact->tag && exact->tag->tagged ? exact->tag->tagged->id
                                                             : commit->object.id);
        print_tail();
        return;
    }
    if (!settings.candidates)
        fatal_exit("no tag names %s exactly", hex_from_content_id(commit->object.id));
    if (settings.debug)
        con_print_stream(stderr, "searching to describe %s\n", text);

    // Assigned rather than added, so the start carries the seen bit and no candidate's bit.
    commit->object.marks = seen_mark;
    commit_chain *list = nullptr;
    commit_chain_insert_dated(commit, &list);
    std::vector<candidate> found;
    int taken = 0;
    int lightweight_skipped = 0;
    int annotated_found = 0;
    commit_rec *gave_up = nullptr;
    while (list) {
        commit_rec *current = commit_chain_take_first(&list);
        taken++;
        if (auto *record = static_cast<tag_name *>(current->extra)) {
            if (eligible(record)) {
                // The table is full and one more usable tag turned up. Its commit has not been
                // counted for any depth yet, so it is remembered and goes back into the list
                // below.
                if (int(found.size()) == settings.candidates) {
                    gave_up = current;
                    break;
                }
                int order = int(found.size()) + 1;
                // The commits taken earlier count as outside this tag's history. A tag met on the
                // third commit starts at depth 2; as first candidate it gets order 1 and flag 2.
                // Setting the flag on the commit itself keeps the loop below from counting it.
                found.push_back(candidate{record, taken - 1, order, 1u << order});
                current->object.marks |= 1u << order;
                if (record->priority == 2)
                    annotated_found++;
            } else {
                lightweight_skipped++;
            }
        }
        for (candidate &c : found)
            if (!(current->object.marks & c.flag))
                c.depth++;
        // Nothing else is pending, so the walk has narrowed to this commit. Leaving before its
        // parents are queued keeps the list empty, and the second pass has nothing to do. With
        // only lightweight candidates the walk goes on.
        if (annotated_found && !list) {
            if (settings.debug)
                con_print_stream(stderr, "finished search at %s\n",
                                 hex_from_content_id(current->object.id));
            break;
        }
        add_parents(current, &list);
    }

    if (found.empty()) {
        commit_chain_release(list);
        if (settings.always) {
            out_text(revname_shortest_abbrev(commit->object.id, settings.abbrev));
            print_tail();
            return;
        }
        if (lightweight_skipped)
            fatal_exit("no annotated tag can describe %s; lightweight tags can: try --tags",
                       hex_from_content_id(commit->object.id));
        fatal_exit("no tag can describe %s; try --always or make some tags",
                   hex_from_content_id(commit->object.id));
    }

    // The smallest depth wins, and between equal depths the tag that was met first.
    std::stable_sort(found.begin(), found.end(), [](const candidate &a, const candidate &b) {
        return a.depth != b.depth ? a.depth < b.depth : a.found_order < b.found_order;
    });
    candidate &best = found.front();
    // Back into the list, so that the second pass counts the commit towards the best depth; the
    // decrement keeps it from being counted twice in the debug total.
    if (gave_up) {
        commit_chain_insert_dated(gave_up, &list);
        taken--;
    }
    int seen_after = 0;
    // Only the chosen candidate is finished here. The others keep the depth they had when the
    // first pass ended, which is what the debug listing shows for them.
    while (list) {
        commit_rec *current = commit_chain_take_first(&list);
        seen_after++;
        if (current->object.marks & best.flag) {
            bool everyone = true;
            for (commit_chain *rest = list; rest && everyone; rest = rest->next)
                everyone = (rest->item->object.marks & best.flag) != 0;
            // The current commit and all pending ones lie in the best tag's history, and so does
            // everything below them; the depth can no longer grow.
            if (everyone)
                break;
        } else {
            best.depth++;
        }
        add_parents(current, &list);
    }
    commit_chain_release(list);

    if (settings.debug) {
        for (const candidate &c : found)
            con_print_stream(stderr, " %-11s %8d %s\n", priority_words[c.name->priority], c.depth,
                             c.name->path.c_str());
        con_print_stream(stderr, "traversed %d commits\n", taken + seen_after);
        if (gave_up)
            con_print_stream(stderr,
                             "more than %d tags found; listed %d most recent\n"
                             "gave up search at %s\n",
                             settings.candidates, settings.candidates,
                             hex_from_content_id(gave_up->object.id));
    }
    print_name(best.name);
    // With --abbrev=0 the nearest name is printed alone.
    if (settings.abbrev)
        print_suffix(best.depth, commit->object.id);
    print_tail();
    // The next search tests the same seen and candidate bits on these shared records, so they must
    // be cleared first. After the last commit that walk is saved.
    if (!last)
        commit_unmark_ancestry(commit, all_marks);
}

// Whether the working tree differs from the head: asks the comparison of
// the head with the index and the working tree; fatal when that cannot
// tell (a failing check must not pass for a change).
bool work_tree_differs()
{
    const command_entry *entry = cli_find_command("diff-index");
    if (!entry || entry->handler == cli_command_pending)
        fatal_exit("--dirty needs the comparison of the working tree with the head, which this "
                   "build does not have yet");
    // With --quiet the comparison prints no changes; its exit status carries the answer.
    const char *argv[] = {"diff-index", "--quiet", ref_head_name, "--", nullptr};
    int status = proc_run_argv(argv, run_own_command);
    if (status == 0)
        return false;
    if (status == 1)
        return true;
    fatal_exit("cannot tell whether the working tree has changes");
}

} // namespace

int nearest_tag_command(int argc, const char **argv, const char *prefix)
{
    settings = describe_settings{};
    int contains = 0;
    const opt_desc options[] = {
        opt_entry_bool(0, "contains", &contains, "name the tags that contain the commit"),
        opt_entry_bool(0, "debug", &settings.debug, "show the search on standard error"),
        opt_entry_bool(0, "all", &settings.all, "use any reference"),
        opt_entry_bool(0, "tags", &settings.tags, "use any tag, lightweight ones too"),
        opt_entry_bool(0, "long", &settings.long_format, "always use the long form"),
        {opt_type_callback, 0, "abbrev", &settings.abbrev, "n",
         "use <n> digits of the id, or none with 0", opt_flag_optional_arg, opt_cb_abbrev_length,
         0},
        opt_entry_integer(0, "candidates", &settings.candidates, "n",
                          "consider the <n> most recent tags (default 10)"),
        opt_entry_set_int(0, "exact-match", &settings.candidates, "only a tag on the commit itself",
                          0),
        opt_entry_text(0, "match", &settings.pattern, "pattern",
                       "only tags whose names match <pattern>"),
        opt_entry_bool(0, "always", &settings.always, "print the abbreviated id when no tag names it"),
        {opt_type_text, 0, "dirty", &settings.dirty, "mark",
         "add <mark> (default \"-dirty\") when the working tree has changes",
         opt_flag_optional_arg, nullptr, reinterpret_cast<intptr_t>(default_dirty_mark)},
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, describe_usage, 0);
    // Each candidate needs a mark bit, so 100 becomes 26; a negative count becomes 0 and asks for
    // an exact match.
    settings.candidates = std::clamp(settings.candidates, 0, most_candidates);
    // The search needs parents, dates and marks but no messages, so commit texts are not kept in
    // memory.
    keep_commit_texts = 0;
    // The long form always ends in an abbreviated id, which zero digits would leave out.
    if (settings.long_format && !settings.abbrev)
        fatal_exit("--long and --abbrev=0 exclude each other");

    if (contains) {
        std::vector<std::string> words{"name-rev", "--name-only", "--no-undefined"};
        if (settings.always)
            words.push_back("--always");
        if (!settings.all)
            words.push_back("--tags");
        // The pattern is anchored in the tag namespace, since name-rev is given whole reference
        // names to match.
        if (settings.pattern)
            words.push_back(std::string("--refs=") + ref_tag_prefix + settings.pattern);
        for (int i = 0; i < argc; i++)
            words.push_back(argv[i]);
        // The pointers are taken only after the last word is added, because a growing vector may
        // move its strings. The closing null is not part of the count passed on.
        std::vector<const char *> vector;
        for (const std::string &word : words)
            vector.push_back(word.c_str());
        vector.push_back(nullptr);
        return name_by_ref_command(int(words.size()), vector.data(), prefix);
    }

    ref_visit_all(visit_ref, nullptr);
    // With --always the run goes on without names, and describe_commit falls back to the
    // abbreviated id.
    if (!settings.found && !settings.always)
        fatal_exit("no names found: there is nothing to describe with");

    if (!argc) {
        // Clearing the mark makes print_tail add nothing for an unchanged tree.
        if (settings.dirty && !work_tree_differs())
            settings.dirty = nullptr;
        describe_commit(ref_head_name, true);
        return 0;
    }
    if (settings.dirty)
        fatal_exit("--dirty describes the working tree, not the commits given");
    for (int i = 0; i < argc; i++)
        describe_commit(argv[i], i == argc - 1);
    return 0;
}
