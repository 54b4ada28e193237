// The switch-and-restore command.
#include "index/commands/checkout.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/advice.h"
#include "base/locations/repo_locations.h"
#include "diff/settings/sublink_config.h"
#include "base/config/config.h"
#include "index/commands/add.h"
#include "base/config/settings.h"
#include "base/files/lock_file.h"
#include "base/options/options.h"
#include "base/process/hooks.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "base/text/text_buf.h"
#include "diff/glue/ldiff.h"
#include "diff/index_diff/index_diff.h"
#include "diff/interactive/interactive_staging.h"
#include "diff/merge/merge_driver.h"
#include "diff/merge/merge_recursive.h"
#include "diff/settings/diff_settings.h"
#include "index/checkout/checkout.h"
#include "index/entry/entry_refresh.h"
#include "index/file/index_lock.h"
#include "index/file/resolve_undo.h"
#include "index/file/staging_index.h"
#include "index/file/tree_stage.h"
#include "index/preload/preload.h"
#include "index/switch/head_report.h"
#include "index/unpack/unpack.h"
#include "index/unpack/unpack_rules.h"
#include "index/worktree/dir_scan.h"
#include "index/worktree/unmatched_patterns.h"
#include "index/worktree/worktree_ops.h"
#include "objects/commit/commit.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"
#include "refs/branches/branch_create.h"
#include "refs/log/ref_log.h"
#include "refs/names/branch_names.h"
#include "refs/names/merge_state_names.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"
#include "refs/store/ref_symbolic.h"
#include "refs/update/ref_update.h"

namespace {

const char *const usage_lines[] = {
    "vok checkout [options] <branch>",
    "vok checkout [options] [<branch>] -- <file>...",
    nullptr,
};

const char command_word[] = "checkout";
const char branch_prefix[] = "refs/heads/";
const char remotes_prefix[] = "refs/remotes/";
const char hook_name[] = "post-checkout";
// Files of an operation in progress, removed once the head has moved.
const char *const operation_state_files[] = {merge_heads_file, merge_message_file, merge_mode_file,
                                             nullptr};

// Filled by the option table in switch_command, completed there from the arguments, and then read
// by the steps of both jobs, switching and restoring.
struct switch_options {
    int quiet = 0;
    int merge = 0;
    int force = 0;
    // The stage that --ours (2) or --theirs (3) asks for; 0 when neither was given.
    int write_stage = 0;
    // Set when a working-tree file could not be written. The switch still goes on, but its exit
    // status becomes 1.
    int write_out_error = 0;
    // Set by switch_branches when the new branch's name is taken already, which passes only with
    // -B; it picks the closing message in update_refs.
    int branch_exists = 0;
    // The branch to create, whether -b, -B, --track, --orphan or the guess at a remote branch
    // named it.
    const char *new_branch = nullptr;
    const char *new_branch_force = nullptr;
    const char *orphan = nullptr;
    int create_log = 0;
    // Stays -1 until --track is seen or the default is filled in; the guess at a remote branch
    // depends on telling the two apart.
    int track = -1;
    int patch = 0;
    int guess = 1;
    const char *conflict_style = nullptr;
};

// One side of a switch. The commit is null for a head that has none yet and for a new side that
// names only a tree. For the new side, an empty full name means that no branch gets attached to
// the head.
struct branch_info {
    std::string name;       // the short name
    std::string full;       // the full reference name; empty when detached
    commit_rec *commit = nullptr;
};

// One record for all functions here; switch_command resets it first, so a run starts from the
// defaults.
switch_options opts;
staging_index *const the_index = &default_staging_index;

void load_commit(commit_rec *commit)
{
    if (commit_load(commit))
        fatal_exit("unable to read commit %s", hex_from_content_id(commit->object.id));
}

// The full branch name for the side's short name, the short name taking
// the branch a previous-branch form stands for.
void set_branch_path(branch_info *info)
{
    text_buf buffer;
    tbuf_scope scope(buffer);
    // If topic was the branch left last, the name @{-1} becomes topic here and the full name
    // refs/heads/topic. The full name is made whether or not the branch exists; resolve_side
    // checks that and clears it again.
    tbuf_append_branch_name(&buffer, info->name.c_str());
    if (info->name != buffer.data)
        info->name = buffer.data;
    info->full = std::string(branch_prefix) + info->name;
}

// Gives the hook's status. The hook receives the old id, the new id, and "1" for a switch or "0"
// for restored paths; a missing commit is passed as the zero id.
int run_post_hook(const commit_rec *old_commit, const commit_rec *new_commit, bool branch)
{
    content_id zero{};
    // Both ids are needed at once for a single call, so each is copied into a string of its own.
    std::string old_hex = hex_from_content_id(old_commit ? old_commit->object.id : zero);
    std::string new_hex = hex_from_content_id(new_commit ? new_commit->object.id : zero);
    return proc_run_hook(nullptr, hook_name, old_hex.c_str(), new_hex.c_str(),
                         branch ? "1" : "0", nullptr);
}

// A one-tree unpack of the tree into the index, the working tree too when
// work_tree is set: 0, or 128. A working tree that could not be written
// sets the write-out error. Local changes to tracked files are overwritten;
// with protect_untracked, untracked files in the way are refused.
int reset_tree(tree_rec *tree, int work_tree, int protect_untracked)
{
    unpack_settings settings;
    unpack_settings_init(&settings);
    settings.src_index = the_index;
    settings.dst_index = the_index;
    settings.merge_fn = unpack_merge_one_tree;
    settings.reset = 1;
    settings.protect_untracked = protect_untracked;
    settings.merge = 1;
    settings.update = work_tree;
    settings.verbose_update = !opts.quiet;
    // The index-only pass comes after a merge that may have left conflicts, so it asks for
    // unmerged entries to be skipped.
    settings.skip_unmerged = !work_tree;
    // The reader works on the tree's buffer, so the tree has to be loaded before the reader is set
    // up.
    if (tree_load(tree))
        return 128;
    tree_reader reader;
    treerd_init(&reader, tree->buffer, tree->size);
    // -2 stands for files that could not be written: it is noted in opts and turned into 0 so that
    // the caller goes on. Any other failure becomes 128.
    int result = unpack_into_index(1, &reader, &settings);
    if (result == -2) {
        opts.write_out_error = 1;
        return 0;
    }
    return result ? 128 : 0;
}

// Prints by name and status letter what differs between the new commit and
// the work tree, seen through the index: the local changes carried over.
void show_local_changes(tree_rec *tree)
{
    diff_settings settings;
    diff_settings_init(&settings);
    settings.output_format = diff_output_name_status;
    if (diff_settings_finish(&settings) < 0)
        fatal_exit("unable to set up the list of local changes");
    idiff_choices choices{nullptr, false, false, 0, false};
    idiff_walk_tree_run(&settings, &choices, tree->object.id, false);
}

// Moves the index and the working tree from the old commit to the new one:
// 0, or 1 when the switch is refused (nothing changed).
int merge_worktree(branch_info *old_side, const char *new_side_name, tree_rec *new_tree)
{
    static lock_record lock;
    // Taken before the index is loaded, so that the file cannot change during the switch. The
    // returns ahead of lock_write_index leave the index file as it was.
    int fd = lock_take_index(&lock, 1);
    if (preload_load_index(the_index, nullptr) < 0) {
        report_error("index file corrupt");
        return 1;
    }
    // The kept conflict stages belong to merges done before the switch, so they are dropped and
    // not carried over to the new side.
    undo_forget_all(the_index);

    // With force the old commit plays no part: the index and the tracked files are set to the new
    // tree, whatever they held.
    if (opts.force) {
        int result = reset_tree(new_tree, 1, 0);
        if (result)
            return result;
    } else {
        unpack_settings settings;
        unpack_settings_init(&settings);
        // Comes before the merge, so that a file whose stat data changed but whose content did not
        // is not taken for a local change.
        idx_refresh_all(the_index, idx_refresh_all_quiet, nullptr, nullptr, nullptr);
        // The two-tree merge needs one entry per path to compare, so conflicts have to be resolved
        // first. The forced switch above does not ask for this.
        if (idx_has_unmerged(the_index)) {
            report_error("you need to resolve your current index first");
            return 1;
        }
        settings.src_index = the_index;
        settings.dst_index = the_index;
        settings.initial_checkout = idx_is_unborn(the_index);
        settings.merge = 1;
        settings.update = 1;
        settings.verbose_update = !opts.quiet;
        // This rule weighs the old tree, the new tree and the index against each other: a local
        // change to a path that is the same in both trees is kept, while one to a path the switch
        // has to alter makes it refuse.
        settings.merge_fn = unpack_merge_two_trees;
        static dir_scan untracked;
        // The record is static and would keep its content from an earlier call, so it is emptied
        // before use.
        untracked = dir_scan{};
        untracked.flags = scan_only_ignored;
        ign_add_standard_sources(&untracked);
        settings.untracked_scan = &untracked;

        tree_reader readers[2];
        // Without an old commit the switch starts from an empty tree, so the paths of the new tree
        // count as added.
        tree_rec *old_tree = old_side->commit ? old_side->commit->tree : nullptr;
        if (old_tree) {
            if (tree_load(old_tree))
                return 128;
            treerd_init(&readers[0], old_tree->buffer, old_tree->size);
        } else {
            treerd_init(&readers[0], nullptr, 0);
        }
        if (tree_load(new_tree))
            return 128;
        treerd_init(&readers[1], new_tree->buffer, new_tree->size);
        unpack_set_command_messages(&settings, command_word);
        if (opts.merge && old_side->commit) {
            // A refusal is no error here: the changes are carried by a merge.
            settings.gently = 1;
            settings.show_all_errors = 0;
        }
        int result = unpack_into_index(2, readers, &settings);
        unpack_settings_release(&settings);
        // -1 is a refusal. Without -m, or with no old commit to act as the merge base, it ends the
        // switch.
        if (result == -1) {
            if (!opts.merge || !old_side->commit)
                return 1;
            // Carry the local changes over: the working tree as a tree,
            // merged into the new commit against the old one.
            stage_tracked_changes(nullptr, nullptr, 0);
            merge_settings merge;
            merge_settings_init(&merge);
            merge.verbosity = 0;
            // The changes staged just above become a tree here, before the reset overwrites the
            // files that hold them. From then on this tree carries the local changes.
            tree_rec *local = merge_index_to_tree(&merge);
            // Puts the new commit's files in place, so that the merge starts from a working tree
            // that agrees with its first side.
            result = reset_tree(new_tree, 1, 0);
            if (result) {
                merge_settings_release(&merge);
                return result;
            }
            merge.ancestor_label = old_side->name.c_str();
            merge.branch1 = new_side_name;
            merge.branch2 = "local";
            tree_rec *ignored = nullptr;
            // The old tree is the base. A line that is a in the old tree, a in the new and c
            // locally ends up as c; one that is b in the new tree and c locally becomes a
            // conflict, marked with the labels set above.
            merge_tree_triple(&merge, new_tree, local, old_tree, &ignored);
            merge_settings_release(&merge);
            // Resets only the index this time. The merged files stay, so the carried changes show
            // up as unstaged ones.
            result = reset_tree(new_tree, 0, 0);
            if (result)
                return result;
        }
        if (result == -2)
            opts.write_out_error = 1;
    }
    // The index is put in place before the head moves; update_refs runs only after this function
    // has returned 0.
    if (lock_write_index(&lock, fd, the_index))
        fatal_exit("unable to write new index file");
    // A forced switch has overwritten the local changes to tracked files, so it has none to list.
    if (!opts.force && !opts.quiet)
        show_local_changes(new_tree);
    return 0;
}

// The start point of a new branch at the new side: its name, or the
// commit's id when the name is one that only the switch reads (the merge
// base of a symmetric difference).
std::string start_name(const branch_info *new_side)
{
    // A name that the plain lookup understands is passed on as it is, so the branch code sees the
    // name and not just an id. For a...b that lookup fails, and the id of the merge base is used.
    content_id id;
    if (!revname_to_id(new_side->name.c_str(), &id))
        return new_side->name;
    return hex_from_content_id(new_side->commit->object.id);
}

// Moves the head: 0, or 1 when a step after the switch failed.
int update_refs(branch_info *old_side, branch_info *new_side)
{
    const char *branch = opts.new_branch;
    content_id new_id = new_side->commit ? new_side->commit->object.id : content_id{};
    // The branch is made or reset before the head is pointed at it, so the head does not name a
    // missing branch. --orphan is the exception: its branch comes into being with its first
    // commit.
    if (branch) {
        std::string full = std::string(branch_prefix) + branch;
        if (!opts.orphan) {
            // The work tree has moved with the branch, so even the branch
            // it is on may be reset.
            const char *current = old_side->name.empty() || old_side->name == branch
                                      ? nullptr
                                      : old_side->name.c_str();
            branch_create_ref(current, branch, start_name(new_side).c_str(),
                              opts.new_branch_force != nullptr, opts.create_log, opts.track);
        } else if (opts.create_log && ref_logging_mode <= 0) {
            // No reference is written for an orphan branch, so nothing else here would start its
            // log. Logging is switched on for this one call, and the old mode is restored before
            // the result is looked at.
            int saved = ref_logging_mode;
            ref_logging_mode = 1;
            char path[4096];
            int made = refhist_prepare_file(full.c_str(), path, sizeof(path));
            ref_logging_mode = saved;
            if (made < 0) {
                con_print_stream(stderr, "Cannot make the reference log for '%s'\n", branch);
                return 1;
            }
        }
        // From here on the new side is the branch itself. Its full name is now set, so the head
        // gets attached below even if the start point was a tag or a remote branch.
        new_side->name = branch;
        set_branch_path(new_side);
    }

    // Used in the log message: the branch the head was on, else the id of its commit, else
    // "(nothing)" when it had neither.
    std::string from = !old_side->name.empty() ? old_side->name
                       : old_side->commit       ? hex_from_content_id(old_side->commit->object.id)
                                                : "(nothing)";
    char *message = revname_switch_message(from.c_str(), new_side->name.c_str());
    mem_owned_text message_owner(message);

    if (new_side->full.empty()) {
        // "HEAD" itself names no branch, but the head stays where it is:
        // on its branch, if it was on one.
        bool detaches = new_side->name != "HEAD";
        // ref_no_deref makes the update write HEAD itself. Followed through, it would move the
        // branch that the head is on.
        if (detaches)
            ref_update_or_report(message, "HEAD", new_id, nullptr, ref_no_deref,
                                 ref_policy_fatal);
        if (!opts.quiet) {
            // The long note is for the step from a branch to a detached head; going from one
            // detached commit to another prints just the line after it.
            if (detaches && !old_side->full.empty() && advice_switches.detached_head)
                con_print_stream(stderr,
                                 "Note: switching to '%s'.\n\n"
                                 "The head is now detached: it names a commit, not a branch.\n"
                                 "You can look around and make commits here; they belong to\n"
                                 "no branch, and switching away leaves them behind unless a\n"
                                 "branch is made for them, for example with\n\n"
                                 "  vok checkout -b <new-branch-name>\n\n",
                                 new_side->name.c_str());
            head_report_commit(stderr, "HEAD is now at", new_id);
        }
    } else {
        // Only the head's target changes here. The branch keeps its id, which for a new branch was
        // set further up.
        if (ref_write_symbolic("HEAD", new_side->full.c_str(), message))
            fatal_exit("unable to update HEAD");
        if (!opts.quiet) {
            if (branch && opts.branch_exists)
                con_print_stream(stderr, "Switched to and reset branch '%s'\n", branch);
            else if (branch)
                con_print_stream(stderr, "Switched to a new branch '%s'\n", branch);
            else if (old_side->full == new_side->full)
                con_print_stream(stderr, "Already on '%s'\n", new_side->name.c_str());
            else
                con_print_stream(stderr, "Switched to branch '%s'\n", new_side->name.c_str());
        }
        // A branch left behind that is gone from the store, loose and
        // packed alike, takes its log along.
        if (!old_side->full.empty() && old_side->full != new_side->full &&
            !strncmp(old_side->full.c_str(), branch_prefix, strlen(branch_prefix))) {
            content_id id;
            // Cached references could still show the branch after it is gone, so they are dropped
            // before the lookup.
            ref_caches_invalidate();
            if (ref_read_id(old_side->full.c_str(), &id)) {
                std::string log = std::string(repo_dir_path()) + "/" + refhist_dir_name + "/" +
                                  old_side->full;
                if (wt_path_exists(log.c_str()))
                    wt_unlink_and_prune(log.c_str());
            }
        }
    }
    for (const char *const *name = operation_state_files; *name; name++) {
        std::string path = std::string(repo_dir_path()) + "/" + *name;
        // The result is not looked at, because a file that is not there is the ordinary case.
        win_remove_file(path.c_str());
    }
    return 0;
}

int switch_branches(branch_info *new_side, tree_rec *source_tree)
{
    // The interactive program does the whole job, so none of the steps below run for it. It gets
    // no pattern list, only the revision if one was named.
    if (opts.patch)
        return stage_run_interactive_program(new_side->name.empty() ? nullptr
                                                                    : new_side->name.c_str(),
                                             interactive_checkout_word, nullptr);
    // Settled before anything moves: the name must make a valid reference, and a branch that
    // exists already passes only with -B.
    if (opts.new_branch) {
        text_buf buffer;
        tbuf_scope scope(buffer);
        if (tbuf_make_branch_ref(&buffer, opts.new_branch) < 0)
            fatal_exit("'%s' is not a valid branch name", opts.new_branch);
        content_id id;
        if (!ref_read_id(buffer.data, &id)) {
            opts.branch_exists = 1;
            if (!opts.new_branch_force)
                fatal_exit("a branch named '%s' already exists", opts.new_branch);
        }
    }
    // resolve_side leaves a name without a commit when the argument leads to a bare tree. A tree
    // can supply paths, but the head cannot point at it.
    if (!new_side->name.empty() && !new_side->commit)
        fatal_exit("cannot switch branch to a non-commit '%s'", new_side->name.c_str());
    if (opts.write_stage)
        fatal_exit("--ours and --theirs are for restoring paths");

    branch_info old_side;
    content_id head_id;
    unsigned flags = 0;
    const char *head = ref_resolve_chain("HEAD", &head_id, 0, &flags);
    // Names and commit are filled separately, so a branch without commits can give old_side its
    // names while the commit stays null.
    if (head) {
        old_side.commit = commit_from_id_peeled(head_id, 1);
        if (flags & ref_flag_symbolic) {
            old_side.full = head;
            // A symbolic head outside refs/heads/ keeps its full name but gets no short one; the
            // log message then falls back on the commit's id.
            if (!strncmp(head, branch_prefix, strlen(branch_prefix)))
                old_side.name = head + strlen(branch_prefix);
        }
    }
    if (old_side.commit)
        load_commit(old_side.commit);

    // No side was named, as in checkout -b topic, so the current commit is used. The name HEAD
    // with an empty full name tells update_refs to leave the head alone unless a branch is being
    // made.
    if (new_side->name.empty()) {
        new_side->name = "HEAD";
        new_side->commit = old_side.commit;
        if (!new_side->commit)
            fatal_exit("you are on a branch yet to be born");
    }
    load_commit(new_side->commit);
    tree_rec *new_tree = source_tree ? source_tree : new_side->commit->tree;
    if (!new_tree)
        fatal_exit("commit %s has no tree", hex_from_content_id(new_side->commit->object.id));

    // A start point that cannot start the branch is refused before the
    // index and the work tree move.
    if (opts.new_branch && !opts.orphan)
        branch_check_start(start_name(new_side).c_str(), opts.track);
    int result = merge_worktree(&old_side, new_side->name.c_str(), new_tree);
    if (result)
        return result;
    // Printed when leaving a detached head, since no branch need hold on to that commit. The
    // commits are compared by address, which relies on there being one record per commit.
    if (!opts.quiet && old_side.full.empty() && old_side.commit &&
        old_side.commit != new_side->commit)
        head_report_commit(stderr, "Previous HEAD position was", old_side.commit->object.id);
    // References are touched last, so a refusal by merge_worktree leaves the head and the branches
    // as they were.
    int failed = update_refs(&old_side, new_side);
    // The hook runs even after a failure in update_refs, because the index and the working tree
    // have moved by then. A failure of either gives 1.
    int hook = run_post_hook(old_side.commit, new_side->commit, true);
    if (hook || failed)
        return 1;
    return opts.write_out_error ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Restoring paths.

// Writes the three-way merge of an unmerged path's stages into its file,
// conflict markers and all; the index keeps the stages. 0, or 1 after an
// error naming the path.
int write_merged_stages(staged_entry *const *stages, uint32_t count, const checkout_state *state)
{
    // Indexed by stage: 1 is the base, 2 is ours and 3 is theirs. A slot that stays null shows
    // which version is missing.
    const staged_entry *versions[4] = {};
    for (uint32_t i = 0; i < count; i++)
        versions[idx_entry_stage(stages[i])] = stages[i];
    const char *path = stages[0]->path;
    if (!versions[1] || !versions[2] || !versions[3])
        return report_error("path '%s' does not have all three versions", path), 1;

    mem_file base, ours, theirs, result{};
    ldiff_read_blob_buffer(&base, versions[1]->id);
    ldiff_read_blob_buffer(&ours, versions[2]->id);
    ldiff_read_blob_buffer(&theirs, versions[3]->id);
    int status = fmerge_run_driver(&result, path, &base, "base", &ours, "ours", &theirs,
                                   "theirs", 0);
    ldiff_free_buffer(&base);
    ldiff_free_buffer(&ours);
    ldiff_free_buffer(&theirs);
    // Only a negative status is an error. A merge with conflicts goes on, since the text with its
    // markers is what the file should hold.
    if (status < 0 || !result.data) {
        ldiff_free_buffer(&result);
        return report_error("path '%s': cannot merge", path), 1;
    }
    // wt_write_staged_entry reads content from the object store by id, so the merged text has to
    // become a blob before it can reach the file.
    content_id id;
    if (odb_write_object(result.data, result.size, "blob", &id))
        fatal_exit("Unable to add merge result for '%s'", path);
    ldiff_free_buffer(&result);

    // The mode comes from our side and is reduced to a standard form: with the owner's execute
    // bit, as in 0100775, it becomes the executable mode; without it, as in 0100664, the plain
    // file mode. The mode of a symbolic link passes unchanged.
    uint32_t mode = versions[2]->mode;
    if ((mode & tree_mode_type_mask) == tree_mode_regular)
        mode = (mode & tree_mode_owner_execute) ? tree_mode_executable : tree_mode_file;
    else if (tree_mode_is_dir(mode))
        mode = tree_mode_nested;
    // A separate entry that is not put into the index. Stat data taken under checkout_refresh go
    // into it and are freed with it, so the unmerged entries are not altered.
    staged_entry *merged = idx_entry_new(mode, id, path, 2, 0);
    int written = wt_write_staged_entry(merged, state, nullptr);
    free(merged);
    return written < 0 ? 1 : 0;
}

// Writes files from the index, after staging the matching paths of source_tree if there is one. A
// first pass checks the unmerged paths and writes nothing, a second writes the files; then the
// index is saved and the hook runs. The result is 0, or nonzero when a check, a file or the hook
// failed.
int restore_paths(const char *prefix, const char **paths, const std::string &source_name,
                  tree_rec *source_tree)
{
    const char **patterns = repo_prefix_args(prefix, paths);
    if (opts.patch)
        return stage_run_interactive_program(source_name.empty() ? nullptr : source_name.c_str(),
                                             interactive_checkout_word, patterns);
    if (opts.new_branch) {
        // A single path next to a new branch is probably a start point that could not be resolved,
        // so the message offers that reading.
        if (paths[0] && !paths[1])
            fatal_exit("updating paths and switching to branch '%s' at once is not possible; "
                       "did you mean a checkout of '%s', which cannot be resolved as a commit?",
                       opts.new_branch, paths[0]);
        fatal_exit("updating paths and switching branches at once is not possible");
    }
    // Each of these decides in its own way what becomes of an unmerged path, so one at most is
    // accepted. --ours and --theirs share a field and count as one.
    if ((opts.force ? 1 : 0) + (opts.write_stage ? 1 : 0) + (opts.merge ? 1 : 0) > 1)
        fatal_exit("-f, --ours, --theirs and -m do not go together");

    static lock_record lock;
    int fd = lock_take_index(&lock, 1);
    if (idx_load(the_index) < 0) {
        report_error("index file corrupt");
        return 1;
    }

    // The tree's entries go into the index first, so the passes below write from one source
    // whether or not a tree was named.
    if (source_tree && tree_stage_into_index(source_tree, 0, patterns) < 0)
        return 1;

    size_t pattern_count = 0;
    while (patterns && patterns[pattern_count])
        pattern_count++;
    // The extra byte keeps seen.data() a real address when there are no patterns.
    std::vector<unsigned char> seen(pattern_count + 1, 0);
    for (uint32_t i = 0; i < the_index->count; i++) {
        const staged_entry *entry = the_index->entries[i];
        ign_pathlist_best_match(patterns, entry->path, idx_entry_path_length(entry), 0,
                                seen.data());
    }
    // Patterns are matched against index entries alone, so a misspelt path, or one found neither
    // in the index nor in the tree, is reported here before a file is written.
    if (idx_report_unmatched_patterns(seen.data(), patterns, prefix ? strlen(prefix) : 0))
        return 1;

    // Comes before both passes, because conflicts brought back here change the entries that they
    // walk over.
    if (opts.merge)
        undo_restore_matching(the_index, patterns);

    // Passes null in place of seen, as the unmatched patterns have been reported by now.
    auto matches = [&](const staged_entry *entry) {
        return ign_pathlist_best_match(patterns, entry->path, idx_entry_path_length(entry), 0,
                                       nullptr) != pattern_match_none;
    };
    int errors = 0;
    // Entries of one path are neighbours, so i up to end, end excluded, covers its stages. With a
    // at stage 0 and b at stages 1, 2 and 3, the groups run from 0 to 1 and from 1 to 4.
    for (uint32_t i = 0; i < the_index->count;) {
        const staged_entry *entry = the_index->entries[i];
        uint32_t end = i + 1;
        while (end < the_index->count && idx_entries_same_path(the_index->entries[end], entry))
            end++;
        if (idx_entry_stage(entry) && matches(entry)) {
            if (opts.force) {
                // Just a warning: the second pass has no rule for an unmerged path under force and
                // leaves its file alone.
                report_warning("path '%s' is unmerged", entry->path);
            } else if (opts.write_stage) {
                bool found = false;
                for (uint32_t j = i; j < end; j++)
                    found |= idx_entry_stage(the_index->entries[j]) == opts.write_stage;
                if (!found) {
                    report_error("path '%s' does not have %s version", entry->path,
                                 opts.write_stage == 2 ? "our" : "their");
                    errors = 1;
                }
            } else if (opts.merge) {
                int stages = 0;
                for (uint32_t j = i; j < end; j++)
                    stages |= 1 << idx_entry_stage(the_index->entries[j]);
                // Bit n stands for stage n, so stages 1, 2 and 3 give 2 + 4 + 8 = 14, which is
                // 0xe. A path with stages 1 and 2 only, deleted on their side, gives 6 and is
                // refused.
                if (stages != 0xe) {
                    report_error("path '%s' does not have all necessary versions", entry->path);
                    errors = 1;
                }
            } else {
                report_error("path '%s' is unmerged", entry->path);
                errors = 1;
            }
        }
        i = end;
    }
    // No file has been written so far, so one bad path leaves the working-tree files and the index
    // file as they were.
    if (errors)
        return 1;

    checkout_state state;
    // Files in the way are replaced, and stat data of the written files go into their entries,
    // which is one reason why the index is saved below.
    state.flags = checkout_force | checkout_refresh;
    for (uint32_t i = 0; i < the_index->count;) {
        staged_entry *entry = the_index->entries[i];
        uint32_t end = i + 1;
        while (end < the_index->count && idx_entries_same_path(the_index->entries[end], entry))
            end++;
        if (matches(entry)) {
            if (!idx_entry_stage(entry)) {
                // A failure is remembered and the remaining paths are still written.
                if (wt_write_staged_entry(entry, &state, nullptr) < 0)
                    errors = 1;
            } else if (opts.write_stage) {
                // Writes the chosen version but keeps all stages in the index, so the path still
                // counts as unmerged.
                for (uint32_t j = i; j < end; j++)
                    if (idx_entry_stage(the_index->entries[j]) == opts.write_stage &&
                        wt_write_staged_entry(the_index->entries[j], &state, nullptr) < 0)
                        errors = 1;
            } else if (opts.merge) {
                errors |= write_merged_stages(the_index->entries + i, end - i, &state);
            }
        }
        i = end;
    }
    // Saved even when a file failed, so that entries staged from the tree and the new stat data
    // are not lost.
    if (idx_write_fd(the_index, fd) || lock_commit_index(&lock))
        fatal_exit("unable to write new index file");
    // Restoring paths does not move the head, so the hook gets the same commit as old and new, or
    // null for both when there is none.
    content_id head_id;
    commit_rec *head = revname_to_id("HEAD", &head_id) ? nullptr : commit_from_id_peeled(head_id, 1);
    return run_post_hook(head, head, false) | errors;
}

// Travels through the reference visitor: name is the branch looked for, found counts the matches,
// and ref holds the last one, which is of use only when found is 1.
struct remote_guess {
    const char *name = nullptr;
    int found = 0;
    std::string ref;
};

// For the name topic, refs/remotes/origin/topic matches: origin/topic follows the prefix, and the
// text behind its first slash is compared whole. origin/feature/topic therefore does not match.
// Returning 0 keeps the visit going, so that a second match is counted too.
int find_remote_ref(const char *name, const content_id &, unsigned, void *data)
{
    auto *guess = static_cast<remote_guess *>(data);
    if (strncmp(name, remotes_prefix, strlen(remotes_prefix)))
        return 0;
    const char *rest = strchr(name + strlen(remotes_prefix), '/');
    if (rest && !strcmp(rest + 1, guess->name)) {
        guess->found++;
        guess->ref = name;
    }
    return 0;
}

// Resolves arg as the side to switch to: 1 when it names a revision.
int resolve_side(const char *arg, branch_info *side, tree_rec **source_tree)
{
    // A lone dash stands for the branch that was left last.
    std::string expression = strcmp(arg, "-") ? arg : "@{-1}";
    content_id id;
    if (revname_resolve_symmetric_base(expression.c_str(), &id))
        return 0;
    // The text as given remains the name when the id leads only to a tree; for a commit it is
    // replaced below.
    side->name = arg;
    side->commit = commit_from_id_peeled(id, 1);
    if (side->commit) {
        side->name = expression;
        set_branch_path(side);
        content_id branch_id;
        // Decides between attaching and detaching. If refs/heads/topic exists, topic keeps its
        // full name; a tag v1 or a bare id has no such branch, so the full name is cleared and the
        // head will be detached.
        if (ref_check_name(side->full.c_str()) < 0 || ref_read_id(side->full.c_str(), &branch_id))
            side->full.clear();
        load_commit(side->commit);
        *source_tree = side->commit->tree;
    } else {
        *source_tree = tree_peel_from_id(id);
        if (!*source_tree)
            fatal_exit("reference is not a tree: %s", arg);
    }
    return 1;
}

// Link settings come after the link configuration file, so the ordinary
// configuration's values replace its values.
int checkout_config(const char *key, const char *value, void *data)
{
    if (!strncmp(key, sublink_section_prefix, strlen(sublink_section_prefix)))
        return sublink_config_entry(key, value);
    return cfg_default_handler(key, value, data);
}

} // namespace

// Turns the command line into one of two jobs: restoring paths when paths or a leading -- are
// given, and switching otherwise. The ways to name a new branch are gathered in opts.new_branch,
// so that later steps need to look at one field.
int switch_command(int argc, const char **argv, const char *prefix)
{
    opts = switch_options{};
    const opt_desc options[] = {
        opt_entry_count('q', "quiet", &opts.quiet, "suppress progress reporting"),
        opt_entry_text('b', nullptr, &opts.new_branch, "branch", "create and checkout a new branch"),
        opt_entry_text('B', nullptr, &opts.new_branch_force, "branch",
                       "create/reset and checkout a branch"),
        opt_entry_count('l', nullptr, &opts.create_log, "create reflog for new branch"),
        opt_entry_set_int('t', "track", &opts.track, "set upstream info for new branch", 3),
        opt_entry_text(0, "orphan", &opts.orphan, "new branch", "new unparented branch"),
        opt_entry_set_int('2', "ours", &opts.write_stage, "checkout our version for unmerged files",
                          2),
        opt_entry_set_int('3', "theirs", &opts.write_stage,
                          "checkout their version for unmerged files", 3),
        opt_entry_count('f', "force", &opts.force, "force checkout (throw away local modifications)"),
        opt_entry_count('m', "merge", &opts.merge, "perform a 3-way merge with the new branch"),
        opt_entry_text(0, "conflict", &opts.conflict_style, "style", "conflict style (merge or diff3)"),
        opt_entry_count('p', "patch", &opts.patch, "select hunks interactively"),
        {opt_type_count, 0, "guess", &opts.guess, nullptr, "second guess 'vok checkout no-such-branch'",
         opt_flag_no_arg | opt_flag_hidden, nullptr, 0},
        opt_entry_end(),
    };
    sublink_load_config_file();
    cfg_read_all(checkout_config, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, usage_lines, opt_parse_keep_dashdash);

    if (opts.new_branch && opts.new_branch_force)
        fatal_exit("-B cannot be used with -b");
    // new_branch_force stays set beside the copy, and still tells that an existing branch may be
    // reset.
    if (opts.new_branch_force)
        opts.new_branch = opts.new_branch_force;
    if (opts.patch && (opts.track > 0 || opts.new_branch || opts.create_log || opts.merge ||
                       opts.force))
        fatal_exit("--patch is incompatible with all other options");
    // --track without -b takes the branch name from the start point: refs/remotes/origin/topic
    // loses refs/, then remotes/, and what follows the first slash of origin/topic is topic. A
    // text with no slash, or with nothing behind it, gives no name.
    if (opts.track > 0 && !opts.new_branch) {
        if (!argc || !strcmp(argv[0], "--"))
            fatal_exit("--track needs a branch name");
        const char *arg = argv[0];
        if (!strncmp(arg, "refs/", 5))
            arg += 5;
        if (!strncmp(arg, "remotes/", 8))
            arg += 8;
        const char *slash = strchr(arg, '/');
        if (!slash || !slash[1])
            fatal_exit("missing branch name; try -b");
        opts.new_branch = slash + 1;
    }
    if (opts.orphan) {
        if (opts.new_branch)
            fatal_exit("--orphan and -b|-B are mutually exclusive");
        if (opts.track > 0)
            fatal_exit("--orphan cannot be used with -t");
        // An orphan takes the same path as other new branches; opts.orphan stays set so that
        // update_refs creates no reference for it.
        opts.new_branch = opts.orphan;
    }
    if (opts.conflict_style)
        opts.merge = 1;
    if (opts.force && opts.merge)
        fatal_exit("-f and -m are incompatible");

    branch_info new_side;
    tree_rec *source_tree = nullptr;
    // Where the paths begin in argv: 1 for -- f, 2 for topic -- f, 1 for topic f, and 0 when the
    // first argument is itself a path.
    int first_path = 0;
    if (argc) {
        if (!strcmp(argv[0], "--")) {
            first_path = 1;
        } else {
            bool separator = argc >= 2 && !strcmp(argv[1], "--");
            if (resolve_side(argv[0], &new_side, &source_tree)) {
                first_path = separator ? 2 : 1;
                // With no separator the first word could also mean a file, so a name that is both
                // is refused and not quietly read as a revision.
                if (!separator && argc > 1)
                    repo_check_not_path(prefix, argv[0]);
            } else if (separator) {
                fatal_exit("invalid reference: %s", argv[0]);
            } else if (!opts.patch && opts.guess && opts.track < 0 && !opts.new_branch && argc == 1 &&
                       !repo_path_exists(prefix, argv[0])) {
                // A last attempt for a lone word that is neither a revision nor an existing path:
                // if exactly one remote branch has that name, a local branch is started from it.
                // With none or several, the word is treated as a path.
                remote_guess guess;
                guess.name = argv[0];
                ref_visit_all(find_remote_ref, &guess);
                if (guess.found == 1 && resolve_side(guess.ref.c_str(), &new_side, &source_tree)) {
                    opts.new_branch = argv[0];
                    // The start point is the remote branch under its full reference name; the
                    // empty full field says that it is no local branch.
                    new_side.name = guess.ref;
                    new_side.full.clear();
                    first_path = 1;
                }
            }
        }
    }
    // Filled in only now, because the guess above has to know that --track was not given.
    if (opts.track < 0)
        opts.track = new_branch_tracking;
    const char **paths = argv + first_path;
    if (first_path > argc)
        paths = argv + argc;
    // A leading -- asks for paths even if none follow, while topic -- with nothing behind it is
    // still a switch.
    if (*paths || (argc && !strcmp(argv[0], "--")))
        return restore_paths(prefix, paths, new_side.name, source_tree);
    // A switch takes the tree from the commit itself; the separate tree served the restoring of
    // paths above.
    if (new_side.commit)
        source_tree = nullptr;
    return switch_branches(&new_side, source_tree);
}
