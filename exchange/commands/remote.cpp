// Managing remotes: listing, adding, renaming, removing, inspecting,
// pruning and updating them, and editing their URLs, fetch mappings and
// remote head.
#include "exchange/commands/remote.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/locations/repo_locations.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/process/run_command.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "exchange/remote/ref_mapping.h"
#include "exchange/remote/remote.h"
#include "exchange/transport/transport.h"
#include "objects/commit/commit.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"
#include "platform/regex.h"
#include "refs/store/ref_store.h"
#include "refs/store/ref_symbolic.h"
#include "refs/update/ref_update.h"

namespace {

const char *const remote_usage[] = {
    "vok remote [-v | --verbose]",
    "vok remote add [-t <branch>] [-m <master>] [-f] [--tags | --no-tags] [--mirror] <name> <url>",
    "vok remote rename <old> <new>",
    "vok remote rm <name>",
    "vok remote set-head <name> (-a | -d | <branch>)",
    "vok remote set-branches [--add] <name> <branch>...",
    "vok remote set-url [--push] <name> <newurl> [<oldurl>]",
    "vok remote set-url --add [--push] <name> <newurl>",
    "vok remote set-url --delete [--push] <name> <url>",
    "vok remote [-v | --verbose] show [-n] <name>",
    "vok remote prune [-n | --dry-run] <name>",
    "vok remote [-v | --verbose] update [-p | --prune] [(<group> | <remote>)...]",
    nullptr,
};

const char *const add_usage[] = {"vok remote add [<options>] <name> <url>", nullptr};
const char *const rename_usage[] = {"vok remote rename <old> <new>", nullptr};
const char *const rm_usage[] = {"vok remote rm <name>", nullptr};
const char *const set_head_usage[] = {"vok remote set-head <name> (-a | -d | <branch>)", nullptr};
const char *const set_branches_usage[] = {"vok remote set-branches <name> <branch>...",
                                          "vok remote set-branches --add <name> <branch>...",
                                          nullptr};
const char *const set_url_usage[] = {"vok remote set-url [--push] <name> <newurl> [<oldurl>]",
                                     "vok remote set-url --add <name> <newurl>",
                                     "vok remote set-url --delete <name> <url>", nullptr};
const char *const show_usage[] = {"vok remote show [<options>] <name>", nullptr};
const char *const prune_usage[] = {"vok remote prune [<options>] <name>", nullptr};
const char *const update_usage[] = {"vok remote update [<options>] [<group> | <remote>]...",
                                    nullptr};

const char tracking_namespace[] = "refs/remotes/";
const char branch_namespace[] = "refs/heads/";
const char placeholder_url[] = "(no URL)";
const char default_group[] = "default";
const char default_group_key[] = "remotes.default";

// Filled by the option parser in remote_command before a sub-command runs; the listing and the
// update read it.
int verbose;

// ---------------------------------------------------------------------------
// Branch settings, read once.

struct branch_info {
    std::string remote;
    // Names have lost their refs/heads/ prefix. One branch can merge several, and the order is
    // that of the configuration.
    std::vector<std::string> merges;
    // Non-zero when the rebase setting is true; show_one then accepts no more than one entry in
    // merges.
    int replay = 0;
};

// Created on first use and not freed. It is empty until read_branch_config has run, and the
// reference lets callers change entries, as remote_rename does.
std::map<std::string, branch_info> &branches()
{
    static auto *table = new std::map<std::string, branch_info>;
    return *table;
}

// Takes keys of the form branch.<name>.<leaf> and ignores others by returning 0. The split is at
// the last dot, so "branch.a.b.merge" belongs to the branch "a.b".
int branch_config(const char *key, const char *value, void *data)
{
    (void)data;
    const char prefix[] = "branch.";
    if (strncmp(key, prefix, strlen(prefix)))
        return 0;
    const char *name = key + strlen(prefix);
    const char *dot = strrchr(name, '.');
    // Skips "branch.merge", which has no name part, and "branch..merge", whose name is empty.
    if (!dot || dot == name)
        return 0;
    std::string branch(name, static_cast<size_t>(dot - name));
    const char *suffix = dot + 1;
    if (!strcmp(suffix, "remote")) {
        if (!value)
            return cfg_error_missing_value(key);
        branch_info &info = branches()[branch];
        // A repeated setting draws a warning and the later value replaces the earlier one.
        if (!info.remote.empty())
            report_warning("more than one %s", key);
        info.remote = value;
    } else if (!strcmp(suffix, "merge")) {
        if (!value)
            return cfg_error_missing_value(key);
        branch_info &info = branches()[branch];
        std::string text = value;
        size_t at = 0;
        // Splits at spaces: "refs/heads/a refs/heads/b" adds "a" and "b". Repeated spaces give
        // empty words, which are skipped, and after the last word at passes the end of the text
        // and stops the loop.
        while (at < text.size()) {
            size_t end = text.find(' ', at);
            if (end == std::string::npos)
                end = text.size();
            std::string word = text.substr(at, end - at);
            if (!word.empty()) {
                if (!word.compare(0, strlen(branch_namespace), branch_namespace))
                    word.erase(0, strlen(branch_namespace));
                info.merges.push_back(word);
            }
            at = end + 1;
        }
    } else if (!strcmp(suffix, "rebase")) {
        branches()[branch].replay = cfg_parse_bool(key, value);
    }
    return 0;
}

// The settings may be read only once, as a second pass would append each merge entry again and
// warn about remotes already set. Callers can therefore ask for them whenever they need the table.
void read_branch_config()
{
    static bool read;
    if (read)
        return;
    read = true;
    cfg_read_all(branch_config, nullptr);
}

// ---------------------------------------------------------------------------
// Small helpers.

// 1 when name is a remote of the configuration or of the per-remote
// files, not a name that merely stands for a URL or that a branch setting
// mentions.
bool remote_is_defined(const char *name)
{
    // A site that exists must also have a URL, a fetch mapping or a transport program, because a
    // mere mention can create one. What fails here is then looked up through remote_site_get and
    // accepted only when it came from somewhere other than the configuration.
    if (remote_site_exists(name)) {
        remote_site *known = remote_site_lookup_or_add(name, strlen(name));
        if (known->url_count || known->fetch_mapping_count || known->transport_program)
            return true;
    }
    remote_site *remote = remote_site_get(name);
    return remote && remote->origin != remote_origin_config;
}

// Ends the command for an unknown name, so callers go on only with a defined remote and need no
// error path of their own.
remote_site *existing_remote(const char *name)
{
    if (!remote_is_defined(name))
        fatal_exit("No such remote: '%s'", name);
    return remote_site_get(name);
}

// Tests the name inside a complete mapping rather than by rules of its own: "origin" is tried as
// "refs/heads/test:refs/remotes/origin/test". A name that passes can be used in the mappings that
// append_fetch_mapping writes. The empty name is refused separately.
bool valid_remote_name(const char *name)
{
    std::string probe = std::string("refs/heads/test:") + tracking_namespace + name + "/test";
    return *name && refmap_is_valid_fetch(probe.c_str());
}

// Removing what is not there is no failure.
bool removal_failed(int result)
{
    // Three results count as success: the entry was removed, there was nothing to remove, or its
    // section does not exist. Callers can thus clear settings without first looking whether they
    // are there.
    return result != cfg_write_done && result != cfg_write_nothing_to_do &&
           result != cfg_write_no_section;
}

// The remote's head reference: the symbolic reference that names the
// remote's default branch among its tracking references.
std::string head_name_of(const char *remote)
{
    return std::string(tracking_namespace) + remote + "/HEAD";
}

// Builds the full configuration key: "origin" and "url" give "remote.origin.url".
std::string key_of(const char *remote, const char *leaf)
{
    return std::string("remote.") + remote + "." + leaf;
}

int append_fetch_mapping(const char *key, const char *branch, const char *remote, int mirror)
{
    std::string text = "+";
    if (mirror)
        text += std::string("refs/") + branch + ":refs/" + branch;
    else
        text += std::string(branch_namespace) + branch + ":" + tracking_namespace + remote + "/" +
                branch;
    // A pattern that matches no value: always a new entry.
    if (cfg_write_entry(key, text.c_str(), "^$", 0))
        return report_error("could not set '%s'", key);
    return 0;
}

// The reference name with the remote's component after the tracking
// namespace renamed; other names unchanged.
std::string rename_tracking_name(const std::string &name, const char *old_name,
                                 const char *new_name)
{
    // The closing slash limits the match to the whole component: renaming "up" changes
    // "refs/remotes/up/main" but leaves "refs/remotes/upstream/main" alone.
    std::string old_prefix = std::string(tracking_namespace) + old_name + "/";
    if (name.compare(0, old_prefix.size(), old_prefix))
        return name;
    return std::string(tracking_namespace) + new_name + "/" + name.substr(old_prefix.size());
}

// A fetch mapping text with the remote's component renamed on its
// destination side only.
std::string rename_mapping_text(const char *text, const char *old_name, const char *new_name)
{
    std::string mapping = text;
    size_t colon = mapping.find(':');
    if (colon == std::string::npos)
        return mapping;
    std::string destination = mapping.substr(colon + 1);
    return mapping.substr(0, colon + 1) + rename_tracking_name(destination, old_name, new_name);
}

// ---------------------------------------------------------------------------
// What a remote holds: filled from the local references and, when asked,
// from what the remote advertises.

constexpr int query_refs = 1;
// The query values are bits that callers combine; 0 asks get_info for local knowledge only.
constexpr int query_head = 2;
constexpr int query_push = 4;

// One line of the push section that show_one prints. Source and destination are already shortened
// for display.
struct push_entry {
    std::string source, destination;
    bool forced;
    int state; // 0 create, 1 delete, 2 up to date, 3 fast-forward, 4 out of date, 5 not queried
};

// The result of get_info. stale_short and stale_full run in parallel, one pair for each stale
// reference: the first is the name to show, the second the full local name that remote_prune
// deletes. The remote itself is borrowed.
struct remote_info {
    remote_site *remote = nullptr;
    std::vector<std::string> new_branches, tracked, stale_short;
    std::vector<std::string> stale_full;
    std::vector<std::string> heads;
    std::vector<push_entry> pushes;
    bool queried = false;
};

// Names outside refs/heads/ come back whole, so a tag stays recognisable as "refs/tags/v1".
std::string short_branch(const char *name)
{
    if (!strncmp(name, branch_namespace, strlen(branch_namespace)))
        return name + strlen(branch_namespace);
    return name;
}

// Works backwards from a local reference to the branch it tracks: with only the destination set,
// refmap_find_tracking looks for a fetch mapping that leads there and fills in the source. For
// "refs/remotes/origin/main" that usually yields "main". Symbolic references are passed over,
// which keeps the remote's HEAD out of the branch list.
int collect_tracked(const char *name, const content_id &id, unsigned flags, void *data)
{
    (void)id;
    if (flags & ref_flag_symbolic)
        return 0;
    remote_info *info = static_cast<remote_info *>(data);
    ref_mapping query{};
    query.destination = const_cast<char *>(name);
    if (refmap_find_tracking(info->remote, &query))
        return 0;
    info->tracked.push_back(short_branch(query.source));
    // The lookup allocated the source, so it is released once its text has been copied; the
    // destination still belongs to the visitor's caller.
    free(query.source);
    return 0;
}

// A remote without push mappings is shown as one "(matching)" pair. A mapping that has a source
// but no destination is shown as pushing to the name of its source.
void collect_push_entries(remote_info *info, int state)
{
    remote_site *remote = info->remote;
    if (remote->push_mapping_count == 0) {
        info->pushes.push_back({"(matching)", "(matching)", false, state});
        return;
    }
    for (int i = 0; i < remote->push_mapping_count; i++) {
        const ref_mapping &mapping = remote->push_mappings[i];
        const char *source = mapping.source ? mapping.source : "";
        const char *destination = mapping.destination ? mapping.destination : source;
        info->pushes.push_back({short_branch(source), short_branch(destination),
                                (mapping.flags & refmap_force) != 0, state});
    }
}

// Without query bits it answers from the local references and returns before a channel is made.
// Otherwise it contacts the first URL and fills the parts the bits ask for. A non-zero return
// means that the remote has no URL; an unknown name ends the command in existing_remote.
int get_info(const char *name, remote_info *info, int query)
{
    info->remote = existing_remote(name);
    read_branch_config();
    if (!query) {
        ref_visit_all(collect_tracked, info);
        std::sort(info->tracked.begin(), info->tracked.end());
        if (!info->remote->mirror)
            collect_push_entries(info, 5);
        return 0;
    }
    remote_site *remote = info->remote;
    if (!remote->url_count)
        return report_error("remote '%s' has no URL", name);
    xfer_channel *channel = xfer_channel_make(remote, remote->urls[0]);
    // The advertised list comes from the channel and is not freed here. The channel is closed
    // last, after the final use of the list.
    const remote_ref *advertised = xfer_advertised_refs(channel);
    info->queried = true;
    if (query & query_refs) {
        remote_ref *mapped = nullptr;
        // tail marks the open end of the list, so the results of successive mappings are joined in
        // one list.
        remote_ref **tail = &mapped;
        for (int i = 0; i < remote->fetch_mapping_count; i++)
            refmap_fetch_map(advertised, &remote->fetch_mappings[i], &tail, 1);
        for (const remote_ref *ref = mapped; ref; ref = ref->next) {
            if (!ref->peer)
                continue;
            content_id id;
            std::string shown = short_branch(ref->name);
            // peer is the local side of the mapped pair. If its id cannot be read the branch has
            // not been fetched yet and counts as new; otherwise it is tracked.
            if (ref_read_id(ref->peer->name, &id))
                info->new_branches.push_back(shown);
            else
                info->tracked.push_back(shown);
        }
        remote_ref_free_list(mapped);
        remote_ref *stale = remote_stale_tracking_refs(remote, advertised);
        for (const remote_ref *ref = stale; ref; ref = ref->next) {
            // Turns the stale local name back into the branch name on the remote for display. When
            // no mapping claims it, the full local name is shown instead.
            ref_mapping lookup{};
            lookup.destination = const_cast<char *>(ref->name);
            std::string shown = ref->name;
            if (!refmap_find_tracking(remote, &lookup)) {
                shown = short_branch(lookup.source);
                free(lookup.source);
            }
            info->stale_short.push_back(shown);
            info->stale_full.push_back(ref->name);
        }
        remote_ref_free_list(stale);
    }
    if (query & query_head) {
        const remote_ref *head = nullptr;
        for (const remote_ref *ref = advertised; ref; ref = ref->next)
            if (!strcmp(ref->name, "HEAD"))
                head = ref;
        remote_ref *branches_only = nullptr;
        remote_ref **tail = &branches_only;
        ref_mapping all{};
        all.flags = refmap_pattern;
        all.source = const_cast<char *>("refs/heads/*");
        all.destination = const_cast<char *>("refs/heads/*");
        refmap_fetch_map(advertised, &all, &tail, 1);
        remote_ref *guesses = remote_guess_head_refs(head, branches_only, 1);
        for (const remote_ref *ref = guesses; ref; ref = ref->next)
            info->heads.push_back(short_branch(ref->name));
        remote_ref_free_list(guesses);
        remote_ref_free_list(branches_only);
    }
    // Mirrors get no push entries, as show_one prints a line of its own for them.
    if ((query & query_push) && !remote->mirror)
        collect_push_entries(info, 5);
    xfer_close(channel);
    return 0;
}

// ---------------------------------------------------------------------------
// The sub-commands.

struct list_entry {
    // kind is "fetch" or "push", and empty for a remote without a URL, which show_all uses to
    // print the name alone.
    std::string name, url, kind;
};

// Gives one fetch row for the first URL, then a push row for each push URL, or for each ordinary
// URL when there are no push URLs. A remote with two URLs and no push URL thus yields three rows.
int collect_listing(remote_site *remote, void *data)
{
    auto *entries = static_cast<std::vector<list_entry> *>(data);
    if (!remote->url_count) {
        entries->push_back({remote->name, "", ""});
        return 0;
    }
    char *shown = xfer_url_without_user(remote->urls[0]);
    entries->push_back({remote->name, shown, "fetch"});
    free(shown);
    if (remote->push_url_count) {
        for (size_t i = 0; i < remote->push_url_count; i++) {
            shown = xfer_url_without_user(remote->push_urls[i]);
            entries->push_back({remote->name, shown, "push"});
            free(shown);
        }
    } else {
        for (size_t i = 0; i < remote->url_count; i++) {
            shown = xfer_url_without_user(remote->urls[i]);
            entries->push_back({remote->name, shown, "push"});
            free(shown);
        }
    }
    return 0;
}

int show_all()
{
    std::vector<list_entry> entries;
    remote_visit_all(collect_listing, &entries);
    // Stability matters here: rows of one remote compare equal, so its fetch row stays ahead of
    // its push rows.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const list_entry &a, const list_entry &b) { return a.name < b.name; });
    // Without -v each remote is printed once. Sorting has put the rows of one name side by side,
    // so a comparison with the previous name is enough.
    std::string last;
    bool first = true;
    for (const list_entry &entry : entries) {
        if (verbose) {
            if (entry.kind.empty())
                out_printf("%s\t\n", entry.name.c_str());
            else
                out_printf("%s\t%s (%s)\n", entry.name.c_str(), entry.url.c_str(), entry.kind.c_str());
        } else if (first || entry.name != last) {
            out_printf("%s\n", entry.name.c_str());
        }
        last = entry.name;
        first = false;
    }
    return 0;
}

// Both tag options write to the same int: --tags stores 2 and --no-tags stores 0. remote_add
// starts it at 1, which therefore means that neither was given.
int tag_option_callback(const opt_desc *option, const char *argument, int unset)
{
    (void)argument;
    *static_cast<int *>(option->value) = unset ? 0 : static_cast<int>(option->default_value);
    return 0;
}

// Repeated -t options add up, and the negated form empties the list gathered so far.
int track_callback(const opt_desc *option, const char *argument, int unset)
{
    auto *list = static_cast<std::vector<std::string> *>(option->value);
    if (unset)
        list->clear();
    else
        list->push_back(argument);
    return 0;
}

// Writes the settings of a new remote in turn: URL, fetch mappings, mirror and tag option. The
// fetch and the head reference follow if asked for. A step that fails ends the command, and what
// earlier steps wrote remains.
int remote_add(int argc, const char **argv)
{
    int fetch = 0, tags = 1, mirror = 0;
    const char *master = nullptr;
    std::vector<std::string> track;
    const opt_desc options[] = {
        opt_entry_bool('f', "fetch", &fetch, "fetch the remote branches"),
        {opt_type_callback, 0, "tags", &tags, nullptr,
         "import all tags and associated objects when fetching", opt_flag_no_arg,
         tag_option_callback, 2},
        {opt_type_callback, 0, "no-tags", &tags, nullptr, "or do not fetch any tag at all",
         opt_flag_no_arg | opt_flag_no_negate, tag_option_callback, 0},
        {opt_type_callback, 't', "track", &track, "branch", "branch(es) to track", 0,
         track_callback, 0},
        opt_entry_text('m', "master", &master, "branch", "master branch"),
        opt_entry_bool(0, "mirror", &mirror, "no separate remotes"),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, nullptr, options, add_usage, 0);
    if (argc != 2)
        opt_usage_exit(add_usage, options);
    const char *name = argv[0];
    const char *url = argv[1];
    if (remote_is_defined(name)) {
        // A known name is still free if it has no fetch mappings and no URL other than one equal
        // to the name itself. Anything more is a real remote that must not be overwritten.
        remote_site *remote = remote_site_get(name);
        if (remote->url_count > 1 || (remote->url_count == 1 && strcmp(remote->urls[0], name)) ||
            remote->fetch_mapping_count)
            fatal_exit("remote %s already exists.", name);
    }
    if (!valid_remote_name(name))
        fatal_exit("'%s' is not a valid remote name", name);
    if (cfg_write_value(key_of(name, "url").c_str(), url))
        return 1;
    // Without -t a single pattern follows all branches of the remote.
    if (track.empty())
        track.push_back("*");
    std::string fetch_key = key_of(name, "fetch");
    for (const std::string &branch : track)
        if (append_fetch_mapping(fetch_key.c_str(), branch.c_str(), name, mirror))
            return 1;
    if (mirror && cfg_write_value(key_of(name, "mirror").c_str(), "true"))
        return 1;
    // At the initial value 1 the key is left unwritten, and the remote has no tag setting of its
    // own.
    if (tags != 1 &&
        cfg_write_value(key_of(name, "tagopt").c_str(), tags == 2 ? "--tags" : "--no-tags"))
        return 1;
    if (fetch) {
        out_printf("Updating %s\n", name);
        // Flushed so that this line appears ahead of the output of the fetch started below. That
        // fetch runs after the settings were written, because it finds the URL and mappings of the
        // new remote there.
        out_flush();
        const char *fetch_argv[] = {"fetch", name, nullptr};
        if (proc_run_argv(fetch_argv, run_own_command))
            return report_error("Could not fetch %s", name) ? 1 : 1;
    }
    if (master) {
        std::string head = head_name_of(name);
        // The target is not looked up first, as remote_set_head does: without -f nothing has been
        // fetched and the branch cannot be expected to exist yet.
        std::string target = std::string(tracking_namespace) + name + "/" + master;
        if (ref_write_symbolic(head.c_str(), target.c_str(), "remote add"))
            return report_error("Could not setup master '%s'", master) ? 1 : 1;
    }
    return 0;
}

// A record of one reference as it was before the rename began. target is filled for symbolic
// references only.
struct tracking_ref {
    std::string name;
    bool symbolic;
    std::string target;
    content_id id;
};

struct tracking_collect {
    // Ends with a slash, so that references of a remote whose name merely starts the same way are
    // left out.
    std::string prefix;
    std::vector<tracking_ref> refs;
};

// Only records what it finds; the removals and renames wait until the visit is over, so that the
// set is not changed while it is being walked.
int collect_under_prefix(const char *name, const content_id &id, unsigned flags, void *data)
{
    auto *collect = static_cast<tracking_collect *>(data);
    if (strncmp(name, collect->prefix.c_str(), collect->prefix.size()))
        return 0;
    tracking_ref ref{name, (flags & ref_flag_symbolic) != 0, "", id};
    if (ref.symbolic) {
        content_id ignored;
        // Yields the name at the end of the chain, which becomes the target to recreate later. If
        // it cannot be resolved, the target stays empty.
        const char *end = ref_resolve_chain(name, &ignored, 0, nullptr);
        if (end)
            ref.target = end;
    }
    collect->refs.push_back(ref);
    return 0;
}

// Moves what carries the old name, in this order: the configuration section, the fetch mappings,
// the branch settings and the tracking references. There is no way back on failure: the command
// stops and the steps already done stay.
int remote_rename(int argc, const char **argv)
{
    const opt_desc options[] = {opt_entry_end()};
    argc = opt_parse_args(argc, argv, nullptr, options, rename_usage, 0);
    if (argc != 2)
        opt_usage_exit(rename_usage, options);
    const char *old_name = argv[0];
    const char *new_name = argv[1];
    remote_site *old_remote = existing_remote(old_name);
    // The checks are skipped only when a remote from a file keeps its name, which is how it is
    // moved into the configuration. In that case the name is of course already defined.
    if (strcmp(old_name, new_name) || old_remote->origin == remote_origin_config) {
        if (remote_is_defined(new_name)) {
            remote_site *other = remote_site_get(new_name);
            if (other->url_count > 1 || other->fetch_mapping_count)
                fatal_exit("remote %s already exists.", new_name);
        }
        if (!valid_remote_name(new_name))
            fatal_exit("'%s' is not a valid remote name", new_name);
    }
    // The mappings as they are before the section moves.
    std::vector<std::string> mappings;
    for (int i = 0; i < old_remote->fetch_mapping_count; i++)
        mappings.push_back(old_remote->fetch_texts[i]);

    std::string old_section = std::string("remote.") + old_name;
    std::string new_section = std::string("remote.") + new_name;
    if (old_remote->origin == remote_origin_config) {
        // A result below 1 is a failure, so finding no section to rename counts as one too.
        if (cfg_write_section_rename(old_section.c_str(), new_section.c_str()) < 1)
            return report_error("Could not rename config section '%s' to '%s'",
                                old_section.c_str(), new_section.c_str()) ? 1 : 1;
    } else {
        // A remote from a file becomes a configured one.
        for (size_t i = 0; i < old_remote->url_count; i++)
            if (cfg_write_entry(key_of(new_name, "url").c_str(), old_remote->urls[i], "^$", 0))
                return 1;
    }
    // After the section has moved, its mappings still lead to the old tracking names. They are all
    // dropped and written again from the saved texts, with the destinations renamed.
    std::string fetch_key = key_of(new_name, "fetch");
    if (removal_failed(cfg_write_entry(fetch_key.c_str(), nullptr, nullptr, 1)))
        return report_error("could not remove '%s'", fetch_key.c_str()) ? 1 : 1;
    for (const std::string &mapping : mappings) {
        std::string renamed = rename_mapping_text(mapping.c_str(), old_name, new_name);
        if (cfg_write_entry(fetch_key.c_str(), renamed.c_str(), "^$", 0))
            return report_error("could not set '%s'", fetch_key.c_str()) ? 1 : 1;
    }

    read_branch_config();
    // Branches that follow the old remote are pointed at the new one, both in the configuration
    // and in the table in memory.
    for (auto &entry : branches()) {
        if (entry.second.remote != old_name)
            continue;
        std::string key = "branch." + entry.first + ".remote";
        if (cfg_write_value(key.c_str(), new_name))
            return report_error("could not set '%s'", key.c_str()) ? 1 : 1;
        entry.second.remote = new_name;
    }

    tracking_collect collect;
    collect.prefix = std::string(tracking_namespace) + old_name + "/";
    // Broken references are visited too, so that none is left behind under the old name.
    ref_visit_all_with_broken(collect_under_prefix, &collect);
    // Three passes: symbolic references are removed, plain ones renamed, and the symbolic ones
    // then written anew. This way none points at a name that has gone, and the new targets exist
    // when they are needed. "refs/remotes/old/HEAD" to "refs/remotes/old/main" ends as
    // "refs/remotes/new/HEAD" to "refs/remotes/new/main".
    for (const tracking_ref &ref : collect.refs)
        if (ref.symbolic && ref_remove(ref.name.c_str(), nullptr, ref_no_deref))
            fatal_exit("deleting '%s' failed", ref.name.c_str());
    for (const tracking_ref &ref : collect.refs) {
        if (ref.symbolic)
            continue;
        std::string renamed = rename_tracking_name(ref.name, old_name, new_name);
        std::string message = "remote: renamed " + ref.name + " to " + renamed;
        if (ref_rename_with_log(ref.name.c_str(), renamed.c_str(), message.c_str()))
            fatal_exit("renaming '%s' failed", ref.name.c_str());
    }
    for (const tracking_ref &ref : collect.refs) {
        if (!ref.symbolic)
            continue;
        std::string renamed = rename_tracking_name(ref.name, old_name, new_name);
        // A target outside the old remote's references comes back unchanged, so such a link keeps
        // its meaning.
        std::string target = rename_tracking_name(ref.target, old_name, new_name);
        std::string message = "remote: renamed " + ref.name + " to " + renamed;
        if (ref_write_symbolic(renamed.c_str(), target.c_str(), message.c_str()))
            fatal_exit("creating '%s' failed", renamed.c_str());
    }
    return 0;
}

struct removal_collect {
    remote_site *remote;
    std::string head; // the remote's head reference, its own whatever its mappings say
    // The remaining remotes; a reference that one of them also tracks is spared.
    std::vector<remote_site *> others;
    std::vector<std::string> doomed_symbolic; // removed first, themselves
    // Plain references with the id they had when chosen, which is passed on when they are removed.
    std::vector<std::pair<std::string, content_id>> doomed;
    // Local branches that the remote's mappings lead to. They are reported to the user and not
    // deleted.
    std::vector<std::string> kept;
};

int collect_others(remote_site *remote, void *data)
{
    auto *collect = static_cast<removal_collect *>(data);
    if (remote != collect->remote)
        collect->others.push_back(remote);
    return 0;
}

// A result of 0 from the lookup means that a mapping leads to this name. The source it fills in is
// not needed but has to be freed.
bool tracked_by(const remote_site *remote, const char *name)
{
    ref_mapping query{};
    query.destination = const_cast<char *>(name);
    if (refmap_find_tracking(remote, &query))
        return false;
    free(query.source);
    return true;
}

// Chooses a reference when it belongs to the remote being removed and no other remote tracks it.
// Two remotes that share a destination therefore keep its references until the second one is
// removed.
int collect_removal(const char *name, const content_id &id, unsigned flags, void *data)
{
    auto *collect = static_cast<removal_collect *>(data);
    // The head reference is compared by name, because the mappings need not cover it: a remote
    // that follows only "main" has none that leads to its HEAD.
    if (name != collect->head && !tracked_by(collect->remote, name))
        return 0;
    for (const remote_site *other : collect->others)
        if (tracked_by(other, name))
            return 0;
    // Where the reference lives decides: under refs/remotes/ it is removed, under refs/heads/ it
    // is kept and reported, and elsewhere it is left without a word.
    if (!strncmp(name, tracking_namespace, strlen(tracking_namespace))) {
        if (flags & ref_flag_symbolic) {
            collect->doomed_symbolic.push_back(name);
        } else {
            collect->doomed.push_back({name, id});
        }
    } else if (!strncmp(name, branch_namespace, strlen(branch_namespace))) {
        collect->kept.push_back(name);
    }
    return 0;
}

// Trouble with a single reference or branch setting is noted in result and the work goes on. A
// configuration section that cannot be removed ends the command at once, before the plain
// references are touched.
int remote_rm(int argc, const char **argv)
{
    const opt_desc options[] = {opt_entry_end()};
    argc = opt_parse_args(argc, argv, nullptr, options, rm_usage, 0);
    if (argc != 1)
        opt_usage_exit(rm_usage, options);
    const char *name = argv[0];
    removal_collect collect;
    collect.remote = existing_remote(name);
    collect.head = head_name_of(name);
    remote_visit_all(collect_others, &collect);
    // The references are chosen first, while the remote's mappings still
    // say which are its own; the symbolic ones go at once, with their logs,
    // so that none is left pointing at a removed one.
    ref_visit_all_with_broken(collect_removal, &collect);
    int result = 0;
    for (const std::string &doomed : collect.doomed_symbolic)
        if (ref_remove(doomed.c_str(), nullptr, ref_no_deref)) {
            report_error("Could not remove %s", doomed.c_str());
            result = 1;
        }

    std::string section = std::string("remote.") + name;
    // A remote defined in a file has no section to remove; its references and branch settings are
    // still cleaned up.
    if (collect.remote->origin == remote_origin_config &&
        cfg_write_section_rename(section.c_str(), nullptr) < 1)
        return report_error("Could not remove config section '%s'", section.c_str()) ? 1 : 1;
    for (const auto &doomed : collect.doomed)
        if (ref_remove(doomed.first.c_str(), &doomed.second, 0)) {
            report_error("Could not remove branch %s", doomed.first.c_str());
            result = 1;
        }
    read_branch_config();
    for (const auto &entry : branches()) {
        if (entry.second.remote != name)
            continue;
        // A branch that followed this remote loses all three settings, since the merge and rebase
        // entries mean nothing without it. Those it never had are not failures.
        for (const char *leaf : {"remote", "merge", "rebase"}) {
            std::string key = "branch." + entry.first + "." + leaf;
            if (removal_failed(cfg_write_value(key.c_str(), nullptr)))
                result = 1;
        }
    }
    if (!collect.kept.empty()) {
        con_print_stream(stderr, collect.kept.size() == 1
                            ? "Note: A branch outside the refs/remotes/ hierarchy was not "
                              "removed;\nto delete it, use:\n"
                            : "Note: Some branches outside the refs/remotes/ hierarchy were not "
                              "removed;\nto delete them, use:\n");
        // Skipping the prefix is sound because kept takes only names that begin with refs/heads/.
        for (const std::string &kept : collect.kept)
            con_print_stream(stderr, "  vok branch -d %s\n", kept.c_str() + strlen(branch_namespace));
    }
    return result;
}

// Finds the branch in one of two ways, from the remote with -a or from the argument, and then
// points the head reference at its tracking reference. -d removes the head reference and returns
// early. -a is tested first, so it wins when both are given.
int remote_set_head(int argc, const char **argv)
{
    int automatic = 0, remove = 0;
    const opt_desc options[] = {
        opt_entry_bool('a', "auto", &automatic, "set refs/remotes/<name>/HEAD according to remote"),
        opt_entry_bool('d', "delete", &remove, "delete refs/remotes/<name>/HEAD"),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, nullptr, options, set_head_usage, 0);
    if (argc < 1)
        opt_usage_exit(set_head_usage, options);
    const char *name = argv[0];
    std::string head = head_name_of(name);
    std::string branch;
    if (automatic) {
        if (argc != 1)
            opt_usage_exit(set_head_usage, options);
        remote_info info;
        if (get_info(name, &info, query_head))
            return 1;
        if (info.heads.empty())
            return report_error("Cannot determine remote HEAD") ? 1 : 1;
        // Several branches may fit the remote's HEAD. Rather than pick one, the command prints a
        // ready line for each and fails.
        if (info.heads.size() > 1) {
            report_error("Multiple remote HEAD branches. Please choose one explicitly with:");
            for (const std::string &candidate : info.heads)
                con_print_stream(stderr, "  vok remote set-head %s %s\n", name, candidate.c_str());
            return 1;
        }
        branch = info.heads[0];
    } else if (remove) {
        if (argc != 1)
            opt_usage_exit(set_head_usage, options);
        // ref_no_deref makes this delete the head reference itself and not the branch it points
        // to.
        if (ref_remove(head.c_str(), nullptr, ref_no_deref))
            return report_error("Could not delete %s", head.c_str()) ? 1 : 1;
        return 0;
    } else {
        if (argc != 2)
            opt_usage_exit(set_head_usage, options);
        branch = argv[1];
    }
    std::string target = std::string(tracking_namespace) + name + "/" + branch;
    content_id id;
    unsigned flags = 0;
    // The tracking reference has to exist before the head may point at it: "main" for "origin"
    // needs "refs/remotes/origin/main", so a branch not yet fetched is refused.
    if (!ref_resolve_chain(target.c_str(), &id, 1, &flags))
        return report_error("Not a valid ref: %s", target.c_str()) ? 1 : 1;
    if (ref_write_symbolic(head.c_str(), target.c_str(), "remote set-head"))
        return report_error("Could not setup %s", head.c_str()) ? 1 : 1;
    // Reported only with -a, where the user has not named the branch and could not know the
    // choice.
    if (automatic)
        out_printf("%s/HEAD set to %s\n", name, branch.c_str());
    return 0;
}

// Without --add the present fetch mappings are cleared first, so the named branches replace them;
// with --add they are joined to them. Naming no branch without --add leaves the remote with no
// fetch mappings.
int remote_set_branches(int argc, const char **argv)
{
    int add = 0;
    const opt_desc options[] = {
        opt_entry_bool(0, "add", &add, "add branch"),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, nullptr, options, set_branches_usage, 0);
    if (argc < 1) {
        report_error("no remote specified");
        opt_usage_exit(set_branches_usage, options);
    }
    const char *name = argv[0];
    remote_site *remote = existing_remote(name);
    std::string key = key_of(name, "fetch");
    if (!add && removal_failed(cfg_write_entry(key.c_str(), nullptr, nullptr, 1)))
        return report_error("could not remove existing fetch mappings") ? 1 : 1;
    // The mirror setting is passed along so that new mappings take the same form as those
    // remote_add wrote.
    for (int i = 1; i < argc; i++)
        if (append_fetch_mapping(key.c_str(), argv[i], name, remote->mirror))
            return 1;
    return 0;
}

// Edits the URL list in one of four ways: --add appends, --delete removes what the pattern
// matches, an old URL selects the entry to replace, and without one the value is simply set.
// --push applies the same to the push URLs.
int remote_set_url(int argc, const char **argv)
{
    int push = 0, add = 0, remove = 0;
    const opt_desc options[] = {
        opt_entry_bool(0, "push", &push, "manipulate push URLs"),
        opt_entry_bool(0, "add", &add, "add URL"),
        opt_entry_bool(0, "delete", &remove, "delete URLs"),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, nullptr, options, set_url_usage, 0);
    if (add && remove)
        fatal_exit("--add --delete doesn't make sense");
    if (argc < 2 || argc > 3 || ((add || remove) && argc != 2))
        opt_usage_exit(set_url_usage, options);
    const char *name = argv[0];
    const char *new_url = argv[1];
    // With --delete the single URL argument is itself the pattern; otherwise the optional third
    // argument is. Null means that no entry was singled out.
    const char *pattern = remove ? new_url : argc == 3 ? argv[2] : nullptr;
    if (!remote_is_defined(name))
        fatal_exit("No such remote '%s'", name);
    remote_site *remote = remote_site_get(name);
    // Only remotes of the configuration can be edited, since the changes are written to their
    // section there.
    if (remote->origin != remote_origin_config)
        fatal_exit("No such remote '%s'", name);
    std::string key = key_of(name, push ? "pushurl" : "url");
    const char **urls = push ? remote->push_urls : remote->urls;
    size_t url_count = push ? remote->push_url_count : remote->url_count;

    // "^$" matches no stored URL, so the new one is added beside the others instead of replacing
    // one.
    if (add)
        return cfg_write_entry(key.c_str(), new_url, "^$", 0) ? 1 : 0;
    if (!pattern)
        return cfg_write_value(key.c_str(), new_url) ? 1 : 0;

    regex_t expression;
    if (regcomp(&expression, pattern, REG_EXTENDED))
        fatal_exit("Invalid old URL pattern: %s", pattern);
    // The pattern is tried on the known URLs before anything is written. Replacing needs at least
    // one match. Deleting must leave an ordinary URL: with two URLs and one match it goes ahead,
    // with two matches it is refused. Push URLs may all go, as pushing then falls back to the
    // ordinary ones.
    size_t matches = 0, others = 0;
    for (size_t i = 0; i < url_count; i++) {
        if (!regexec(&expression, urls[i], 0, nullptr, 0))
            matches++;
        else
            others++;
    }
    regfree(&expression);
    if (!remove && !matches)
        fatal_exit("No such URL found: %s", pattern);
    if (remove && !others && !push)
        fatal_exit("Will not delete all non-push URLs");
    if (remove)
        return removal_failed(cfg_write_entry(key.c_str(), nullptr, pattern, 1)) ? 1 : 0;
    return cfg_write_entry(key.c_str(), new_url, pattern, 0) ? 1 : 0;
}

// Gives the column width for aligned output, counted in bytes; an empty list gives 0.
size_t widest(const std::vector<std::string> &names)
{
    size_t width = 0;
    for (const std::string &name : names)
        width = std::max(width, name.size());
    return width;
}

// Prints what get_info gathered, section by section, and leaves out those with no entries. It
// returns 1 when the information could not be had, or when a branch has contradictory settings;
// the remaining sections are still printed in that second case.
int show_one(const char *name, int no_query)
{
    remote_info info;
    if (get_info(name, &info, no_query ? 0 : query_refs | query_head | query_push))
        return 1;
    remote_site *remote = info.remote;
    out_printf("* remote %s\n", name);
    char *shown = xfer_url_without_user(remote->url_count ? remote->urls[0] : placeholder_url);
    out_printf("  Fetch URL: %s\n", shown);
    free(shown);
    // The same fallback as when pushing: ordinary URLs are shown as push URLs if the remote has
    // none of its own.
    const char **push_urls = remote->push_url_count ? remote->push_urls : remote->urls;
    size_t push_count = remote->push_url_count ? remote->push_url_count : remote->url_count;
    if (!push_count)
        out_printf("  Push  URL: %s\n", placeholder_url);
    for (size_t i = 0; i < push_count; i++) {
        shown = xfer_url_without_user(push_urls[i]);
        out_printf("  Push  URL: %s\n", shown);
        free(shown);
    }
    if (no_query)
        out_printf("  HEAD branch: (not queried)\n");
    else if (info.heads.empty())
        out_printf("  HEAD branch: (unknown)\n");
    else if (info.heads.size() == 1)
        out_printf("  HEAD branch: %s\n", info.heads[0].c_str());
    else {
        out_printf("  HEAD branch (remote HEAD is ambiguous, may be one of the following):\n");
        for (const std::string &head : info.heads)
            out_printf("    %s\n", head.c_str());
    }

    // states holds bare pointers to its texts, so this string has to live as long as the map does.
    std::string new_state = std::string("new (next fetch will store in remotes/") + name + ")";
    // The map sorts the branches by name, and emplace keeps the entry that came first. A branch
    // found in more than one list is therefore shown as new before tracked, and as tracked before
    // stale.
    std::map<std::string, const char *> states;
    for (const std::string &branch : info.new_branches)
        states.emplace(branch, new_state.c_str());
    for (const std::string &branch : info.tracked)
        states.emplace(branch, "tracked");
    for (const std::string &branch : info.stale_short)
        states.emplace(branch, "stale (use 'vok remote prune' to remove)");
    if (!states.empty()) {
        size_t width = 0;
        for (const auto &entry : states)
            width = std::max(width, entry.first.size());
        out_printf("  Remote branch%s:%s\n", states.size() > 1 ? "es" : "",
               no_query ? " (status not queried)" : "");
        for (const auto &entry : states) {
            // Without a query only local references are known, so no state is claimed for a
            // branch.
            if (no_query)
                out_printf("    %s\n", entry.first.c_str());
            else
                out_printf("    %-*s %s\n", static_cast<int>(width), entry.first.c_str(), entry.second);
        }
    }

    std::vector<std::string> pulling;
    // Branches without a merge entry are left out, which is what makes merges[0] valid further
    // down.
    for (const auto &entry : branches())
        if (entry.second.remote == name && !entry.second.merges.empty())
            pulling.push_back(entry.first);
    int result = 0;
    if (!pulling.empty()) {
        size_t width = widest(pulling);
        out_printf("  Local branch%s configured for 'vok pull':\n", pulling.size() > 1 ? "es" : "");
        for (const std::string &branch : pulling) {
            const branch_info &config = branches()[branch];
            // Rebasing needs a single branch to build on. With several the branch is reported and
            // skipped, and the others are still listed.
            if (config.replay && config.merges.size() > 1) {
                report_error("invalid branch.%s.merge; cannot rebase onto > 1 branch",
                             branch.c_str());
                result = 1;
                continue;
            }
            out_printf("    %-*s %s %s\n", static_cast<int>(width), branch.c_str(),
                   config.replay ? "rebases onto remote" : "merges with remote",
                   config.merges[0].c_str());
            // Further branches of the same merge go on lines of their own, with an empty name
            // padded to the column width to keep them aligned.
            for (size_t i = 1; i < config.merges.size(); i++)
                out_printf("    %-*s    and with remote %s\n", static_cast<int>(width), "",
                       config.merges[i].c_str());
        }
    }
    if (remote->mirror)
        out_printf("  Local refs will be mirrored by 'vok push'\n");
    if (!info.pushes.empty()) {
        // Ordered by source and then by destination, so that the listing does not depend on the
        // order in the configuration.
        std::sort(info.pushes.begin(), info.pushes.end(), [](const push_entry &a, const push_entry &b) {
            return a.source != b.source ? a.source < b.source : a.destination < b.destination;
        });
        size_t width = 0;
        for (const push_entry &entry : info.pushes)
            width = std::max(width, entry.source.size());
        out_printf("  Local ref%s configured for 'vok push'%s:\n", info.pushes.size() > 1 ? "s" : "",
               " (status not queried)");
        for (const push_entry &entry : info.pushes)
            out_printf("    %-*s %s %s\n", static_cast<int>(width), entry.source.c_str(),
                   entry.forced ? "forces to" : "pushes to", entry.destination.c_str());
    }
    return result;
}

// Without a name it lists the remotes as the bare command does. With several names each is shown
// in turn, and one failure makes the whole result non-zero.
int remote_show(int argc, const char **argv)
{
    int no_query = 0;
    const opt_desc options[] = {
        opt_entry_bool('n', nullptr, &no_query, "do not query remotes"),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, nullptr, options, show_usage, 0);
    if (!argc)
        return show_all();
    int result = 0;
    for (int i = 0; i < argc; i++)
        result |= show_one(argv[i], no_query);
    return result;
}

// Asks each named remote what it still has and removes the local references that get_info found
// stale. A remote that cannot be queried sets the result to 1 and the next one is taken.
int remote_prune(int argc, const char **argv)
{
    int dry_run = 0;
    const opt_desc options[] = {
        opt_entry_bool('n', "dry-run", &dry_run, "dry run"),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, nullptr, options, prune_usage, 0);
    if (argc < 1)
        opt_usage_exit(prune_usage, options);
    int result = 0;
    for (int i = 0; i < argc; i++) {
        remote_info info;
        if (get_info(argv[i], &info, query_refs)) {
            result = 1;
            continue;
        }
        // A remote with nothing stale prints nothing at all, not even its heading.
        if (info.stale_full.empty())
            continue;
        char *shown = xfer_url_without_user(info.remote->url_count ? info.remote->urls[0] : "");
        out_printf("Pruning %s\nURL: %s\n", argv[i], shown);
        free(shown);
        for (size_t j = 0; j < info.stale_full.size(); j++) {
            const char *full = info.stale_full[j].c_str();
            // In a dry run the first operand already ends the test, so ref_remove is not called.
            if (!dry_run && ref_remove(full, nullptr, 0))
                result = 1;
            out_printf(" * [%s] %s\n", dry_run ? "would prune" : "pruned",
                   ref_strip_namespace(full));
            // Warns about symbolic references that point at this name, such as the remote's HEAD
            // when its branch has gone. The call is made in a dry run too.
            ref_report_symrefs_to(stderr, "warning: %s has become dangling!\n", full);
        }
    }
    return result;
}

// Carries the answer out of find_group_key; it is cleared before each search, as the callback only
// ever sets it.
int key_found;

int find_group_key(const char *key, const char *value, void *data)
{
    (void)value;
    (void)data;
    if (!strcmp(key, default_group_key))
        key_found = 1;
    return 0;
}

// Hands the work to the fetch command: this only builds its argument list and runs it. "remote -v
// update -p origin" becomes "fetch --prune -v --multiple origin".
int remote_update(int argc, const char **argv)
{
    int prune = 0;
    const opt_desc options[] = {
        opt_entry_bool('p', "prune", &prune, "prune remotes after fetching"),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, nullptr, options, update_usage, 0);
    std::vector<const char *> fetch_argv = {"fetch"};
    if (prune)
        fetch_argv.push_back("--prune");
    if (verbose)
        fetch_argv.push_back("-v");
    fetch_argv.push_back("--multiple");
    for (int i = 0; i < argc; i++)
        fetch_argv.push_back(argv[i]);
    if (!argc)
        fetch_argv.push_back(default_group);
    // The group "default" need not be configured. When it ends the list, whether typed or filled
    // in above, and remotes.default is not set, --all takes its place so that the fetch covers all
    // remotes.
    if (!strcmp(fetch_argv.back(), default_group)) {
        key_found = 0;
        cfg_read_all(find_group_key, nullptr);
        if (!key_found)
            fetch_argv.back() = "--all";
    }
    // The end marker goes in last, because the steps above work on the final element of the list.
    fetch_argv.push_back(nullptr);
    return proc_run_argv(fetch_argv.data(), run_own_command) ? 1 : 0;
}

} // namespace

// Parses the common options, then finds the sub-command by its first word and passes the rest on.
// Without a word the remotes are listed.
int remote_command(int argc, const char **argv, const char *prefix)
{
    const opt_desc options[] = {
        opt_entry_count('v', "verbose", &verbose, "be verbose; must be placed before a subcommand"),
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    // Parsing stops at the first word, so options after it are left for the sub-command. That word
    // stays at argv[0], where the sub-command's own parser skips it as it would a program name;
    // after that its argv[0] is the first real argument.
    argc = opt_parse_args(argc, argv, prefix, options, remote_usage, opt_parse_stop_at_word);
    if (argc < 1)
        return show_all();
    const char *word = argv[0];
    struct sub_command {
        const char *word;
        int (*run)(int, const char **);
    };
    static const sub_command table[] = {
        {"add", remote_add},
        {"rename", remote_rename},
        {"rm", remote_rm},
        {"set-head", remote_set_head},
        {"set-branches", remote_set_branches},
        {"set-url", remote_set_url},
        {"show", remote_show},
        {"prune", remote_prune},
        {"update", remote_update},
    };
    for (const sub_command &entry : table)
        if (!strcmp(word, entry.word))
            return entry.run(argc, argv);
    report_error("Unknown subcommand: %s", word);
    opt_usage_exit(remote_usage, options);
}
