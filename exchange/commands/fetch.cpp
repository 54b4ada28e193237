// Fetching from remotes.
#include "exchange/commands/fetch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/config/config.h"
#include "base/files/io.h"
#include "base/files/signal_cleanup.h"
#include "base/locations/repo_locations.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/process/run_command.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "exchange/ids/history_check.h"
#include "exchange/ids/id_set.h"
#include "base/repo/setup.h"
#include "exchange/fetch/fetch_result.h"
#include "exchange/remote/ref_mapping.h"
#include "exchange/remote/remote.h"
#include "exchange/transport/transport.h"
#include "objects/commit/commit.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"
#include "refs/update/ref_update.h"

namespace {

// The array ends with a null pointer because the option parser gets no count with it.
const char *const fetch_usage[] = {
    "vok fetch [<options>] [<repository> [<refspec>...]]",
    "vok fetch [<options>] <group>",
    "vok fetch --multiple [<options>] [(<repository> | <group>)...]",
    "vok fetch --all [<options>]",
    nullptr,
};

// When this environment variable is set, its value replaces action_text in log messages, so a
// command that runs fetch as one of its steps can put its own name in the reflog.
const char reflog_action_variable[] = "VOK_REFLOG_ACTION";
const char tag_prefix[] = "refs/tags/";
// An annotated tag is advertised twice: once under its own name with the tag object's id, then
// with this suffix and the id of the object it points to. follow_tags reads such pairs.
const char peeled_suffix[] = "^{}";

// Option values for one run. fetch_command resets them before parsing, and fetch_do may still
// change tags from the remote's own setting.
struct fetch_settings {
    int all = 0;
    int append = 0;
    int dry_run = 0;
    int force = 0;
    int keep = 0;
    int multiple = 0;
    int prune = 0;
    int update_head_ok = 0;
    int verbosity = 0;
    int progress = 0;
    const char *depth = nullptr;
    const char *upload_program = nullptr;
    int tags = 1; // 0 none, 1 follow, 2 all
};

fetch_settings settings;
// The command line with user information taken out of its arguments, used as the start of each
// reflog message.
std::string action_text;
// Set only while fetch_do works on a channel and null otherwise. The exit and signal handlers take
// no channel argument, so they find it here.
xfer_channel *current_channel;
// Snapshot of the local references, from full name to id. It supplies the old value for each
// update, so it has to be read again once references have been written and are to be consulted
// anew.
std::unordered_map<std::string, content_id> local_refs;
bool header_shown;
std::string shown_url;


int collect_local(const char *name, const content_id &id, unsigned flags, void *data)
{
    (void)flags;
    (void)data;
    local_refs[name] = id;
    return 0;
}

// Prints the "From" line lazily, before the first status of a fetch, so a fetch with nothing to
// report prints nothing. Negative verbosity silences refusals too; callers still learn of them
// through return codes.
void print_status(char code, const char *summary, const char *remote_short, const char *local,
                  const char *suffix)
{
    if (settings.verbosity < 0)
        return;
    if (!header_shown) {
        con_print_stream(stderr, "From %s\n", shown_url.c_str());
        header_shown = true;
    }
    con_print_stream(stderr, " %c %-17s %-10s -> %s%s\n", code, summary, remote_short, local,
            suffix ? suffix : "");
}

// Gives, for example, "fetch origin: fast-forward", or "pull: fast-forward" when the environment
// variable holds "pull".
std::string log_message(const char *description)
{
    const char *action = win_env_get(reflog_action_variable);
    return std::string(action ? action : action_text.c_str()) + ": " + description;
}

// Moves a reference from old_id to new_id: 0 on success or in a dry run, 1 on failure, 2 when part
// of the name's path is not a directory. With check_old the expected old id goes to the guard, so
// the update rests on the value that the ancestry check used.
int update_ref(const char *description, remote_ref *ref, int check_old)
{
    if (settings.dry_run)
        return 0;
    ref_guard *guard = ref_guard_take_checked(ref->name, check_old ? &ref->old_id : nullptr, 0);
    // errno must be read before any other call can change it. ENOTDIR arises when, say, a
    // reference "a" exists as a file and "a/b" is wanted; store_refs turns the 2 into advice to
    // prune.
    if (!guard)
        return errno == ENOTDIR ? 2 : 1;
    std::string message = log_message(description);
    if (ref_guard_write(guard, ref->new_id, message.c_str()))
        return 1;
    return 0;
}

// The checked-out branch's full name, or null; the head does not move
// during a fetch.
const char *current_branch_name()
{
    static bool known;
    static const char *name;
    // A separate flag is needed because null is a valid answer and could not also mean "not looked
    // up yet".
    if (!known) {
        branch_setting *branch = branch_setting_get(nullptr);
        name = branch ? branch->full_name : nullptr;
        known = true;
    }
    return name;
}

bool is_commit(const content_id &id)
{
    return odb_object_type(id, nullptr) == 1;
}

// Follows a tag, or a chain of tags, to the commit at its end. The result is null when an object
// cannot be loaded or the chain ends in something other than a commit, so callers must test it.
commit_rec *peel_commit(const content_id &id)
{
    repo_object *object = obj_load_by_id(id);
    while (object && object->type == 4) {
        tag_rec *tag = reinterpret_cast<tag_rec *>(object);
        object = tag->tagged ? obj_load_by_id(tag->tagged->id) : nullptr;
    }
    return object && object->type == 1 ? reinterpret_cast<commit_rec *>(object) : nullptr;
}

// Updates one local reference for a fetched entry: the status code.
int store_one(remote_ref *ref, const char *remote_short)
{
    const char *local_short = ref_strip_namespace(ref->name);
    // Runs before any update, so that no reference is ever pointed at an object the store lacks.
    // This ends the whole process, not just this entry.
    if (odb_object_type(ref->new_id, nullptr) < 0)
        fatal_exit("object %s not found", hex_from_content_id(ref->new_id));
    if (!content_id_compare(ref->old_id, ref->new_id)) {
        if (settings.verbosity > 0)
            print_status('=', "[up to date]", remote_short, local_short, nullptr);
        return 0;
    }
    const char *current = current_branch_name();
    if (current && !strcmp(current, ref->name) && !settings.update_head_ok &&
        !repo_is_bare_mode() && !content_id_is_null(ref->old_id)) {
        print_status('!', "[rejected]", remote_short, local_short, "  (cannot fetch into the current branch)");
        return 1;
    }
    const char *failed = "  (unable to update local ref)";
    // An existing tag is replaced without an ancestry test, since tags are not expected to advance
    // along a history. The 10 is the length of "refs/tags/".
    if (!content_id_is_null(ref->old_id) && !strncmp(ref->name, tag_prefix, 10)) {
        int r = update_ref("updating tag", ref, 0);
        print_status(r ? '!' : '-', "[tag update]", remote_short, local_short, r ? failed : nullptr);
        return r;
    }
    commit_rec *old_commit = content_id_is_null(ref->old_id) ? nullptr : peel_commit(ref->old_id);
    commit_rec *new_commit = peel_commit(ref->new_id);
    // Ancestry means something only between two commits. A new reference, or one where either side
    // is not directly a commit, is therefore written as it is, with no old value to check.
    if (content_id_is_null(ref->old_id) || !is_commit(ref->old_id) || !is_commit(ref->new_id) ||
        !old_commit || !new_commit) {
        bool tag = !strncmp(ref->name, tag_prefix, 10);
        const char *description = tag ? "storing tag" : "storing head";
        int r = update_ref(description, ref, 0);
        print_status(r ? '!' : '*', tag ? "[new tag]" : "[new branch]", remote_short, local_short,
                     r ? failed : nullptr);
        return r;
    }
    // Builds text such as "abc1234..def5678" for a fast-forward and "abc1234...def5678" for a
    // forced update. With seven-digit ids the longer form is 7 + 3 + 7 = 17 characters, which just
    // fills the summary column of print_status.
    std::string range = revname_shortest_abbrev(ref->old_id, 7);
    // The old commit being reachable from the new one means that no local history is lost, so no
    // force is needed.
    if (commit_is_ancestor_of(old_commit, &new_commit, 1)) {
        range += "..";
        range += revname_shortest_abbrev(ref->new_id, 7);
        int r = update_ref("fast-forward", ref, 1);
        print_status(r ? '!' : ' ', range.c_str(), remote_short, local_short, r ? failed : nullptr);
        return r;
    }
    // Force comes either from the option, for the whole fetch, or from the single mapping, whose
    // flag store_refs copies into ref->flags.
    if (settings.force || (ref->flags & remote_ref_force)) {
        range += "...";
        range += revname_shortest_abbrev(ref->new_id, 7);
        int r = update_ref("forced-update", ref, 1);
        print_status(r ? '!' : '+', range.c_str(), remote_short, local_short,
                     r ? failed : "  (forced update)");
        return r;
    }
    print_status('!', "[rejected]", remote_short, local_short, "  (non-fast-forward)");
    return 1;
}

// A dry run writes to the null device, so store_refs can go through the same steps and print the
// same lines without leaving a record.
std::string result_path()
{
    if (settings.dry_run)
        return compat_null_device;
    return std::string(repo_dir_path()) + "/" + fetch_result_file_name;
}

// Empties the result file. It must run once, before the first store_refs, because that method only
// appends; this lets several calls, or several child processes, share one file.
int result_file_prepare()
{
    std::string path = result_path();
    FILE *stream = win_open_stream(path.c_str(), "w");
    if (!stream) {
        report_error("cannot open %s: %s", path.c_str(), strerror(errno));
        return 1;
    }
    fclose(stream);
    return 0;
}

// Records each fetched entry in the result file and updates its local reference if it has one. In
// the list, name and old_id belong to the other side, while peer->name is the local reference to
// write. The result is zero only if every step worked.
int store_refs(const char *url, const char *remote_name, remote_ref *list)
{
    (void)remote_name;
    std::string path = result_path();
    FILE *stream = win_open_stream(path.c_str(), "a");
    if (!stream) {
        report_error("cannot open %s: %s", path.c_str(), strerror(errno));
        return 1;
    }
    int result = 0;
    bool not_a_directory = false;
    for (remote_ref *ref = list; ref; ref = ref->next) {
        // The file gets the commit behind an annotated tag, not the tag's own id. An entry that
        // leads to no commit cannot be merged, so it loses its merge mark but is still listed.
        commit_rec *peeled = peel_commit(ref->old_id);
        if (!peeled)
            ref->flags &= ~remote_ref_merge;
        std::string line = fetch_result_line(peeled ? peeled->object.id : ref->old_id,
                                             (ref->flags & remote_ref_merge) != 0, ref->name, url);
        out_fputs(line.c_str(), stream);
        std::string kind, short_name;
        fetch_kind_and_name(ref->name, &kind, &short_name);
        // Without a peer there is no local reference to write; the entry lives only in the result
        // file, which is shown as the destination.
        if (!ref->peer) {
            print_status('*', kind.empty() ? "branch" : kind.c_str(),
                         short_name.empty() ? "HEAD" : short_name.c_str(), fetch_result_file_name,
                         nullptr);
            continue;
        }
        // Turns the entry round for store_one: the local reference becomes the subject, the
        // snapshot gives its old value, and the id from the other side becomes the new one. For
        // example, refs/heads/main with peer refs/remotes/origin/main yields a work item named
        // refs/remotes/origin/main.
        remote_ref *work = remote_ref_make(ref->peer->name);
        auto found = local_refs.find(ref->peer->name);
        if (found != local_refs.end())
            work->old_id = found->second;
        work->new_id = ref->old_id;
        work->flags = ref->peer->flags & remote_ref_force;
        int r = store_one(work, short_name.empty() ? "HEAD" : short_name.c_str());
        if (r == 2)
            not_a_directory = true;
        result |= r;
        remote_ref_free(work);
    }
    if (not_a_directory)
        report_error("some local refs could not be updated; try running 'vok fetch --prune %s'"
                     " to remove any old, conflicting branches",
                     remote_name);
    // Output is buffered, so a full disk may show only when the stream is closed.
    if (fclose(stream))
        result |= 1;
    return result;
}

// Settles the pending tag candidate: kept when its object is here or
// coming.
void follow_tags(xfer_channel *channel, remote_ref *list, remote_ref ***tail)
{
    // Ids this fetch asks for by name. Objects that merely arrive along with them are not in the
    // set, which is why fetch_do calls this method again after the transfer.
    id_set coming;
    for (remote_ref *ref = list; ref; ref = ref->next)
        coming.insert(ref->old_id);
    std::unordered_set<std::string> candidates_seen;
    std::vector<const remote_ref *> kept;
    const remote_ref *pending = nullptr;
    // Decides on the pending tag and clears it. A tag is kept if its target is here or coming, or
    // if the tag object itself is; clearing it makes a second call for the same tag harmless.
    auto settle = [&](bool peeled_present) {
        if (pending && (peeled_present || odb_has_object(pending->old_id) ||
                        coming.count(pending->old_id)))
            kept.push_back(pending);
        pending = nullptr;
    };
    size_t suffix = sizeof(peeled_suffix) - 1;
    for (const remote_ref *ref = xfer_advertised_refs(channel); ref; ref = ref->next) {
        if (strncmp(ref->name, tag_prefix, 10))
            continue;
        size_t length = strlen(ref->name);
        bool peeled = length > suffix && !strcmp(ref->name + length - suffix, peeled_suffix);
        // A plain name means the previous candidate had no peeled entry, so that one is settled by
        // its own id. Example: for v1, v1^{}, v2 the peeled line settles v1 by its target, and v2
        // is settled after the loop.
        if (!peeled) {
            settle(false);
            // Tags that exist locally are left alone whatever they point to; following only adds
            // tags. Since pending is null here, the peeled line that may come next is passed over.
            if (local_refs.count(ref->name) || candidates_seen.count(ref->name))
                continue;
            candidates_seen.insert(ref->name);
            pending = ref;
        } else if (pending) {
            settle(odb_has_object(ref->old_id) || coming.count(ref->old_id));
        }
    }
    settle(false);
    std::sort(kept.begin(), kept.end(),
              [](const remote_ref *a, const remote_ref *b) { return strcmp(a->name, b->name) < 0; });
    // Appends entries that map each tag to the same name locally. They go through the caller's
    // tail pointer, which moves along, so the caller can go on adding to the list.
    for (const remote_ref *ref : kept) {
        remote_ref *entry = remote_ref_make(ref->name);
        entry->old_id = ref->old_id;
        entry->peer = remote_ref_make(ref->name);
        **tail = entry;
        *tail = &entry->next;
    }
}

// 1 when every id of the list is here with its whole history.
bool all_present(remote_ref *list)
{
    std::vector<content_id> ids;
    for (remote_ref *ref = list; ref; ref = ref->next)
        ids.push_back(ref->old_id);
    return ids_history_complete(ids.data(), ids.size());
}

// A pack kept for this fetch does not outlive it, whatever ends it.
void release_pack_lock()
{
    if (current_channel)
        xfer_release_pack_lock(current_channel);
}

// A fetch that fails before it asks for anything lets the other side end
// quietly.
void clean_up_at_exit()
{
    // Also runs after a fetch that ended normally; by then current_channel is null and both steps
    // do nothing.
    release_pack_lock();
    if (current_channel)
        xfer_hang_up_unasked(current_channel);
}

// Takes itself off the handler stack and raises the signal again, so that the process still ends
// as the signal demands instead of carrying on.
void release_pack_lock_on_signal(int signal)
{
    release_pack_lock();
    sigstack_pop(signal);
    raise(signal);
}

void register_clean_up()
{
    // Registering twice would run the clean-up twice, as atexit keeps each registration.
    static bool registered;
    if (registered)
        return;
    registered = true;
    std::atexit(clean_up_at_exit);
    sigstack_push_common(release_pack_lock_on_signal);
}

// Skips the transfer when there is nothing to ask for or everything is already here. With a depth
// it asks even then, because the depth can change how much history is held for ids already
// present.
int fetch_with_check(xfer_channel *channel, remote_ref *list)
{
    int result;
    if (!settings.depth && (!list || all_present(list)))
        result = store_refs(channel->url, channel->remote->name, list);
    else if (xfer_fetch(channel, list))
        result = 1;
    else
        result = store_refs(channel->url, channel->remote->name, list);
    // Released only after store_refs, so that the references already lead to the new objects when
    // the pack loses its protection from a concurrent clean-up.
    xfer_release_pack_lock(channel);
    return result;
}

// Needs current_channel and shown_url to be set. A negative answer means a bad value and ends the
// process; a positive one means the channel does not know the option, which earns only a warning.
void set_option_checked(const char *name, const char *value)
{
    int r = xfer_set_option(current_channel, name, value);
    if (r < 0)
        fatal_exit("option \"%s\" value \"%s\" is not valid for %s", name, value,
                   shown_url.c_str());
    if (r > 0)
        report_warning("option \"%s\" is ignored for %s", name, shown_url.c_str());
}

// A tracking reference is stale when its source is gone from what the
// other side advertises, whatever this fetch asked for.
int prune_stale(remote_site *remote, const remote_ref *advertised)
{
    remote_ref *stale = remote_stale_tracking_refs(remote, advertised);
    int result = 0;
    for (remote_ref *ref = stale; ref; ref = ref->next) {
        if (!settings.dry_run && ref_remove(ref->name, nullptr, 0))
            result = 1;
        print_status('x', "[deleted]", "(none)", ref_strip_namespace(ref->name), nullptr);
        if (settings.verbosity >= 0)
            ref_report_symrefs_to(stderr,
                                  settings.dry_run ? "   (%s will become dangling)\n"
                                                   : "   (%s has become dangling)\n",
                                  ref->name);
    }
    remote_ref_free_list(stale);
    return result;
}

// Fetches from one remote. It chooses the entries to fetch, adds tags to follow, transfers and
// stores them, then prunes and looks for further tags. Returns 0 or 1; usage errors end the
// process.
int fetch_do(remote_site *remote, int count, const char **texts)
{
    if (!remote)
        fatal_exit("no remote repository specified");
    xfer_channel *channel = xfer_channel_make(remote, nullptr);
    current_channel = channel;
    shown_url = fetch_display_url(channel->url);
    header_shown = false;
    xfer_set_verbosity(channel, settings.verbosity, settings.progress);
    if (settings.upload_program)
        set_option_checked("uploadpack", settings.upload_program);
    if (settings.keep)
        set_option_checked("keep", "yes");
    if (settings.depth)
        set_option_checked("depth", settings.depth);

    // The two words "tag v1" become the mapping "refs/tags/v1:refs/tags/v1".
    std::vector<std::string> expanded;
    for (int i = 0; i < count; i++) {
        if (!strcmp(texts[i], "tag")) {
            if (i + 1 >= count)
                fatal_exit("you need to specify a tag name");
            i++;
            expanded.push_back(std::string(tag_prefix) + texts[i] + ":" + tag_prefix + texts[i]);
        } else {
            expanded.push_back(texts[i]);
        }
    }
    // Collected in a second pass because expanded may move its strings while it grows, which would
    // leave earlier pointers dangling. It must not change until the mappings are parsed.
    std::vector<const char *> mapping_texts;
    for (const std::string &text : expanded)
        mapping_texts.push_back(text.c_str());
    int mapping_count = static_cast<int>(mapping_texts.size());
    ref_mapping *mappings = refmap_parse_fetch_list(mapping_count, mapping_texts.data());

    register_clean_up();
    local_refs.clear();
    ref_visit_all(collect_local, nullptr);
    // 1 is the default, so only here does the remote's own setting count; a choice of 0 or 2 on
    // the command line wins over it.
    if (settings.tags == 1) {
        if (remote->tag_option == remote_tags_all)
            settings.tags = 2;
        else if (remote->tag_option == remote_tags_none)
            settings.tags = 0;
    }
    if (!channel->get_refs || !channel->fetch)
        fatal_exit("don't know how to fetch from %s", shown_url.c_str());
    // Done before any entry is stored. With --append the earlier content has to stay, and
    // run_children relies on that.
    if (!settings.append && !settings.dry_run && result_file_prepare()) {
        refmap_free_array(mappings, mapping_count);
        xfer_close(channel);
        current_channel = nullptr;
        return 1;
    }
    // Tags are followed only if something is stored under a local name, so fetching a bare branch
    // name from a URL adds no tags. The legacy setting asks for following from the start.
    bool follow = remote->tag_option == remote_tags_legacy;
    remote_ref *advertised = xfer_advertised_refs(channel);
    remote_ref_index *index = remote_ref_index_make(advertised);
    remote_ref *list = nullptr;
    remote_ref **tail = &list;
    // Mappings from the command line, or --tags, replace the configured ones; --tags alone thus
    // fetches only tags.
    if (mapping_count || settings.tags == 2) {
        for (int i = 0; i < mapping_count; i++) {
            // Remembers where this mapping's entries will begin. After the call *start is the
            // first of them, or null when nothing matched, so the loop below marks only these.
            remote_ref **start = tail;
            refmap_fetch_map_indexed(advertised, index, &mappings[i], &tail, 0);
            if (mappings[i].destination && *mappings[i].destination)
                follow = true;
            for (remote_ref *ref = *start; ref; ref = ref->next)
                ref->flags |= remote_ref_merge;
        }
        if (settings.tags == 2) {
            // Added after the merge marks are set, so tags brought in by --tags alone are not
            // marked for merging.
            ref_mapping all_tags{};
            all_tags.flags = refmap_pattern;
            all_tags.source = const_cast<char *>("refs/tags/*");
            all_tags.destination = const_cast<char *>("refs/tags/*");
            refmap_fetch_map_indexed(advertised, index, &all_tags, &tail, 0);
        }
    } else {
        branch_setting *branch = branch_setting_get(nullptr);
        bool upstream = branch_has_upstream(branch);
        for (int i = 0; i < remote->fetch_mapping_count; i++) {
            remote_ref **start = tail;
            refmap_fetch_map_indexed(advertised, index, &remote->fetch_mappings[i], &tail, 0);
            if (remote->fetch_mappings[i].destination && *remote->fetch_mappings[i].destination)
                follow = true;
            // With no upstream configured, the first entry of a first mapping that is not a
            // pattern is taken for merging. A pattern would give an arbitrary branch.
            if (i == 0 && !upstream && !(remote->fetch_mappings[0].flags & refmap_pattern) &&
                *start)
                (*start)->flags |= remote_ref_merge;
        }
        // The branch's merge settings name references of its own remote, so they say nothing when
        // another remote is being fetched.
        bool upstream_here =
            upstream && branch->remote_name && !strcmp(branch->remote_name, remote->name);
        if (upstream_here) {
            for (int i = 0; i < branch->merge_count; i++) {
                bool matched = false;
                for (remote_ref *ref = list; ref && !matched; ref = ref->next)
                    if (branch_merge_matches(branch, i, ref->name)) {
                        ref->flags |= remote_ref_merge;
                        matched = true;
                    }
                // The configured mappings did not bring this merge source, so it is fetched on its
                // own account to be available for the merge.
                if (!matched) {
                    remote_ref **start = tail;
                    refmap_fetch_map_indexed(advertised, index, branch->merge_mappings[i], &tail,
                                             1);
                    for (remote_ref *ref = *start; ref; ref = ref->next)
                        ref->flags |= remote_ref_merge;
                }
            }
        }
        // Reached with a plain URL, for instance: nothing says what to fetch, so the other side's
        // HEAD is taken.
        if (!remote->fetch_mapping_count && !upstream_here) {
            remote_ref *head = remote_ref_find_fetch_source(advertised, "HEAD");
            if (!head)
                fatal_exit("couldn't find remote ref HEAD");
            head->flags |= remote_ref_merge;
            *tail = head;
            tail = &head->next;
        }
    }
    // With 2 all tags are already in the list, and with 0 none are wanted, so only the default
    // leaves anything to follow.
    bool following = settings.tags == 1 && follow;
    if (following)
        follow_tags(channel, list, &tail);
    // Must come after tags are added, since a followed tag may have the same local name as an
    // entry already chosen. Otherwise one reference could be updated twice.
    remote_ref_drop_duplicate_peers(&list);
    remote_ref_index_free(index);

    const char *current = current_branch_name();
    // Checks every local target before the transfer. Moving the checked-out branch would leave the
    // work tree behind it, so that ends the process before anything is written to a reference.
    for (remote_ref *ref = list; ref; ref = ref->next) {
        if (!ref->peer)
            continue;
        if (current && !settings.update_head_ok && !repo_is_bare_mode() &&
            !strcmp(ref->peer->name, current))
            fatal_exit("refusing to fetch into current branch %s of non-bare repository",
                       current);
        auto found = local_refs.find(ref->peer->name);
        if (found != local_refs.end())
            ref->peer->old_id = found->second;
    }
    if (following)
        xfer_set_option(channel, "followtags", "1");
    int result = fetch_with_check(channel, list) ? 1 : 0;
    // Pruning waits for success, so a failed fetch removes no tracking references. It reads the
    // advertised list, which makes it run before the channel is closed.
    if (!result) {
        if (settings.prune)
            result |= prune_stale(remote, advertised);
        // The transfer may have brought commits that tags point to. If only C2 was asked for and
        // its parent C1 came along, a tag on C1 fails the first pass but is kept now. The snapshot
        // is read again so that tags just stored are not taken twice.
        if (following) {
            local_refs.clear();
            ref_visit_all(collect_local, nullptr);
            remote_ref *more = nullptr;
            remote_ref **more_tail = &more;
            follow_tags(channel, list, &more_tail);
            if (more) {
                // The remaining tags are named one by one, so following is turned off, and the
                // depth given by the user is not applied a second time.
                xfer_set_option(channel, "followtags", nullptr);
                xfer_set_option(channel, "depth", "0");
                result |= fetch_with_check(channel, more) ? 1 : 0;
            }
            remote_ref_free_list(more);
        }
    }
    remote_ref_free_list(list);
    refmap_free_array(mappings, mapping_count);
    xfer_close(channel);
    // Cleared right after closing, so that the exit handler does not use a closed channel.
    current_channel = nullptr;
    return result;
}

// Carries the wanted key and the output list through the configuration callback. found is separate
// from the list because a group may be defined yet add no names.
struct group_search {
    const char *key;
    std::vector<std::string> *names;
    bool found;
};

int group_callback(const char *key, const char *value, void *data)
{
    group_search *search = static_cast<group_search *>(data);
    if (strcmp(key, search->key) || !value)
        return 0;
    search->found = true;
    std::string word;
    // The end of the string is handled like a separator before the loop stops, so the last word is
    // stored too. Thus "origin, backup" gives "origin" and "backup", with no empty name between
    // comma and space.
    for (const char *p = value;; p++) {
        if (!*p || strchr(" \t,\n", *p)) {
            if (word.size() >= 2)
                search->names->push_back(word);
            word.clear();
            if (!*p)
                break;
        } else {
            word.push_back(*p);
        }
    }
    return 0;
}

// A group takes precedence over a remote of the same name. On false, nothing has been added to
// names.
bool resolve_group(const char *name, std::vector<std::string> *names)
{
    std::string key = std::string("remotes.") + name;
    group_search search{key.c_str(), names, false};
    cfg_read_all(group_callback, &search);
    if (search.found)
        return true;
    if (remote_site_exists(name)) {
        names->push_back(name);
        return true;
    }
    return false;
}

// Fetches each name in a child process. The children get --append, so the file is emptied here
// once and then collects the results of all of them; a failure is remembered but does not stop the
// rest.
int run_children(const std::vector<std::string> &names)
{
    std::vector<const char *> argv{"fetch", "--append"};
    if (settings.dry_run)
        argv.push_back("--dry-run");
    if (settings.prune)
        argv.push_back("--prune");
    if (settings.update_head_ok)
        argv.push_back("--update-head-ok");
    if (settings.force)
        argv.push_back("--force");
    if (settings.keep)
        argv.push_back("--keep");
    if (settings.verbosity >= 2) {
        argv.push_back("-v");
        argv.push_back("-v");
    } else if (settings.verbosity == 1) {
        argv.push_back("-v");
    } else if (settings.verbosity < 0) {
        argv.push_back("-q");
    }
    if (!settings.append && !settings.dry_run && result_file_prepare())
        return 1;
    int result = 0;
    for (const std::string &name : names) {
        std::vector<const char *> child = argv;
        child.push_back(name.c_str());
        child.push_back(nullptr);
        if (settings.verbosity >= 0)
            out_printf("Fetching %s\n", name.c_str());
        // Flushed so that the heading appears ahead of the child's own output.
        out_flush();
        if (proc_run_argv(child.data(), run_own_command)) {
            report_error("could not fetch %s", name.c_str());
            result = 1;
        }
    }
    return result;
}

int collect_default(remote_site *remote, void *data)
{
    if (!remote->skip_default_update)
        static_cast<std::vector<std::string> *>(data)->push_back(remote->name);
    return 0;
}

} // namespace

int fetch_command(int argc, const char **argv, const char *prefix)
{
    settings = fetch_settings{};
    action_text = "fetch";
    // Built before the options are parsed, because parsing leaves only the remaining arguments.
    // Removing user information from URLs keeps passwords out of the reflog.
    for (int i = 1; i < argc; i++) {
        char *clean = xfer_url_without_user(argv[i]);
        action_text += " ";
        action_text += clean;
        free(clean);
    }
    const opt_desc options[] = {
        opt_entry_bool(0, "all", &settings.all, "fetch from all remotes"),
        opt_entry_bool('a', "append", &settings.append, "append to FETCH_HEAD instead of overwriting"),
        opt_entry_text(0, "upload-pack", &settings.upload_program, "path", "path to upload pack on remote end"),
        opt_entry_bool('f', "force", &settings.force, "force overwrite of local reference"),
        opt_entry_bool('m', "multiple", &settings.multiple, "fetch from multiple remotes"),
        opt_entry_set_int('t', "tags", &settings.tags, "fetch all tags and associated objects", 2),
        opt_entry_set_int('n', nullptr, &settings.tags, "do not fetch tags (--no-tags)", 0),
        opt_entry_bool('p', "prune", &settings.prune, "prune remote-tracking branches no longer on remote"),
        opt_entry_bool(0, "dry-run", &settings.dry_run, "dry run"),
        opt_entry_bool('k', "keep", &settings.keep, "keep downloaded pack"),
        opt_entry_bool('u', "update-head-ok", &settings.update_head_ok, "allow updating of HEAD ref"),
        opt_entry_bool(0, "progress", &settings.progress, "force progress reporting"),
        opt_entry_text(0, "depth", &settings.depth, "depth", "deepen history of shallow clone"),
        {opt_type_callback, 'v', "verbose", &settings.verbosity, nullptr, "be more verbose",
         opt_flag_no_arg, opt_cb_verbosity, 1},
        {opt_type_callback, 'q', "quiet", &settings.verbosity, nullptr, "be more quiet",
         opt_flag_no_arg, opt_cb_verbosity, -1},
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    // From here on argc counts only the repository and mappings, and argv[0] is the first of them,
    // not the command name.
    argc = opt_parse_args(argc, argv, prefix, options, fetch_usage, 0);
    std::vector<std::string> names;
    if (settings.all) {
        if (argc == 1)
            fatal_exit("fetch --all does not take a repository argument");
        if (argc > 1)
            fatal_exit("fetch --all does not make sense with refspecs");
        remote_visit_all(collect_default, &names);
        return run_children(names);
    }
    if (argc > 0 && settings.multiple) {
        // With --multiple each argument has to be a known group or remote; a URL is refused,
        // unlike in the single form below.
        for (int i = 0; i < argc; i++)
            if (!resolve_group(argv[i], &names)) {
                char *shown = xfer_url_without_user(argv[i]);
                fatal_exit("no such remote or remote group: %s", shown);
            }
        return run_children(names);
    }
    if (argc > 0) {
        // The answer is ignored on purpose: an argument that is neither a group nor a configured
        // remote may still be a URL or a path, which is left to remote_site_get.
        resolve_group(argv[0], &names);
        if (names.size() < 2)
            return fetch_do(remote_site_get(argv[0]), argc - 1, argv + 1);
        if (argc > 1)
            fatal_exit("fetching a group and specifying refspecs does not make sense");
        return run_children(names);
    }
    return fetch_do(remote_site_get(nullptr), 0, nullptr);
}
