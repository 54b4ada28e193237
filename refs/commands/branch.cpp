// The branch command.
#include "refs/commands/branch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/options/commit_chain_option.h"
#include "base/options/options.h"
#include "base/output/color.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "history/format/pretty.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "platform/platform.h"
#include "refs/branches/branch_create.h"
#include "refs/names/branch_names.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"
#include "refs/store/ref_symbolic.h"
#include "refs/update/ref_update.h"

namespace {

const char *const branch_usage[] = {
    "vok branch [options] [-r | -a] [--merged | --no-merged]",
    "vok branch [options] [-l] [-f] <branchname> [<start-point>]",
    "vok branch [options] [-r] (-d | -D) <branchname>...",
    "vok branch [options] (-m | -M) [<oldbranch>] <newbranch>",
    nullptr,
};

// Kinds are bits, so a listing can ask for both (3), and a reference outside both namespaces has
// kind 0 and matches no request.
constexpr int kind_local = 1;
constexpr int kind_remote = 2;

// The text shown before remote-tracking names when both kinds are listed.
const char remote_display_prefix[] = "remotes/";
// The name of the line for a detached head.
const char detached_item_name[] = "(no branch)";

// Colour slots.
constexpr int slot_reset = 0;
// The slots are indexes into colours, so both must keep the same order.
constexpr int slot_plain = 1;
constexpr int slot_remote = 2;
constexpr int slot_local = 3;
constexpr int slot_current = 4;
// Negative means undecided, above zero means colour. branch_command settles it in order:
// configuration, default_colour_mode, the option, and finally 0 if it is still negative.
int colour_mode = -1;
char colours[5][color_slot_size] = {
    "\033[m", "", "\033[31m", "", "\033[32m",
};

// Letter case is ignored; an unknown word gives -1, which must not be used as an index into
// colours.
int slot_of_word(const char *word)
{
    static const struct {
        const char *word;
        int slot;
    } words[] = {
        {"plain", slot_plain},   {"reset", slot_reset},     {"remote", slot_remote},
        {"local", slot_local},   {"current", slot_current},
    };
    for (const auto &entry : words) {
        if (!strcasecmp(word, entry.word))
            return entry.slot;
    }
    return -1;
}

int branch_config(const char *key, const char *value, void *data)
{
    static const char switch_key[] = "color.branch";
    static const char slot_prefix[] = "color.branch.";
    if (!strcmp(key, switch_key)) {
        colour_mode = color_read_switch(key, value, -1);
        return 0;
    }
    // sizeof counts the ending zero byte, hence the - 1: for "color.branch.current" the rest
    // handed to slot_of_word is "current".
    if (!strncmp(key, slot_prefix, sizeof slot_prefix - 1)) {
        int slot = slot_of_word(key + sizeof slot_prefix - 1);
        // An unknown slot word is skipped without an error, so such a setting does not stop the
        // command.
        if (slot < 0)
            return 0;
        if (!value)
            return cfg_error_missing_value(key);
        color_read_spec(value, key, colours[slot]);
        return 0;
    }
    return color_config_default(key, value, data);
}

const char *colour(int slot)
{
    // Gives an empty text when colour is off, so callers can add the colour and the reset without
    // testing the mode themselves.
    return colour_mode > 0 ? colours[slot] : "";
}

// One line of the listing. The name lacks its namespace prefix (refs/heads/topic is held as
// topic), and width counts the columns as printed, including "remotes/" where that is shown.
// commit stays null in a plain listing, which does not need it.
struct branch_item {
    std::string name;
    std::string target; // symbolic target's short name, or empty
    bool symbolic = false;
    int kind = 0;
    size_t width = 0;
    commit_rec *commit = nullptr;
};

// The merge filter: 0 none, 1 not merged, 2 merged.
int merge_filter_mode;
content_id merge_filter_id;
// Set by list_branches from merge_filter_id, and only when a filter is on; it has to be set before
// filter_keeps runs with a nonzero mode.
commit_rec *merge_filter_commit;
const char *merge_filter_name;

// Serves both --merged and --no-merged and tells them apart by the first letter of the option's
// long name: 'n' gives mode 1, 'm' gives mode 2. Both write the same variables, so the last one
// given wins.
int merge_filter_option(const opt_desc *option, const char *argument, int unset)
{
    merge_filter_mode = (unset || option->long_name[0] == 'n') ? 1 : 2;
    merge_filter_name = argument ? argument : ref_head_name;
    if (revname_to_id(merge_filter_name, &merge_filter_id))
        fatal_exit("malformed object name %s", merge_filter_name);
    return 0;
}

// Shared by --contains and --with. It is kept at file scope, so branch_command clears it at the
// start and releases it after a listing.
commit_chain *contains_list;

// The request and the result of one listing: list_branches fills in the request, and collect_item
// receives the object through the visitor's data pointer and adds items, the widest width and the
// error mark.
struct listing {
    std::vector<branch_item> items;
    size_t widest = 0;
    int kinds = kind_local;
    int verbose = 0;
    int abbrev = 7;
    commit_chain *contains = nullptr;
    int error = 0;
};

bool filter_keeps(const branch_item &item)
{
    if (!merge_filter_mode)
        return true;
    // The ancestry test takes an array of commits, so a single local pointer serves as an array of
    // one.
    commit_rec *reference = merge_filter_commit;
    // An item without a commit counts as not merged: mode 1 keeps it and mode 2 drops it.
    bool merged = item.commit && commit_is_ancestor_of(item.commit, &reference, 1);
    return (merge_filter_mode == 2) == merged;
}

// Turns one visited reference into an item. The contains test is applied here, but the merge
// filter waits until print_item, so the list may hold items that are not printed.
int collect_item(const char *name, const content_id &id, unsigned flags, void *data)
{
    auto *list = static_cast<listing *>(data);
    const char *prefix = nullptr;
    int kind = 0;
    if (!strncmp(name, ref_branch_prefix, strlen(ref_branch_prefix))) {
        kind = kind_local;
        prefix = ref_branch_prefix;
    } else if (!strncmp(name, ref_remote_prefix, strlen(ref_remote_prefix))) {
        kind = kind_remote;
        prefix = ref_remote_prefix;
    }
    // This also drops kind 0, for which prefix is still null; the strlen calls below rely on it.
    if (!(kind & list->kinds))
        return 0;
    branch_item item;
    item.name = name + strlen(prefix);
    item.kind = kind;
    // The commit is looked up only when something needs it, so a plain listing also shows a branch
    // that does not point at a commit, where the other forms report it.
    if (list->verbose || list->contains || merge_filter_mode) {
        item.commit = commit_from_id_peeled(id, 1);
        if (!item.commit) {
            // The branch is left out and the mark is kept, so the rest is still listed while the
            // command's result becomes 1.
            list->error = 1, report_error("branch '%s' does not point at a commit", item.name.c_str());
            return 0;
        }
        if (list->contains && !commit_descends_from_any(item.commit, list->contains))
            return 0;
    }
    if (flags & ref_flag_symbolic) {
        content_id target_id;
        const char *target = ref_resolve_chain(name, &target_id, 0, nullptr);
        item.symbolic = true;
        if (target) {
            size_t length = strlen(prefix);
            // A target in the same namespace is shortened, so refs/remotes/origin/main shows as
            // origin/main; a target elsewhere keeps its full name.
            item.target = strncmp(target, prefix, length) ? target : target + length;
        }
    }
    item.width = item.name.size();
    // Must agree with the prefix list_branches passes to print_item. With both kinds listed,
    // origin/topic takes 12 + 8 = 20 columns.
    if (kind == kind_remote && list->kinds == (kind_local | kind_remote))
        item.width += strlen(remote_display_prefix);
    list->widest = std::max(list->widest, item.width);
    list->items.push_back(item);
    return 0;
}

// Every commit reachable from start.
std::unordered_set<commit_rec *> reachable(commit_rec *start)
{
    std::unordered_set<commit_rec *> seen;
    std::vector<commit_rec *> pending{start};
    seen.insert(start);
    while (!pending.empty()) {
        commit_rec *commit = pending.back();
        pending.pop_back();
        // A commit that cannot be loaded stays in the set, but its parents are not followed.
        if (commit_load(commit))
            continue;
        for (commit_chain *parent = commit->parents; parent; parent = parent->next) {
            // Commits are marked when they are queued, not when they are taken out, so one reached
            // through several merge parents is queued once.
            if (seen.insert(parent->item).second)
                pending.push_back(parent->item);
        }
    }
    return seen;
}

// The bracketed relation of a local branch to its upstream, with a
// trailing space, or an empty text.
std::string upstream_text(const branch_item &item, int verbose)
{
    char *upstream = revname_branch_upstream(item.name.c_str());
    if (!upstream)
        return std::string();
    std::string upstream_name = upstream;
    free(upstream);
    char *short_upstream = ref_abbreviate_name(upstream_name.c_str(), 0);
    std::string shown = short_upstream;
    free(short_upstream);

    content_id upstream_id;
    commit_rec *base = nullptr;
    if (!ref_read_id(upstream_name.c_str(), &upstream_id))
        base = commit_from_id_peeled(upstream_id, 1);
    // If the upstream cannot be read, base is null and both counts stay 0, which gives the same
    // text as an upstream at the same commit.
    int ahead = 0, behind = 0;
    // Each count is the size of a set difference. If ours is {A, B, C} and theirs is {A, B, D, E},
    // ahead is 1 (C) and behind is 2 (D, E), giving "[ahead 1, behind 2] ". Both histories are
    // walked to their roots, so the cost grows with their length; equal commits skip the walk.
    if (base && item.commit && base != item.commit) {
        std::unordered_set<commit_rec *> ours = reachable(item.commit);
        std::unordered_set<commit_rec *> theirs = reachable(base);
        for (commit_rec *commit : ours)
            ahead += !theirs.count(commit);
        for (commit_rec *commit : theirs)
            behind += !ours.count(commit);
    }
    // With nothing to count, the name alone is shown, and only when verbose was given twice.
    if (!ahead && !behind)
        return verbose > 1 ? "[" + shown + "] " : std::string();
    std::string text = "[";
    if (verbose > 1)
        text += shown + ": ";
    if (ahead && behind)
        text += "ahead " + std::to_string(ahead) + ", behind " + std::to_string(behind);
    else if (ahead)
        text += "ahead " + std::to_string(ahead);
    else
        text += "behind " + std::to_string(behind);
    return text + "] ";
}

// Prints one line, or nothing when the merge filter drops the item. list.widest must be final by
// now, as it sets the column for the ids.
void print_item(const branch_item &item, const listing &list, bool current, const char *prefix)
{
    // The line for a detached head is exempt from the merge filter.
    if (!filter_keeps(item) && item.name != detached_item_name)
        return;
    int slot = current ? slot_current : item.kind == kind_local ? slot_local
                                      : item.kind == kind_remote ? slot_remote
                                                                 : slot_plain;
    std::string name = std::string(prefix) + item.name;
    text_buf line;
    tbuf_scope line_scope(line);
    tbuf_printf(&line, "%c %s", current ? '*' : ' ', colour(slot));
    // The padding lies between the colour codes, so their bytes do not count towards the column;
    // name already includes the prefix, as widest does.
    if (list.verbose)
        tbuf_printf(&line, "%-*s", static_cast<int>(list.widest), name.c_str());
    else
        tbuf_append_text(&line, name.c_str());
    tbuf_append_text(&line, colour(slot_reset));
    // A symbolic branch shows its target in place of an id and subject, even in a verbose listing.
    if (item.symbolic) {
        tbuf_printf(&line, " -> %s", item.target.c_str());
    } else if (list.verbose) {
        if (item.commit) {
            tbuf_printf(&line, " %s ", revname_shortest_abbrev(item.commit->object.id, list.abbrev));
            if (item.kind == kind_local && item.name != detached_item_name)
                tbuf_append_text(&line, upstream_text(item, list.verbose).c_str());
            text_buf subject;
            tbuf_scope subject_scope(subject);
            // If the commit cannot be loaded, subject stays empty and the line ends with "(no
            // subject)".
            if (!commit_load(item.commit)) {
                pretty_context context{};
                pretty_render_commit(pretty_kind_oneline, item.commit, &subject, &context);
            }
            tbuf_trim_end(&subject);
            tbuf_append_text(&line, subject.length ? subject.data : "(no subject)");
        }
    }
    out_printf("%s\n", line.data);
}

int list_branches(int kinds, int verbose, int abbrev, commit_chain *contains, bool detached,
                  const char *current, commit_rec *head_commit)
{
    listing list;
    list.kinds = kinds;
    list.verbose = verbose;
    list.abbrev = abbrev;
    list.contains = contains;
    // The name was resolved to an id while the options were parsed; here it must also lead to a
    // commit, before the width loop and print_item call filter_keeps.
    if (merge_filter_mode) {
        merge_filter_commit = commit_from_id_peeled(merge_filter_id, 1);
        if (!merge_filter_commit)
            fatal_exit("'%s' is not a commit", merge_filter_name);
    }
    ref_visit_all_with_broken(collect_item, &list);
    // collect_item measured all the items it kept, including those the filter will drop; measuring
    // again keeps a long hidden name from widening the column.
    if (merge_filter_mode) {
        list.widest = 0;
        for (const branch_item &item : list.items) {
            if (filter_keeps(item))
                list.widest = std::max(list.widest, item.width);
        }
    }
    // Local branches (1) come before remote-tracking ones (2), each group in byte order of the
    // names.
    std::sort(list.items.begin(), list.items.end(),
              [](const branch_item &a, const branch_item &b) {
                  return a.kind != b.kind ? a.kind < b.kind : a.name < b.name;
              });
    if (detached && (kinds & kind_local) && head_commit &&
        commit_descends_from_any(head_commit, contains)) {
        branch_item item;
        item.name = detached_item_name;
        item.kind = kind_local;
        item.commit = head_commit;
        item.width = item.name.size();
        // Done before the first line is printed, so that this 11-column name and the branches
        // below share one column.
        list.widest = std::max(list.widest, item.width);
        print_item(item, list, true, "");
    }
    for (const branch_item &item : list.items) {
        // Only a local branch can be current; without the kind test, a remote-tracking name equal
        // to the current branch's would get the star too.
        bool is_current = !detached && item.kind == kind_local && current && item.name == current;
        const char *prefix =
            item.kind == kind_remote && kinds == (kind_local | kind_remote) ? remote_display_prefix : "";
        print_item(item, list, is_current, prefix);
    }
    if (list.error)
        report_error("some references could not be read");
    return list.error;
}

// The commit the branch (short name) is checked against before deletion:
// its upstream's commit when it has one, else null.
commit_rec *upstream_commit(const char *branch)
{
    char *upstream = revname_branch_upstream(branch);
    if (!upstream)
        return nullptr;
    content_id id;
    commit_rec *commit = nullptr;
    // An upstream that is set but cannot be read also gives null, and delete_branches then checks
    // against the head instead.
    if (!ref_read_id(upstream, &id))
        commit = commit_from_id_peeled(id, 1);
    free(upstream);
    return commit;
}

// Deletes the named branches one by one. A name that fails is reported and sets the result to 1,
// but the names after it are still tried.
int delete_branches(int argc, const char **argv, int force, int kinds, bool detached,
                    const char *current, commit_rec *head_commit)
{
    // One namespace has to be chosen, because it supplies the prefix that turns each short name
    // into a full one.
    if (kinds != kind_local && kinds != kind_remote)
        fatal_exit("-a cannot be combined with deletion");
    const char *namespace_prefix = kinds == kind_remote ? ref_remote_prefix : ref_branch_prefix;
    const char *kind_word = kinds == kind_remote ? "remote-tracking branch" : "branch";
    // Without force the head is the fallback for the merge check, so it is required before
    // anything is deleted; a forced deletion does without it.
    if (!force && !head_commit)
        fatal_exit("the head does not name a commit");
    int result = 0;
    for (int i = 0; i < argc; i++) {
        text_buf short_name;
        tbuf_scope short_scope(short_name);
        tbuf_append_branch_name(&short_name, argv[i]);
        // Checked for local branches even when forced. A remote-tracking branch of the same short
        // name is another reference and may go.
        if (kinds == kind_local && !detached && current && !strcmp(short_name.data, current)) {
            result = 1, report_error("cannot delete the branch '%s': it is the current branch",
                                  short_name.data);
            continue;
        }
        std::string full = std::string(namespace_prefix) + short_name.data;
        content_id id;
        unsigned flags = 0;
        if (!ref_resolve_chain(full.c_str(), &id, 1, &flags)) {
            result = 1, report_error("%s '%s' not found", kind_word, short_name.data);
            continue;
        }
        commit_rec *commit = commit_from_id_peeled(id, 1);
        // Force does not help here: it only skips the merge check below.
        if (!commit) {
            result = 1, report_error("%s '%s' does not point at a commit", kind_word, short_name.data);
            continue;
        }
        if (!force) {
            commit_rec *reference = head_commit;
            // The upstream decides when there is one, the head otherwise. A branch merged into its
            // upstream but not into the head is deleted with a warning; one merged into the head
            // but not into its upstream is kept, with a warning and an error.
            commit_rec *upstream = kinds == kind_local ? upstream_commit(short_name.data) : nullptr;
            if (upstream)
                reference = upstream;
            bool merged = commit_is_ancestor_of(commit, &reference, 1);
            if (upstream) {
                commit_rec *head = head_commit;
                bool merged_in_head = commit_is_ancestor_of(commit, &head, 1);
                if (merged && !merged_in_head)
                    report_warning("deleting branch '%s', which is merged into its upstream "
                                   "but not into the head", short_name.data);
                else if (!merged && merged_in_head)
                    report_warning("not deleting branch '%s', which is merged into the head "
                                   "but not into its upstream", short_name.data);
            }
            if (!merged) {
                result = 1, report_error("the branch '%s' is not fully merged; -D deletes it anyway",
                                      short_name.data);
                continue;
            }
        }
        // A symbolic branch is removed itself, never the branch it names.
        int remove_flags = (flags & ref_flag_symbolic) ? ref_no_deref : 0;
        // For a symbolic branch, id was read through the chain and belongs to the target, so it is
        // not passed on as the value of the branch being removed.
        if (ref_remove(full.c_str(), (flags & ref_flag_symbolic) ? nullptr : &id, remove_flags)) {
            result = 1, report_error("could not delete %s '%s'", kind_word, short_name.data);
            continue;
        }
        out_printf("Deleted %s %s (it was %s).\n", kind_word, short_name.data,
                  revname_shortest_abbrev(id, 7));
        // The settings go only after the reference is gone, so a failed deletion keeps them. A
        // failure here is just a warning and leaves the result alone, since the branch is already
        // deleted.
        if (kinds == kind_local &&
            cfg_write_section_rename((std::string("branch.") + short_name.data).c_str(), nullptr) < 0)
            report_warning("could not remove the settings of branch '%s'", short_name.data);
    }
    return result;
}

// Renames in the order reference and log, head, settings. Each failure ends the program without
// undoing the earlier steps. force holds the option bits: 1 for -m, 2 for -M, 3 for both.
void rename_branch(const char *current, bool detached, const char *old_name, const char *new_name,
                   int force)
{
    // The caller passes null when one name is given while the head is detached.
    if (!old_name)
        fatal_exit("there is no current branch to rename");
    text_buf old_full, new_full;
    tbuf_scope old_scope(old_full), new_scope(new_full);
    bool misnamed = false;
    if (tbuf_make_branch_ref(&old_full, old_name)) {
        content_id id;
        // An old name that breaks the branch rules is still accepted if it can be stored and the
        // branch exists, so that a badly named branch can be renamed. The new name gets no such
        // exception.
        if (ref_name_is_storable(old_full.data) && !ref_read_id(old_full.data, &id))
            misnamed = true;
        else
            fatal_exit("invalid branch name: '%s'", old_name);
    }
    if (tbuf_make_branch_ref(&new_full, new_name))
        fatal_exit("'%s' is not a valid branch name", new_name);
    content_id existing;
    if (!ref_read_id(new_full.data, &existing)) {
        // 2 and 3 both include -M, so only a plain -m is refused here.
        if (force < 2)
            fatal_exit("a branch named '%s' exists already", new_name);
        // On main, -M topic main is refused because it would replace the branch in use, while -M
        // main main passes, the two full names being equal.
        if (!detached && current && !strcmp(current, new_full.data + strlen(ref_branch_prefix)) &&
            strcmp(old_full.data, new_full.data))
            fatal_exit("the current branch '%s' cannot be replaced", current);
    }
    std::string message = std::string("branch: renamed ") + old_full.data + " to " + new_full.data;
    if (ref_rename_with_log(old_full.data, new_full.data, message.c_str()))
        fatal_exit("branch rename failed");
    // These point into the two buffers, which must not be changed while the short names are in
    // use.
    const char *old_short = old_full.data + strlen(ref_branch_prefix);
    const char *new_short = new_full.data + strlen(ref_branch_prefix);
    if (misnamed)
        report_warning("the branch with the bad name '%s' is now '%s'", old_short, new_short);
    // The head stores the branch's name, so when the current branch is renamed it has to be
    // written anew or it would name a branch that is gone.
    if (!detached && current && !strcmp(old_short, current) &&
        ref_write_symbolic(ref_head_name, new_full.data, nullptr))
        fatal_exit("the branch is renamed, but the head still names the old one");
    if (cfg_write_section_rename((std::string("branch.") + old_short).c_str(),
                                 (std::string("branch.") + new_short).c_str()) < 0)
        fatal_exit("the branch is renamed, but its settings could not be moved");
}

} // namespace

// Reads the settings, then the head, then the options, and runs one action: delete, rename, list
// when no names are left, or create.
int branch_command(int argc, const char **argv, const char *prefix)
{
    // remove and rename collect option bits: -d or -m sets 1, -D or -M sets 2, so a value above 1
    // means the forced form.
    int remove = 0, rename = 0, force_create = 0, log = 0, verbose = 0, kinds = kind_local;
    int abbrev = 7;
    // Negative means not yet chosen; the configured new_branch_tracking then takes its place
    // before the options are parsed.
    int track = -1;
    // These outlive a call, so they are reset for the case that the command runs more than once in
    // a process.
    contains_list = nullptr;
    merge_filter_mode = 0;
    colour_mode = -1;
    const opt_desc options[] = {
        opt_entry_group("Listing"),
        opt_entry_count('v', "verbose", &verbose, "show ids and subjects (twice: upstream names)"),
        opt_entry_set_int('r', nullptr, &kinds, "the remote-tracking branches", kind_remote),
        opt_entry_set_int('a', nullptr, &kinds, "local and remote-tracking branches",
                          kind_local | kind_remote),
        {opt_type_callback, 0, "color", &colour_mode, "when", "colour the names",
         opt_flag_optional_arg, opt_cb_color_mode, reinterpret_cast<intptr_t>("always")},
        {opt_type_callback, 0, "contains", &contains_list, "commit",
         "only branches that contain the commit", opt_flag_optional_arg,
         opt_cb_commit_chain, reinterpret_cast<intptr_t>("HEAD")},
        {opt_type_callback, 0, "with", &contains_list, "commit", "the same as --contains",
         opt_flag_optional_arg | opt_flag_hidden, opt_cb_commit_chain,
         reinterpret_cast<intptr_t>("HEAD")},
        {opt_type_callback, 0, "abbrev", &abbrev, "n", "digits of the ids",
         opt_flag_optional_arg, opt_cb_abbrev_length, 0},
        {opt_type_callback, 0, "merged", nullptr, "commit", "only branches merged into the commit",
         opt_flag_optional_arg | opt_flag_no_negate, merge_filter_option,
         reinterpret_cast<intptr_t>("HEAD")},
        {opt_type_callback, 0, "no-merged", nullptr, "commit",
         "only branches not merged into the commit", opt_flag_optional_arg | opt_flag_no_negate,
         merge_filter_option, reinterpret_cast<intptr_t>("HEAD")},
        opt_entry_group("Changing branches"),
        opt_entry_set_int('t', "track", &track, "follow the start point as upstream",
                          branch_track_explicit),
        opt_entry_set_int(0, "set-upstream", &track, "record the upstream of an existing branch",
                          branch_track_existing),
        opt_entry_bit('d', nullptr, &remove, "delete a merged branch", 1),
        opt_entry_bit('D', nullptr, &remove, "delete a branch even when not merged", 2),
        opt_entry_bit('m', nullptr, &rename, "rename a branch", 1),
        opt_entry_bit('M', nullptr, &rename, "rename a branch over an existing one", 2),
        opt_entry_count('l', nullptr, &log, "make the new branch's reference log"),
        opt_entry_count('f', "force", &force_create, "replace an existing branch"),
        opt_entry_end(),
    };
    // Runs before the options are parsed, so that the command line overrides the configuration.
    cfg_read_all(branch_config, nullptr);
    if (colour_mode < 0)
        colour_mode = default_colour_mode;
    if (track < 0)
        track = new_branch_tracking;

    content_id head_id;
    unsigned head_flags = 0;
    const char *head = ref_resolve_chain(ref_head_name, &head_id, 0, &head_flags);
    if (!head)
        fatal_exit("the head cannot be read");
    // If the head holds an id rather than a branch name, the chain ends at the head itself.
    bool detached = !strcmp(head, ref_head_name);
    // current points into this copy until the command ends. With a detached head it stays "HEAD",
    // which is why detached is passed along separately.
    std::string current_text = ref_head_name;
    if (!detached) {
        if (strncmp(head, ref_branch_prefix, strlen(ref_branch_prefix)))
            fatal_exit("the head names '%s', which is not a branch", head);
        current_text = head + strlen(ref_branch_prefix);
    }
    const char *current = current_text.c_str();
    // Set before parsing, because --merged and --no-merged overwrite both values.
    merge_filter_id = head_id;
    merge_filter_name = ref_head_name;

    argc = opt_parse_args(argc, argv, prefix, options, branch_usage, 0);
    // Each !! makes 0 or 1, so the sum counts actions, not bits: -d with -D counts as one, while
    // -D with -f makes 2 and is refused.
    if (!!remove + !!rename + !!force_create > 1)
        opt_usage_exit(branch_usage, options);
    if (colour_mode < 0)
        colour_mode = 0;

    // A null id, as on a branch that has no commit yet, leaves head_commit null; deletion without
    // force then refuses to run.
    commit_rec *head_commit =
        content_id_is_null(head_id) ? nullptr : commit_from_id_peeled(head_id, 1);
    if (remove)
        return delete_branches(argc, argv, remove > 1, kinds, detached, current, head_commit);
    if (rename) {
        if (argc == 1)
            rename_branch(current, detached, detached ? nullptr : current, argv[0], rename);
        else if (argc == 2)
            rename_branch(current, detached, argv[0], argv[1], rename);
        else
            opt_usage_exit(branch_usage, options);
        return 0;
    }
    if (!argc) {
        int result = list_branches(kinds, verbose, abbrev, contains_list, detached, current,
                                   head_commit);
        commit_chain_release(contains_list);
        contains_list = nullptr;
        return result;
    }
    if (argc > 2)
        opt_usage_exit(branch_usage, options);
    // Creation makes local branches only, so a changed kind is refused rather than ignored.
    if (kinds != kind_local)
        fatal_exit("-r and -a apply to listing and deletion only");
    // Without a start point the new branch starts at the current branch, or at "HEAD" when
    // detached. Failures end the program inside the call, so returning means success.
    branch_create_ref(current, argv[0], argc == 2 ? argv[1] : current, force_create, log, track);
    return 0;
}
