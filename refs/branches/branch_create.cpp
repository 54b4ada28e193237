// Making branches, their upstream settings, and clearing the state files
// of an operation in progress.
#include "refs/branches/branch_create.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/locations/path_buffers.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/repo/setup.h"
#include "base/text/text_buf.h"
#include "objects/commit/commit.h"
#include "platform/platform.h"
#include "refs/names/branch_names.h"
#include "refs/names/merge_state_names.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"
#include "refs/update/ref_update.h"

const char branch_local_remote[] = ".";

namespace {

// The longest start reference for which an upstream is looked for.
constexpr size_t longest_tracked_name = 1009;

// The state files an operation in progress leaves in the repository
// directory, in the order they are removed.
const char *const operation_state_files[] = {
    merge_heads_file, resolve_state_file, merge_message_file, merge_mode_file,
    prepared_message_file,
};

// Every fetch mapping of every configured remote, in configuration order.
struct fetch_mapping {
    std::string remote;
    std::string mapping;
};

int collect_fetch_mappings(const char *key, const char *value, void *data)
{
    static const char head[] = "remote.";
    static const char tail[] = ".fetch";
    size_t length = strlen(key);
    if (!value || strncmp(key, head, sizeof head - 1) || length < sizeof head + sizeof tail - 1 ||
        strcmp(key + length - (sizeof tail - 1), tail))
        return 0;
    auto *mappings = static_cast<std::vector<fetch_mapping> *>(data);
    mappings->push_back(
        {std::string(key + sizeof head - 1, length - (sizeof head - 1) - (sizeof tail - 1)), value});
    return 0;
}

// The source side of mapping ("[+]source:destination", a '*' on both sides
// standing for the same text) that the mapping stores into destination, or
// an empty text.
std::string source_for(const std::string &mapping, const char *destination)
{
    size_t start = !mapping.empty() && mapping[0] == '+' ? 1 : 0;
    size_t colon = mapping.find(':', start);
    if (colon == std::string::npos || colon + 1 >= mapping.size())
        return std::string();
    std::string source = mapping.substr(start, colon - start);
    std::string target = mapping.substr(colon + 1);
    size_t source_star = source.find('*');
    size_t target_star = target.find('*');
    if (target_star == std::string::npos) {
        if (source_star != std::string::npos || target != destination)
            return std::string();
        return source;
    }
    if (source_star == std::string::npos)
        return std::string();
    size_t length = strlen(destination);
    size_t after = target.size() - target_star - 1;
    if (length < target_star + after || target.compare(0, target_star, destination, target_star) ||
        target.compare(target_star + 1, after, destination + length - after, after))
        return std::string();
    std::string middle(destination + target_star, length - target_star - after);
    return source.substr(0, source_star) + middle + source.substr(source_star + 1);
}

bool starts_with(const char *text, const char *prefix)
{
    return !strncmp(text, prefix, strlen(prefix));
}

// Looks for the one remote whose fetch mappings store into the start
// reference and records the upstream as the track mode says.
void set_up_tracking(const char *branch, const char *start_ref, int track)
{
    if (strlen(start_ref) > longest_tracked_name) {
        report_error("tracking not set up: the name of '%s' is too long", start_ref);
        return;
    }
    std::vector<fetch_mapping> mappings;
    cfg_read_all(collect_fetch_mappings, &mappings);
    int matches = 0;
    std::string remote, remote_ref;
    std::vector<std::string> answered;
    for (const fetch_mapping &entry : mappings) {
        bool seen = false;
        for (const std::string &name : answered)
            seen = seen || name == entry.remote;
        if (seen)
            continue;
        std::string source = source_for(entry.mapping, start_ref);
        if (source.empty())
            continue;
        answered.push_back(entry.remote);
        if (!matches++) {
            remote = entry.remote;
            remote_ref = source;
        }
    }
    if (matches > 1) {
        report_error("tracking not set up: several remotes store into '%s'", start_ref);
        return;
    }
    if (matches == 1) {
        branch_write_upstream_config(branch_upstream_verbose, branch, remote.c_str(),
                                     remote_ref.c_str());
        return;
    }
    // A local upstream is a reference of this repository, never the head.
    if (track >= branch_track_always && starts_with(start_ref, "refs/"))
        branch_write_upstream_config(branch_upstream_verbose, branch, nullptr, start_ref);
}

// What a start point names: its commit-ish id and the full reference name
// it guesses to (empty when none). Ends the program when it names nothing,
// is ambiguous, or cannot be followed as the track mode asks.
struct start_point {
    content_id id;
    std::string ref;
    int matches;
};

start_point resolve_start(const char *start, int track)
{
    start_point point{};
    if (revname_to_id(start, &point.id))
        fatal_exit("not a valid object name: '%s'", start);
    content_id guessed_id;
    char *start_ref = nullptr;
    point.matches = revname_guess_ref(start, strlen(start), &guessed_id, &start_ref);
    point.ref = start_ref ? start_ref : "";
    free(start_ref);
    if (point.matches > 1)
        fatal_exit("ambiguous object name: '%s'", start);
    // The head is no branch to follow, whatever branch it is on now.
    bool head_named = !strcmp(start, ref_head_name) || point.ref == ref_head_name;
    if (track >= branch_track_explicit && (!point.matches || head_named))
        fatal_exit("cannot follow '%s': it is not a branch", start);
    return point;
}

} // namespace

char *branch_remote_source_of(const char *remote, const char *tracking)
{
    std::vector<fetch_mapping> mappings;
    cfg_read_all(collect_fetch_mappings, &mappings);
    for (const fetch_mapping &entry : mappings) {
        if (entry.remote != remote)
            continue;
        std::string source = source_for(entry.mapping, tracking);
        if (!source.empty())
            return mem_dup_text(source.c_str());
    }
    return nullptr;
}

void branch_write_upstream_config(int flags, const char *branch, const char *remote,
                                  const char *upstream)
{
    bool local_branch = starts_with(upstream, ref_branch_prefix);
    const char *short_name = local_branch ? upstream + strlen(ref_branch_prefix) : upstream;
    bool rebasing = upstream_switch_mode == 3 || (upstream_switch_mode == 2 && remote) ||
                    (upstream_switch_mode == 1 && !remote);
    if (local_branch && !remote && !strcmp(short_name, branch)) {
        report_warning("not setting branch '%s' as its own upstream", branch);
        return;
    }
    std::string key = std::string("branch.") + branch;
    std::string remote_key = key + ".remote", merge_key = key + ".merge",
                rebase_key = key + ".rebase";
    const cfg_setting settings[] = {
        {remote_key.c_str(), remote ? remote : branch_local_remote},
        {merge_key.c_str(), upstream},
        {rebase_key.c_str(), "true"},
    };
    // A failed write leaves the settings as they were; the branch stands
    // either way.
    cfg_write_values(settings, rebasing ? 3 : 2);
    if (!(flags & branch_upstream_verbose))
        return;
    const char *remark = rebasing ? " by rebasing" : "";
    if (local_branch && remote)
        out_printf("Branch '%s' follows branch '%s' of remote '%s'%s.\n", branch, short_name,
                  remote, remark);
    else if (local_branch)
        out_printf("Branch '%s' follows local branch '%s'%s.\n", branch, short_name, remark);
    else if (remote)
        out_printf("Branch '%s' follows reference '%s' of remote '%s'%s.\n", branch, upstream,
                  remote, remark);
    else
        out_printf("Branch '%s' follows local reference '%s'%s.\n", branch, upstream, remark);
}

void branch_check_start(const char *start, int track)
{
    resolve_start(start, track);
}

void branch_create_ref(const char *current, const char *name, const char *start, int force,
                       int log, int track)
{
    text_buf full;
    tbuf_scope full_scope(full);
    if (tbuf_make_branch_ref(&full, name))
        fatal_exit("'%s' is not a valid branch name", name);
    const char *short_name = full.data + strlen(ref_branch_prefix);

    content_id old_id{};
    bool exists = !ref_read_id(full.data, &old_id);
    bool write_ref = true;
    if (!exists) {
        old_id = content_id{};
    } else if (!force) {
        if (track != branch_track_existing)
            fatal_exit("a branch named '%s' exists already", short_name);
        write_ref = false;
    } else if (!repo_is_bare_mode() && current && !strcmp(current, short_name)) {
        fatal_exit("the current branch '%s' cannot be replaced", short_name);
    }

    start_point point = resolve_start(start, track);
    commit_rec *commit = commit_from_id_peeled(point.id, 1);
    if (!commit)
        fatal_exit("not a valid branch point: '%s'", start);
    content_id new_id = commit->object.id;

    ref_guard *guard = nullptr;
    if (write_ref) {
        // The value read above must still stand when the lock is held.
        guard = ref_guard_take_checked(full.data, &old_id, 0);
        if (!guard)
            fatal_exit("cannot lock the reference '%s': %s", full.data, strerror(errno));
    }
    if (log)
        ref_logging_mode = 1;
    std::string message = std::string(exists ? "branch: reset to " : "branch: created from ") + start;

    if (point.matches && track != branch_track_never)
        set_up_tracking(short_name, point.ref.c_str(), track);

    if (guard && ref_guard_write(guard, new_id, message.c_str()) < 0)
        fatal_exit("cannot update the reference '%s': %s", full.data, strerror(errno));
}

int branch_clear_operation_state()
{
    int result = 0;
    for (const char *name : operation_state_files) {
        result = win_remove_file(path_in_repo("%s", name));
        if (result && errno == ENOENT)
            result = 0;
    }
    return result;
}
