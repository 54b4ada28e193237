// The receiving side's decisions: hooks, deny settings and reference moves.
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/files/io.h"
#include "base/files/path.h"
#include "base/locations/path_buffers.h"
#include "base/locations/repo_locations.h"
#include "base/process/bg_job.h"
#include "base/process/hooks.h"
#include "base/process/run_command.h"
#include "base/repo/setup.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "exchange/receive/receive_pack.h"
#include "exchange/server_info/server_info.h"
#include "objects/commit/commit.h"
#include "objects/pack/pack_read.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"
#include "refs/update/ref_update.h"

namespace {

const char before_hook[] = "pre-receive";
const char per_ref_hook[] = "update";
const char after_hook[] = "post-receive";
const char after_update_hook[] = "post-update";

// These texts are stored as bare pointers in recv_cmd::error and read again when the report is
// written, so they must live as long as the program.
const char hook_declined_text[] = "pre-receive hook declined";
const char update_hook_declined_text[] = "hook declined";
const char aliased_text[] = "inconsistent aliased update";
const char checked_out_text[] = "branch is currently checked out";
const char bad_pack_text[] = "bad pack";
const char deletion_prohibited_text[] = "deletion prohibited";
const char deletion_current_text[] = "deletion of the current branch prohibited";
const char non_fast_forward_text[] = "non-fast-forward";
const char bad_ref_text[] = "bad ref";
const char failed_delete_text[] = "failed to delete";
const char failed_lock_text[] = "failed to lock";
const char failed_write_text[] = "failed to write";
const char worktree_failed_text[] = "could not update the work tree";
const char log_message[] = "push";

// Sent line by line after the refusal, but only while receive.denyCurrentBranch is unset; an
// explicit "refuse" gives the refusal alone.
const char *const checked_out_advice[] = {
    "Updating the checked-out branch of a repository with a work tree would",
    "leave its index and work tree out of step with the branch: the next",
    "commit there would undo what you pushed.",
    "",
    "You can set receive.denyCurrentBranch in that repository's",
    "configuration to 'ignore' or 'warn' to allow such pushes anyway (their",
    "work tree then needs a reset by hand), to 'detach' to leave the head",
    "on the old commit, or to 'update-worktree' to check the new commit out",
    "when the work tree has no changes of its own.",
    "",
    "To keep this message away and refuse as before, set it to 'refuse'.",
    "A repository that only receives pushes is best made without a work",
    "tree.",
};

const char *const delete_current_advice[] = {
    "Deleting the checked-out branch leaves the head of that repository",
    "naming a branch that does not exist, so later commands there fail.",
    "",
    "You can set receive.denyDeleteCurrent in that repository's",
    "configuration to 'ignore' or 'warn' to allow such deletions.",
    "",
    "To keep this message away and refuse as before, set it to",
    "'refuse'.",
};

// A missing hook is silent, one that is not executable brings a warning, and both count as absent,
// so the push goes on without it. *path is set only when the result is true.
bool hook_present(const char *name, std::string *path)
{
    const char *where = path_in_repo("%s/%s", hook_dir_name, name);
    file_status st;
    if (win_stat_follow(where, &st))
        return false;
    if (!compat_file_is_executable(where)) {
        report_warning("the hook '%s' was skipped: it is not executable", where);
        return false;
    }
    *path = where;
    return true;
}

// Lives on the stack of run_hook_with_commands, which therefore has to finish the job before it
// returns.
struct band_job_data {
    const recv_session *session;
};

int band_job(int in, int out, void *data)
{
    (void)out;
    return recv_copy_to_band(static_cast<band_job_data *>(data)->session, in);
}

// Runs a hook given the commands that are still good on standard input:
// 0, the hook's exit code, or -1 when it could not start.
int run_hook_with_commands(recv_session *session, const char *name)
{
    // When no command is good the hook is not run and the result is 0, the same as for an absent
    // hook. So a push that failed altogether starts no post-receive hook.
    bool any = false;
    for (const recv_cmd &command : session->commands)
        any = any || !command.error;
    std::string path;
    if (!any || !hook_present(name, &path))
        return 0;
    const char *argv[] = {path.c_str(), nullptr};
    child_spec child;
    proc_spec_from_argv(&child, argv, run_stdout_to_stderr);
    // Asks for a pipe; after the start, child.in is the end written to below.
    child.in = -1;
    band_job_data data{session};
    bg_job job{};
    // The relay has to exist before the hook starts, because its input becomes the hook's error
    // output, and the hook's standard output is sent there too. It runs alongside, so a hook that
    // prints a lot cannot block on a full pipe while this function is still writing commands to
    // it.
    if (session->band) {
        job.function = band_job;
        job.data = &data;
        job.in = -1;
        if (job_start(&job))
            return -1;
        child.err = job.in;
    }
    // The relay is already running at this point and uses data from this frame, so it is finished
    // on this path as well.
    if (proc_start(&child)) {
        if (session->band)
            job_finish(&job);
        return -1;
    }
    for (const recv_cmd &command : session->commands) {
        if (command.error)
            continue;
        // One line per command: old id, blank, new id, blank, name. A creation or a deletion shows
        // a null id on the side that does not exist.
        std::string line = hex_from_content_id(command.old_id);
        line += ' ';
        line += hex_from_content_id(command.new_id);
        line += ' ';
        line += command.name;
        line += '\n';
        // A hook may exit without reading all its input. A failed write therefore only ends the
        // feeding; the verdict is still the exit status.
        if (io_write_full(child.in, line.data(), line.size()) < 0)
            break;
    }
    // Closing gives the hook its end of input. Done after the wait, it would leave a hook that
    // reads to the end waiting for ever.
    close(child.in);
    int status = proc_wait(&child);
    // Finished only after the hook has exited, so that its last messages are passed on before this
    // function returns.
    if (session->band)
        job_finish(&job);
    return status;
}

// Runs a hook with arguments, no standard input and its output sent to the
// pushing user: its exit status, or -1 when it could not start.
int run_hook_with_arguments(recv_session *session, const char *path,
                            const std::vector<const char *> &arguments)
{
    // The vector holds borrowed pointers, so the caller's strings must last until the hook has
    // ended.
    std::vector<const char *> argv{path};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    argv.push_back(nullptr);
    child_spec child;
    proc_spec_from_argv(&child, argv.data(), run_no_stdin | run_stdout_to_stderr);
    if (session->band)
        child.err = -1;
    if (proc_start(&child))
        return -1;
    // Nothing is written to this hook, so no separate job is needed: its output is copied here to
    // the end and only then is it waited for. Waiting first could hang once the pipe is full.
    if (session->band)
        recv_copy_to_band(session, child.err);
    return proc_wait(&child);
}

// A symbolic reference and its target may both be in one push, which would move the same reference
// twice. If refs/heads/alias points to refs/heads/main and both go from A to B, the alias is
// skipped and main's command does the work. If their ids differ, neither is carried out.
void mark_aliased_updates(recv_session *session)
{
    // Holds pointers into session->commands, so that vector must not grow while the map is in use.
    // If a name occurs twice, the later command is the one found.
    std::map<std::string, recv_cmd *> by_name;
    for (recv_cmd &command : session->commands)
        by_name[command.name] = &command;
    for (recv_cmd &command : session->commands) {
        content_id ignored;
        unsigned flags = 0;
        const char *target = ref_resolve_chain(command.name.c_str(), &ignored, 0, &flags);
        // Names that do not resolve, such as references still to be created, and plain references
        // have no alias to settle.
        if (!target || !(flags & ref_flag_symbolic))
            continue;
        auto found = by_name.find(target);
        if (found == by_name.end() || found->second == &command)
            continue;
        recv_cmd *other = found->second;
        command.skip = true;
        if (!content_id_compare(command.old_id, other->old_id) &&
            !content_id_compare(command.new_id, other->new_id))
            continue;
        // With differing ids there is no telling which move is wanted, so the target's command is
        // held back too.
        other->skip = true;
        std::string old_one = revname_shortest_abbrev(command.old_id, 7);
        std::string new_one = revname_shortest_abbrev(command.new_id, 7);
        std::string old_two = revname_shortest_abbrev(other->old_id, 7);
        std::string new_two = revname_shortest_abbrev(other->new_id, 7);
        recv_error(session, "refusing inconsistent update between symref '%s' (%s..%s) and its "
                            "target '%s' (%s..%s)",
                   command.name.c_str(), old_one.c_str(), new_one.c_str(), other->name.c_str(),
                   old_two.c_str(), new_two.c_str());
        command.error = aliased_text;
        // An error the target already carries is kept as its reason.
        if (!other->error)
            other->error = aliased_text;
    }
}

// Limits the settings against deletions and non-fast-forwards to branches; references elsewhere,
// tags for example, are not held to them.
bool is_branch(const std::string &name)
{
    return !strncmp(name.c_str(), ref_branch_prefix, strlen(ref_branch_prefix));
}

// Brings the work tree of the checked-out branch to the new commit: null,
// or the reason it could not.
const char *update_work_tree(recv_session *session, const recv_cmd &command)
{
    // execute_one gets here only for a checked-out branch, which it never finds in a bare
    // repository; this guards the precondition for other callers.
    if (repo_is_bare_mode())
        fatal_exit("a repository without a work tree has no work tree to update");
    // The commands below run in the work tree, where a relative repository path would lead
    // elsewhere, so it is made absolute before it goes into their environment.
    std::string repo_dir = path_make_absolute(repo_dir_path());
    std::string setting = std::string(repo_dir_variable) + "=" + repo_dir;
    const char *environment[] = {setting.c_str(), nullptr};
    const char *work_tree = repo_work_tree_path();
    // Without a configured work tree the parent directory is used, which fits only while the
    // process stands in a repository directory directly inside its work tree.
    const char *directory = work_tree ? work_tree : "..";
    // Stale file times in the index would make untouched files look changed, and the step below
    // would then refuse without need.
    const char *refresh[] = {"update-index", "-q", "--refresh", nullptr};
    if (proc_run_argv_env(refresh, run_own_command | run_stdout_to_stderr | run_no_stdin,
                          directory, environment)) {
        recv_error(session, "could not refresh the index of the work tree");
        return worktree_failed_text;
    }
    // A two-tree step from the old commit refuses when the work tree or
    // the index holds changes of their own that the new commit would
    // overwrite.
    std::string old_hex = hex_from_content_id(command.old_id);
    std::string new_hex = hex_from_content_id(command.new_id);
    const char *read_tree[] = {"read-tree", "-u", "-m", old_hex.c_str(), new_hex.c_str(),
                               nullptr};
    if (proc_run_argv_env(read_tree, run_own_command | run_stdout_to_stderr | run_no_stdin,
                          directory, environment)) {
        recv_error(session, "could not bring the work tree to %s", new_hex.c_str());
        return worktree_failed_text;
    }
    return nullptr;
}

// Carries out one command and returns null or the fixed text for the report. The deny settings,
// the object checks and the update hook all come before the first change to a reference, so a
// refusal by any of them leaves the repository's references alone.
const char *execute_one(recv_session *session, recv_cmd &command, const char *checked_out)
{
    const char *name = command.name.c_str();
    const content_id &old_id = command.old_id;
    const content_id &new_id = command.new_id;
    bool deleting = content_id_is_null(new_id);
    // checked_out is null when the head names no branch; then, as in a bare repository, no command
    // counts as touching the current branch.
    bool is_current = !repo_is_bare_mode() && checked_out && command.name == checked_out;
    bool bring_work_tree = false;

    // Deletions of the current branch have a setting of their own, applied further down.
    if (is_current && !deleting) {
        switch (session->settings.deny_current_branch) {
        case recv_deny_ignore:
            break;
        case recv_deny_warn:
            recv_warning(session, "updating the current branch");
            break;
        // An unset value refuses just like an explicit one; the only difference is the advice that
        // follows.
        case recv_deny_unset:
        case recv_deny_refuse:
            recv_error(session, "refusing to update checked out branch: %s", name);
            if (session->settings.deny_current_branch == recv_deny_unset)
                for (const char *line : checked_out_advice)
                    recv_error(session, "%s", line);
            return checked_out_text;
        case recv_deny_detach:
        case recv_deny_update_tree:
            // Both act only once every check has passed.
            break;
        default:
            break;
        }
    }

    // Keeps a reference from being pointed at an object the store does not have, even though the
    // pack was taken in. A deletion has no new object to look for.
    if (!deleting && !odb_has_object(new_id)) {
        recv_error(session, "unpack should have generated %s, but I can't find it!",
                   hex_from_content_id(new_id));
        return bad_pack_text;
    }

    if (deleting && !content_id_is_null(old_id)) {
        if (session->settings.deny_deletes && is_branch(command.name)) {
            recv_error(session, "denying ref deletion for %s", name);
            return deletion_prohibited_text;
        }
        if (is_current) {
            switch (session->settings.deny_delete_current) {
            case recv_deny_ignore:
                break;
            case recv_deny_warn:
                recv_warning(session, "deleting the current branch");
                break;
            case recv_deny_unset:
            case recv_deny_refuse:
                if (session->settings.deny_delete_current == recv_deny_unset)
                    for (const char *line : delete_current_advice)
                        recv_error(session, "%s", line);
                recv_error(session, "refusing to delete the current branch: %s", name);
                return deletion_current_text;
            // recv_read_settings turns away the modes above refuse for this setting, so
            // configuration alone does not lead here.
            default:
                fatal_exit("bad treatment of a deletion of the current branch");
            }
        }
    }

    // A creation has no old commit and a deletion no new one, so neither can be judged as a
    // fast-forward.
    if (session->settings.deny_non_fast_forwards && !deleting && !content_id_is_null(old_id) &&
        is_branch(command.name)) {
        repo_object *old_object = obj_load_by_id(old_id);
        repo_object *new_object = obj_load_by_id(new_id);
        // Both must be loaded and be commits before the casts below, which treat them as commit
        // records.
        if (!old_object || !new_object || old_object->type != obj_type_commit ||
            new_object->type != obj_type_commit) {
            recv_error(session, "bad sha1 objects for %s", name);
            return bad_ref_text;
        }
        // The move is a fast-forward when the old commit is itself a common ancestor of both. In a
        // line A, B, C, going from B to C yields B and passes; going from C to a D that forked
        // from B yields B, not C, and is refused.
        commit_chain *bases =
            commit_common_ancestors_two(reinterpret_cast<commit_rec *>(old_object),
                                        reinterpret_cast<commit_rec *>(new_object), 1);
        bool found = false;
        for (commit_chain *p = bases; p; p = p->next)
            found = found || !content_id_compare(p->item->object.id, old_id);
        // The list is released before the verdict is used, so the refusing path frees it too.
        commit_chain_release(bases);
        if (!found) {
            recv_error(session, "denying non-fast-forward %s (you should pull first)", name);
            return non_fast_forward_text;
        }
    }

    std::string hook;
    if (hook_present(per_ref_hook, &hook)) {
        std::string old_hex = hex_from_content_id(old_id);
        std::string new_hex = hex_from_content_id(new_id);
        // The hook gets name, old id and new id. Any result but 0 refuses this one command,
        // including the -1 for a hook that could not start; the other commands go on.
        if (run_hook_with_arguments(session, hook.c_str(),
                                    {name, old_hex.c_str(), new_hex.c_str()})) {
            recv_error(session, "hook declined to update %s", name);
            return update_hook_declined_text;
        }
    }

    if (deleting) {
        const content_id *expected = &old_id;
        // If the old object cannot be loaded, no expected id is passed, so that a damaged
        // reference can still be removed.
        if (!obj_load_by_id(old_id)) {
            recv_warning(session, "allowing deletion of corrupt ref");
            expected = nullptr;
        }
        if (ref_remove(name, expected, 0)) {
            recv_error(session, "failed to delete %s", name);
            return failed_delete_text;
        }
        return nullptr;
    }

    if (is_current) {
        // Writes the old commit into the head itself, without following it to the branch. With the
        // head on main at A and a push of B, the head stays at A, detached, while main moves to B,
        // so index and work tree still match the head.
        if (session->settings.deny_current_branch == recv_deny_detach) {
            ref_update_or_report("push into current branch (detach)", ref_head_name, old_id,
                                 nullptr, ref_no_deref, ref_policy_fatal);
        } else if (session->settings.deny_current_branch == recv_deny_update_tree) {
            bring_work_tree = true;
        }
    }
    // The old id the client named goes along with the request for the lock. Without a guard the
    // command ends here, before the work tree or the reference is touched.
    ref_guard *guard = ref_guard_take_checked(name, &old_id, ref_lock_reported);
    if (!guard) {
        recv_error(session, "failed to lock %s", name);
        return failed_lock_text;
    }
    // The work tree moves last, under the reference's lock, so that a
    // refused update leaves it as it was.
    if (bring_work_tree) {
        const char *failure = update_work_tree(session, command);
        if (failure) {
            // No write will follow on this path, so the lock is given back here.
            ref_guard_release(guard);
            return failure;
        }
    }
    if (ref_guard_write(guard, new_id, log_message))
        return failed_write_text;
    return nullptr;
}

} // namespace

void recv_execute_commands(recv_session *session)
{
    // The pre-receive hook decides for the push as a whole: a non-zero result, or failing to
    // start, refuses every command that was still good. Commands that had already failed keep
    // their own reason.
    if (run_hook_with_commands(session, before_hook)) {
        for (recv_cmd &command : session->commands)
            if (!command.error)
                command.error = hook_declined_text;
        return;
    }
    // Sets the skip marks and errors that the loop below goes by, so it has to run before the
    // first reference moves.
    mark_aliased_updates(session);
    content_id head_id;
    // Looked up once, before any update. With a detached head the chain ends at the head's own
    // name; then, and when it cannot be resolved, the string stays empty and no branch counts as
    // checked out.
    const char *head = ref_resolve_chain(ref_head_name, &head_id, 0, nullptr);
    std::string checked_out = head && strcmp(head, ref_head_name) ? head : "";
    for (recv_cmd &command : session->commands) {
        if (command.skip || command.error)
            continue;
        command.error = execute_one(session, command,
                                    checked_out.empty() ? nullptr : checked_out.c_str());
    }
}

// Runs after the references have moved, so no result here can undo the push: the exit codes of
// both hooks and of the housekeeping are ignored.
void recv_after_push(recv_session *session)
{
    run_hook_with_commands(session, after_hook);

    // The pointers refer to the names inside session->commands, which must stay unchanged until
    // the hook has run. Unlike post-receive, this hook gets only names, as arguments, and no ids.
    std::vector<const char *> names;
    for (const recv_cmd &command : session->commands)
        if (!command.error)
            names.push_back(command.name.c_str());
    std::string hook;
    if (!names.empty() && hook_present(after_update_hook, &hook))
        run_hook_with_arguments(session, hook.c_str(), names);

    if (session->settings.auto_gc) {
        // The housekeeping may replace our packs: let go of them first and
        // read the directory afresh afterwards, so that the server info
        // names the packs that are left.
        pack_forget_all();
        const char *argv[] = {"gc", "--auto", "--quiet", nullptr};
        proc_run_argv(argv, run_own_command | run_no_stdin | run_stdout_to_stderr);
    }
    if (session->settings.update_server_info)
        srvinfo_update(0);
}
