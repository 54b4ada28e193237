// The name-rev command.
//
// Every reference pushes its short name down its history: a first-parent
// step adds one to the generation (written "~N") and costs 1, a step to the
// N-th parent of a merge starts a new name ("^N") and costs 65535; a commit
// keeps the cheapest name it is given (the first of equal ones). The walk
// keeps its own stack, so deep histories need no deep call stack.
#include "history/commands/name_rev.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "objects/commit/commit.h"
#include "objects/records/object_table.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "platform/fnmatch.h"
#include "platform/platform.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"

namespace {

const char *const name_rev_usage[] = {
    "vok name-rev [<options>] <commit>...",
    "vok name-rev [<options>] --all",
    "vok name-rev [<options>] --stdin",
    nullptr,
};

// What a name for a tag's commit adds: the revision form of "the commit".
const char deref_suffix[] = "^0";
const char unnamed_text[] = "unnameable";
// The cost of a step to a second or later parent.
constexpr int64_t merge_step_cost = 65535;
// Leeway taken off the oldest requested date: a date of 100000 gives a cutoff of 13600, and a date
// of 86400 or less gives 0, which excludes nothing.
constexpr uint32_t seconds_per_day = 86400;

// The name a commit has: behind its extra pointer.
struct commit_name {
    const char *tip;      // shared, lives as long as the program
    int32_t generation;   // first-parent steps from the tip
    int64_t distance;     // cost from the tip
};

// Names and records live until the program ends.
std::deque<std::string> name_texts;
// A deque, because growing it at the end leaves earlier elements where they are; commits hold raw
// pointers to these records, and records hold pointers into the texts.
std::deque<commit_name> name_records;

// Stores the text for good and returns a pointer that stays valid, so many records can share one
// tip without owning it.
const char *keep_text(std::string text)
{
    name_texts.push_back(std::move(text));
    return name_texts.back().c_str();
}

// What visit_ref needs from the options, passed to it through the untyped data pointer; a null
// pattern lets every reference name through.
struct naming_filter {
    int tags_only;
    int name_only;
    const char *pattern;
};

// Commits dated before this are neither named nor walked past. The command must settle it before
// the references are visited, since name_commits reads it at each step.
uint32_t cutoff = UINT32_MAX;

// A name without its trailing "^0".
std::string without_deref(const char *name)
{
    // Only one suffix goes, and only when something stands before it: "v1^0" becomes "v1", while a
    // bare "^0" stays whole.
    std::string text = name;
    size_t length = strlen(deref_suffix);
    if (text.size() > length && !text.compare(text.size() - length, length, deref_suffix))
        text.resize(text.size() - length);
    return text;
}

// A visit still to be made: the commit, and the tip, generation and distance it would get. The
// deref flag can be true only for the starting commit, when the reference led to it through a tag.
struct pending_name {
    commit_rec *commit;
    const char *name;
    int32_t generation;
    int64_t distance;
    bool deref;
};

// Spreads one reference's name over the history of start. Calls for different references build on
// each other: the records left on the commits by earlier calls decide where a later walk stops.
void name_commits(commit_rec *start, const char *name, bool deref)
{
    std::vector<pending_name> stack{{start, name, 0, 0, deref}};
    while (!stack.empty()) {
        pending_name step = stack.back();
        stack.pop_back();
        commit_rec *commit = step.commit;
        // A commit that can't be loaded or is older than the cutoff ends its path here, so its
        // parents are not reached through it.
        if (commit_load(commit) || commit->date < cutoff)
            continue;
        const char *tip = step.name;
        if (step.deref) {
            // The suffix belongs right behind the reference's own name, so a step that asks for it
            // must still be at generation 0.
            if (step.generation)
                fatal_exit("internal error: a tag's name at generation %d", step.generation);
            tip = keep_text(std::string(tip) + deref_suffix);
        }
        // The extra pointer is cast unchecked, so it must hold nothing but these records while the
        // command runs. A commit at distance 5 that is reached again at 5 is skipped with its
        // parents; reached at 4 it is renamed and its parents are pushed again. This check also
        // keeps shared history from being walked once per path.
        auto *record = static_cast<commit_name *>(commit->extra);
        if (record && record->distance <= step.distance)
            continue;
        // A commit that already has a record gets it overwritten in place, so renaming allocates
        // no second one.
        if (!record) {
            name_records.push_back(commit_name{});
            record = &name_records.back();
            commit->extra = record;
        }
        record->tip = tip;
        record->generation = step.generation;
        record->distance = step.distance;

        // The parents go on the stack last first, so that the first parent's
        // history is named before the second parent's, as a depth-first
        // naming would.
        std::vector<pending_name> parents;
        // Parents count from 1, as in the written "^N".
        int number = 1;
        for (commit_chain *parent = commit->parents; parent; parent = parent->next, number++) {
            // The first parent shares the tip pointer and only the numbers change, so a straight
            // line of history needs no new text.
            if (number == 1) {
                parents.push_back({parent->item, tip, step.generation + 1, step.distance + 1,
                                   false});
                continue;
            }
            // The tip may end in "^0", which must go before more is added: a second parent of
            // "v1^0" is "v1^2".
            std::string base = without_deref(tip);
            char suffix[64];
            if (step.generation > 0)
                snprintf(suffix, sizeof suffix, "~%d^%d", step.generation, number);
            else
                snprintf(suffix, sizeof suffix, "^%d", number);
            // The new name is a tip of its own, so the generation restarts at 0 while the distance
            // carries on. From "main" at generation and distance 3, the second parent becomes
            // "main~3^2" at distance 3 + 65535 = 65538, and its first parent is later written
            // "main~3^2~1".
            parents.push_back({parent->item, keep_text(base + suffix), 0,
                               step.distance + merge_step_cost, false});
        }
        for (size_t i = parents.size(); i-- > 0;)
            stack.push_back(parents[i]);
    }
}

// Filters one reference, follows it to a commit and starts the naming there. A reference that is
// filtered out, can't be resolved or ends at something other than a commit returns 0 just like a
// named one.
int visit_ref(const char *name, const content_id &id, unsigned, void *data)
{
    auto *filter = static_cast<naming_filter *>(data);
    if (filter->tags_only && strncmp(name, ref_tag_prefix, strlen(ref_tag_prefix)))
        return 0;
    // The pattern is matched against the full reference name, before any prefix is cut; fnmatch
    // returns 0 for a match.
    if (filter->pattern && fnmatch(filter->pattern, name, 0))
        return 0;
    repo_object *object = obj_load_by_id(id);
    bool deref = false;
    // Tags may point to tags, so this follows the chain to its end; however many there are, the
    // name gets a single "^0".
    while (object && object->type == obj_type_tag) {
        auto *tag = reinterpret_cast<tag_rec *>(object);
        if (tag_load(tag) || !tag->tagged)
            return 0;
        object = obj_load_by_id(tag->tagged->id);
        deref = true;
    }
    if (!object || object->type != obj_type_commit)
        return 0;
    // Branches lose their whole prefix. Tags do so only when both --tags and --name-only are
    // given; otherwise they fall to the last case and lose just ref_top_prefix, which keeps them
    // apart from branches of the same name.
    const char *short_name = name;
    if (!strncmp(name, ref_branch_prefix, strlen(ref_branch_prefix)))
        short_name = name + strlen(ref_branch_prefix);
    else if (filter->tags_only && filter->name_only &&
             !strncmp(name, ref_tag_prefix, strlen(ref_tag_prefix)))
        short_name = name + strlen(ref_tag_prefix);
    else if (!strncmp(name, ref_top_prefix, strlen(ref_top_prefix)))
        short_name = name + strlen(ref_top_prefix);
    name_commits(reinterpret_cast<commit_rec *>(object), keep_text(short_name), deref);
    return 0;
}

// The name of a commit as text, or null.
const char *commit_name_text(const repo_object *object)
{
    // Shared by all calls: a result with a generation is overwritten by the next such call, so use
    // it before asking for another name.
    static std::string text;
    if (object->type != obj_type_commit)
        return nullptr;
    const auto *record =
        static_cast<const commit_name *>(reinterpret_cast<const commit_rec *>(object)->extra);
    if (!record)
        return nullptr;
    // At generation 0 the tip is the full name, "^0" included. Further down the suffix is dropped:
    // tip "v1^0" at generation 3 reads "v1~3".
    if (!record->generation)
        return record->tip;
    text = without_deref(record->tip) + "~" + std::to_string(record->generation);
    return text.c_str();
}

// The options that shape the output, where the placeholder takes precedence over the abbreviated
// id. As allow_undefined starts at 1, --always shows its effect only together with --no-undefined.
struct show_settings {
    int name_only;
    int always;
    int allow_undefined;
};

void show_name(const repo_object *object, const char *display, const show_settings &settings)
{
    const char *name = commit_name_text(object);
    // Commits given as arguments are shown as the user typed them; with --all there is no such
    // text and the full id is printed.
    if (!settings.name_only)
        out_printf("%s ", display ? display : hex_from_content_id(object->id));
    if (name)
        out_printf("%s\n", name);
    else if (settings.allow_undefined)
        out_printf("%s\n", unnamed_text);
    else if (settings.always)
        out_printf("%s\n", revname_shortest_abbrev(object->id, 7));
    else
        fatal_exit("cannot name %s", hex_from_content_id(object->id));
}

// Capital digits don't count, so they end a run in annotate_input.
bool is_lower_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Copies standard input, naming the 40-digit ids it holds.
void annotate_input(int name_only)
{
    text_buf line;
    tbuf_scope line_scope(line);
    while (!tbuf_read_record(&line, stdin, '\n')) {
        const char *text = line.data;
        size_t length = line.length;
        // Everything before this offset has been written; text is held back until a named id or
        // the end of the line, so unnamed ids pass through unchanged.
        size_t printed = 0;
        size_t run = 0;
        // The extra pass at i == length closes a run that reaches the end of the line.
        for (size_t i = 0; i <= length; i++) {
            if (i < length && is_lower_hex(text[i])) {
                run++;
                continue;
            }
            // Only a run of exactly this length counts; a longer string of hex digits is left
            // alone rather than matched in part.
            if (run == content_id_hex_size) {
                size_t start = i - run;
                std::string hex(text + start, run);
                content_id id;
                repo_object *object = nullptr;
                if (!revname_to_id(hex.c_str(), &id))
                    object = obj_table_find(id);
                const char *name = object ? commit_name_text(object) : nullptr;
                if (name) {
                    // With name_only the text stops before the id and the name replaces it;
                    // otherwise the id is written too and the name follows in brackets.
                    if (name_only) {
                        out_write(text + printed, start - printed);
                        out_text(name);
                    } else {
                        out_write(text + printed, i - printed);
                        out_printf(" (%s)", name);
                    }
                    // In both forms the id is dealt with, so the next write starts behind it.
                    printed = i;
                }
            }
            run = 0;
        }
        out_write(text + printed, length - printed);
    }
}

} // namespace

int name_by_ref_command(int argc, const char **argv, const char *prefix)
{
    int name_only = 0;
    int tags_only = 0;
    const char *pattern = nullptr;
    int all = 0;
    int from_input = 0;
    int allow_undefined = 1;
    int always = 0;
    const opt_desc options[] = {
        opt_entry_bool(0, "name-only", &name_only, "print only the names (no ids)"),
        opt_entry_bool(0, "tags", &tags_only, "use tags only to name the commits"),
        opt_entry_text(0, "refs", &pattern, "pattern", "use only references matching <pattern>"),
        opt_entry_group(""),
        opt_entry_bool(0, "all", &all, "name every object read"),
        opt_entry_bool(0, "stdin", &from_input, "name the ids found in standard input"),
        opt_entry_bool(0, "undefined", &allow_undefined,
                       "print a placeholder for what has no name (--no-undefined: fail)"),
        opt_entry_bool(0, "always", &always, "print an abbreviated id for what has no name"),
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, name_rev_usage, 0);
    // At most one source may be chosen; with none, nothing is listed.
    if ((argc > 0) + all + from_input > 1) {
        report_error("give commits, --all or --stdin, one of them");
        opt_usage_exit(name_rev_usage, options);
    }
    cutoff = UINT32_MAX;
    // These modes have no requested commits to take a date from, so no commit is excluded by age.
    if (all || from_input)
        cutoff = 0;

    object_vector named{};
    for (int i = 0; i < argc; i++) {
        content_id id;
        if (revname_to_id(argv[i], &id)) {
            con_print_stream(stderr, "%s is no object name; left out\n", argv[i]);
            continue;
        }
        repo_object *object = tag_peel_object(obj_load_by_id(id), argv[i], 0);
        if (!object || object->type != obj_type_commit) {
            con_print_stream(stderr, "%s is no commit; left out\n", argv[i]);
            continue;
        }
        auto *commit = reinterpret_cast<commit_rec *>(object);
        // The oldest requested commit sets the limit, so that the walk can reach every one of
        // them.
        if (commit->date < cutoff)
            cutoff = commit->date;
        obj_vector_append(object, argv[i], &named);
    }
    // A day's leeway for clocks that disagree.
    if (cutoff && cutoff != UINT32_MAX)
        cutoff = cutoff > seconds_per_day ? cutoff - seconds_per_day : 0;

    naming_filter filter{tags_only, name_only, pattern};
    // Naming has to finish before anything is shown, because the output below only reads the
    // records left on the commits.
    ref_visit_all(visit_ref, &filter);

    show_settings settings{name_only, always, allow_undefined};
    if (from_input) {
        annotate_input(name_only);
    } else if (all) {
        // Walks the slots of the object table, where empty ones are null and skipped.
        unsigned size = obj_table_size();
        for (unsigned i = 0; i < size; i++)
            if (repo_object *object = obj_table_slot(i))
                show_name(object, nullptr, settings);
    } else {
        for (uint32_t i = 0; i < named.count; i++)
            show_name(named.entries[i].item, named.entries[i].name, settings);
    }
    free(named.entries);
    return 0;
}
