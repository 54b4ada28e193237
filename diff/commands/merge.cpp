// The merge command.
#include "diff/commands/merge.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "base/config/advice.h"
#include "base/config/config.h"
#include "base/env/env_var.h"
#include "base/locations/path_buffers.h"
#include "base/output/output.h"
#include "cli/command_table.h"
#include "base/files/io.h"
#include "base/files/lock_file.h"
#include "base/ident/ident.h"
#include "base/options/options.h"
#include "base/output/color.h"
#include "base/process/alias.h"
#include "base/process/hooks.h"
#include "base/process/run_command.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "base/text/quote.h"
#include "base/text/text_buf.h"
#include "diff/merge/merge_recursive.h"
#include "diff/merge_run/merge_run.h"
#include "diff/output/diff_emit.h"
#include "diff/queue/diff_queue.h"
#include "diff/resolve/resolve.h"
#include "diff/settings/diff_settings.h"
#include "diff/tree/tree_diff.h"
#include "history/format/pretty.h"
#include "history/merge_msg/merge_msg.h"
#include "history/walk/walk.h"
#include "index/entry/entry_refresh.h"
#include "index/entry/entry_status.h"
#include "index/file/cached_tree.h"
#include "index/file/index_lock.h"
#include "index/file/resolve_undo.h"
#include "index/file/staging_index.h"
#include "index/unpack/unpack.h"
#include "index/unpack/unpack_rules.h"
#include "objects/commit/commit.h"
#include "objects/records/object_table.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"
#include "refs/update/ref_update.h"

namespace {

// Joins one or more commits into the head. merge_command finds the head, reads the configuration
// and then the options into the variables below, and builds the message and the chain of remotes.
// It then takes the first way that fits: nothing to do, a fast-forward, an in-index merge of three
// trees, or the strategies in turn, keeping the result with the fewest problems when none can be
// committed. After a success merge_finish moves the head; otherwise write_merge_state and
// stop_for_resolving leave the merge for the user to conclude.
const char *const usage_lines[] = {
    "vok merge [options] <remote>...",
    "vok merge [options] <msg> HEAD <remote>",
    nullptr,
};

const char branch_namespace[] = "refs/heads/";
const char remote_namespace[] = "refs/remotes/";
const char reflog_action_variable[] = "VOK_REFLOG_ACTION";
const char fetch_result_name[] = "FETCH_HEAD";

staging_index *const the_index = &default_staging_index;

// Settings of one run.
int show_diffstat = 1;
// Starts from merge_msg_shortlog and follows merge.log and merge.summary; an option on the command
// line has the last word.
int shortlog = 0;
int squash = 0;
int option_commit = 1;
// Also cleared by merge_command when a chosen strategy carries merge_strategy_no_fast_forward, so
// it can be 0 without --no-ff.
int allow_fast_forward = 1;
int fast_forward_only = 0;
// No option sets this; the attributes of the chosen strategies can clear it.
int allow_trivial = 1;
// Below zero, merge_finish and finish_up_to_date print no message and merge_command switches the
// diffstat off.
int verbosity = 0;
int renormalise = 0;
int rerere_flags = 0;
// Process-lifetime lists.
std::vector<const merge_strategy *> &strategies = *new std::vector<const merge_strategy *>;
std::vector<std::string> *strategy_options = new std::vector<std::string>;
text_buf merge_message;
// Tells an empty message from a missing one: -m "" sets this although merge_message stays empty.
int have_message = 0;
content_id head_id;
// While this is true head_id is all zeros, so code that walks or compares from the head has to
// take another path.
bool head_unborn = true;
// Empty when HEAD does not lead to a ref under refs/heads/; merge_config then accepts no
// mergeoptions key.
std::string branch_name;
// Kept in command-line order. The extra field of each commit holds the argument that named it,
// which try_internal_strategy passes on as branch2.
commit_chain *remote_heads = nullptr;
// The record of the local changes made before trying several strategies
// (all zeros when there was nothing to record), and whether one was made.
content_id saved_state;
bool state_saved = false;
// Space-separated strategy names from the configuration; null leaves the choice to the attributes
// in add_strategies.
const char *pull_twohead = nullptr;
const char *pull_octopus = nullptr;

// With a list, its words are appended in order and the attribute is ignored; without one, the rows
// that carry the attribute are appended. Nothing is cleared first, so repeated -s options add up.
void add_strategies(const char *list, unsigned attribute)
{
    if (list) {
        std::string words = list;
        size_t at = 0;
        while (at < words.size()) {
            size_t end = words.find(' ', at);
            if (end == std::string::npos)
                end = words.size();
            // Repeated spaces give empty words, which are passed over: "resolve  ours" adds two
            // strategies, not three.
            if (end > at) {
                std::string word = words.substr(at, end - at);
                strategies.push_back(merge_strategy_find(word.c_str()));
            }
            at = end + 1;
        }
        return;
    }
    // The order of the names is the order in which the defaults are later tried.
    for (const char *name : {"recursive", "octopus", "resolve", "ours", "subtree"}) {
        const merge_strategy *row = merge_strategy_find(name);
        if (row->attributes & attribute)
            strategies.push_back(row);
    }
}

int opt_no_summary(const opt_desc *, const char *, int unset)
{
    // The flag is itself the wanted value: -n arrives with unset at 0, which turns the diffstat
    // off.
    show_diffstat = unset;
    return 0;
}

int opt_strategy(const opt_desc *, const char *argument, int unset)
{
    // The negated form takes nothing back; strategies named earlier stay chosen.
    if (unset)
        return 0;
    add_strategies(argument, 0);
    return 0;
}

// Options are kept as copies in the order given. Their meaning is not checked here:
// try_internal_strategy reads them later, and try_strategy hands them on to the strategies that
// run as commands. The negated form empties the list.
int opt_strategy_option(const opt_desc *, const char *argument, int unset)
{
    if (unset)
        strategy_options->clear();
    else
        strategy_options->push_back(argument);
    return 0;
}

int opt_message(const opt_desc *, const char *argument, int unset)
{
    // The negated form also drops text that came from the branch's mergeoptions, and the message
    // is then composed as if none had been given.
    if (unset) {
        tbuf_clear(&merge_message);
        have_message = 0;
        return 0;
    }
    if (!argument)
        return report_error("switch `m' requires a value");
    // Two -m options become two paragraphs: "one" and "two" are joined with a blank line between
    // them.
    if (merge_message.length)
        tbuf_append_text(&merge_message, "\n\n");
    tbuf_append_text(&merge_message, argument);
    have_message = 1;
    return 0;
}

// Serves both the command line and the branch's mergeoptions. Both write the same variables, so
// the later one wins, except that -s, -X and -m add to what is there.
const opt_desc *option_table()
{
    static const opt_desc options[] = {
        {opt_type_callback, 'n', nullptr, nullptr, nullptr, "do not show a diffstat at the end of the merge",
         opt_flag_no_arg, opt_no_summary, 0},
        opt_entry_bool(0, "stat", &show_diffstat, "show a diffstat at the end of the merge"),
        {opt_type_bit, 0, "summary", &show_diffstat, nullptr, "(synonym to --stat)",
         opt_flag_no_arg | opt_flag_hidden, nullptr, 1},
        opt_entry_bool(0, "log", &shortlog, "add list of one-line log to merge commit message"),
        opt_entry_bool(0, "squash", &squash, "create a single commit instead of doing a merge"),
        opt_entry_bool(0, "commit", &option_commit, "perform a commit if the merge succeeds (default)"),
        opt_entry_bool(0, "ff", &allow_fast_forward, "allow fast-forward (default)"),
        opt_entry_bool(0, "ff-only", &fast_forward_only, "abort if fast-forward is not possible"),
        {opt_type_set_int, 0, "rerere-autoupdate", &rerere_flags, nullptr,
         "update the index with reused conflict resolution if possible",
         opt_flag_no_arg | opt_flag_hidden, nullptr, 1},
        {opt_type_callback, 's', "strategy", nullptr, "strategy", "merge strategy to use", 0,
         opt_strategy, 0},
        {opt_type_callback, 'X', "strategy-option", nullptr, "option=value",
         "option for selected merge strategy", 0, opt_strategy_option, 0},
        {opt_type_callback, 'm', "message", nullptr, "message", "merge commit message (for a non-fast-forward merge)",
         0, opt_message, 0},
        {opt_type_callback, 'q', "quiet", &verbosity, nullptr, "be more quiet", opt_flag_no_arg,
         opt_cb_verbosity, -1},
        {opt_type_callback, 'v', "verbose", &verbosity, nullptr, "be more verbose", opt_flag_no_arg,
         opt_cb_verbosity, 1},
        opt_entry_end(),
    };
    return options;
}

void parse_branch_options(const char *value)
{
    char *copy = mem_dup_text(value);
    const char **words = nullptr;
    int count = proc_split_command_line(copy, &words);
    if (count < 0)
        fatal_exit("Bad branch.%s.mergeoptions string: %s", branch_name.c_str(),
                   proc_split_error_text(count));
    std::vector<const char *> argv;
    // Fills the place of the command name, so that the first real option is at index 1.
    argv.push_back("branch.mergeoptions");
    for (int i = 0; i < count; i++)
        argv.push_back(words[i]);
    // The closing null is not counted: "--no-ff --log" gives four elements and an argument count
    // of 3.
    argv.push_back(nullptr);
    opt_parse_args(static_cast<int>(argv.size()) - 1, argv.data(), nullptr, option_table(),
                   usage_lines, opt_parse_keep_command);
    // The words can be freed because -X has copied its argument into a std::string and -m has
    // appended its text to merge_message.
    free(words);
    free(copy);
}

int merge_config(const char *key, const char *value, void *data)
{
    std::string branch_key = "branch." + branch_name + ".mergeoptions";
    // Relies on branch_name being set before the configuration is read. The test for an empty name
    // keeps a key with nothing between its dots from matching.
    if (!branch_name.empty() && branch_key == key) {
        if (!value)
            return cfg_error_missing_value(key);
        parse_branch_options(value);
        return 0;
    }
    if (!strcmp(key, "merge.diffstat") || !strcmp(key, "merge.stat"))
        show_diffstat = cfg_parse_bool(key, value);
    else if (!strcmp(key, "pull.twohead"))
        return cfg_take_string(&pull_twohead, key, value);
    else if (!strcmp(key, "pull.octopus"))
        return cfg_take_string(&pull_octopus, key, value);
    else if (!strcmp(key, "merge.log") || !strcmp(key, "merge.summary")) {
        // merge_msg_config interprets the value, and the result is then copied from its variable,
        // so both parts agree on it.
        merge_msg_config(key, value, nullptr);
        shortlog = merge_msg_shortlog;
    } else if (!strcmp(key, "merge.renormalize"))
        renormalise = cfg_parse_bool(key, value);
    // The keys that set a plain flag above come through here as well; the pull keys and the branch
    // options return earlier.
    return diff_config_user_keys(key, value, data);
}

// Four buffers are used in turn, so a result stays valid until the fourth call after it. The
// "Updating" line needs two of them at once.
const char *abbrev(const content_id &id)
{
    static std::string slots[4];
    static int next = 0;
    std::string &slot = slots[next++ % 4];
    slot = revname_shortest_abbrev(id, 7);
    return slot.c_str();
}

// Replaces the whole content of a file in the repository directory. The program ends on any
// failure, so callers have no result to check.
void write_state_file(const char *name, const char *data, size_t length)
{
    const char *path = path_in_repo("%s", name);
    int fd = win_open_path(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        fatal_exit("Could not open '%s' for writing: %s", name, strerror(errno));
    if (io_write_full(fd, data, length) != static_cast<long>(length))
        fatal_exit("Could not write to '%s': %s", name, strerror(errno));
    // A write error may show up only at the close, so its result is checked like that of the
    // write.
    if (compat_close_descriptor(fd))
        fatal_exit("Could not write to '%s': %s", name, strerror(errno));
}

// Has to run once a merge is concluded, because a merge_heads_file left behind makes the next
// merge_command refuse to start. Removal results are ignored, as some of the files may not exist.
void drop_state_files()
{
    for (const char *name : {merge_heads_file, merge_message_file, merge_mode_file})
        win_remove_file(path_in_repo("%s", name));
}

// Collects the commits that the remotes reach and the head does not, leaving out merges, and
// writes their descriptions to prepared_message_file for the commit that the user makes later.
void write_squash_message()
{
    out_printf("Squash commit -- not updating HEAD\n");
    walk_state walk;
    walk_init(&walk, nullptr);
    walk.ignore_merges = 1;
    if (!head_unborn) {
        commit_rec *head = commit_from_id_or_error(head_id);
        // Marked before it is queued, so that the walk leaves out the head and what it reaches.
        head->object.marks |= walk_mark_excluded;
        walk_queue_object(&walk, &head->object, "HEAD");
    }
    for (commit_chain *remote = remote_heads; remote; remote = remote->next)
        walk_queue_object(&walk, &remote->item->object, nullptr);
    if (walk_start(&walk))
        fatal_exit("revision walk setup failed");

    text_buf out;
    tbuf_scope release(out);
    tbuf_append_text(&out, "Squashed commit of the following:\n");
    pretty_context context{};
    context.abbrev = walk.abbrev;
    context.date_mode = walk.date_mode;
    while (commit_rec *commit = walk_next(&walk)) {
        tbuf_printf(&out, "\ncommit %s\n", hex_from_content_id(commit->object.id));
        pretty_render_commit(pretty_kind_medium, commit, &out, &context);
    }
    walk_release(&walk);

    const char *path = path_in_repo("%s", prepared_message_file);
    int fd = win_open_path(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0)
        fatal_exit("Could not write to '%s': %s", path, strerror(errno));
    if (io_write_full(fd, out.data, out.length) != static_cast<long>(out.length) ||
        compat_close_descriptor(fd))
        fatal_exit("Writing SQUASH_MSG: %s", strerror(errno));
}

// Ends a merge that moved the index and working tree: moves the head to
// new_head (when given), shows what changed and runs the hook.
void merge_finish(const content_id *new_head, const char *message)
{
    // With the variable at "merge topic" a fast-forward is logged as "merge topic: Fast-forward".
    // merge_command sets the variable when the caller has not.
    std::string log_message = win_env_get(reflog_action_variable)
                                  ? win_env_get(reflog_action_variable) : "merge";
    if (message) {
        if (verbosity >= 0)
            out_printf("%s\n", message);
        log_message += std::string(": ") + message;
    }
    // Tested before new_head: a squashed fast-forward does pass a new head, yet HEAD must stay
    // where it is and only the message file is written.
    if (squash) {
        write_squash_message();
    } else if (new_head) {
        // The index and working tree have moved already: the head follows,
        // whatever the message says.
        ref_update_or_report(log_message.c_str(), "HEAD", *new_head,
                             head_unborn ? nullptr : &head_id, 0, ref_policy_fatal);
        // The result of this run is not looked at, so failed housekeeping does not turn a finished
        // merge into a failure.
        const char *gc[] = {"gc", "--auto", nullptr};
        proc_run_argv(gc, run_own_command | run_no_stdin);
    }

    // head_id still holds the old head although the ref may have moved, which is what makes this
    // comparison possible. It is shown for a squashed fast-forward too.
    if (new_head && show_diffstat) {
        diff_settings settings;
        diff_settings_init(&settings);
        settings.output_format |= diff_output_stat | diff_output_summary;
        settings.rename_mode = 1;
        settings.flags |= diff_flag_recursive;
        if (diff_colour_mode > 0)
            settings.flags |= diff_flag_colour;
        if (diff_settings_finish(&settings) < 0)
            fatal_exit("diff_setup_done failed");
        if (head_unborn)
            tdiff_against_empty_tree(commit_from_id_or_error(*new_head)->tree->object.id, "",
                                     &settings);
        else
            tdiff_trees(commit_from_id_or_error(head_id)->tree->object.id,
                        commit_from_id_or_error(*new_head)->tree->object.id, "", &settings);
        diff_queue_postprocess(&settings);
        diff_queue_emit(&settings);
    }
    // Text still in the buffer has to go out before the hook starts, or the hook's own output
    // would come ahead of it.
    out_flush();
    proc_run_hook(nullptr, "post-merge", squash ? "1" : "0", nullptr);
}

void finish_up_to_date(const char *message)
{
    if (verbosity >= 0)
        out_printf("%s%s\n", squash ? " (nothing to squash)" : "", message);
    drop_state_files();
}

// Paths that still need the user: files differing from their entries and
// conflicted entries.
int count_problems()
{
    // Refreshing first lets the loop pass over entries flagged idx_flag_uptodate without examining
    // their files again.
    idx_refresh_all(the_index, idx_refresh_all_quiet | idx_refresh_all_unmerged_ok, nullptr,
                    nullptr, nullptr);
    int count = 0;
    std::string last_unmerged;
    for (uint32_t i = 0; i < the_index->count; i++) {
        const staged_entry *entry = the_index->entries[i];
        if (idx_entry_stage(entry)) {
            // Every stage is an entry of its own, so a path present in stages 1, 2 and 3 adds 3 to
            // the count.
            count++;
            continue;
        }
        if (entry->flags & idx_flag_uptodate)
            continue;
        file_status st;
        // A file that cannot be examined, for instance because it is gone, counts like a modified
        // one.
        if (win_stat_nofollow(entry->path, &st) || idx_entry_modified(the_index, entry, st, 0))
            count++;
    }
    return count;
}

// The command of this program that records local changes and restores them.
const char local_changes_word[] = "local-changes";

// Records the local changes with the save command of this program: its
// output is the record's id, or nothing when there are none.
void save_state()
{
    const char *argv[] = {local_changes_word, "save", nullptr};
    child_spec child;
    proc_spec_from_argv(&child, argv, run_own_command | run_no_stdin);
    // Asks proc_start for a pipe; afterwards the field holds the end to read from.
    child.out = -1;
    if (proc_start(&child))
        fatal_exit("could not run '%s save'", local_changes_word);
    text_buf output;
    tbuf_scope release(output);
    // The output is read to its end before the wait. Waiting first could block both sides if the
    // child filled the pipe.
    long got = tbuf_read_fd(&output, child.out, 1024);
    compat_close_descriptor(child.out);
    // A save that failed has recorded nothing: merging on would risk the
    // local changes.
    if (proc_wait(&child) || got < 0)
        fatal_exit("could not save the local changes before merging");
    // The last byte, the newline after the id, is cut off. With no output at all, saved_state
    // stays all zeros.
    if (output.length) {
        std::string text(output.data, output.length - 1);
        if (revname_to_id(text.c_str(), &saved_state))
            fatal_exit("the save of local changes gave '%s', which names no commit",
                       text.c_str());
    }
    // Set even when there was nothing to record: restore_state must still reset to the head, and
    // it skips only the restore command.
    state_saved = true;
}

// Back to the head with the recorded local changes on it, between and
// after the strategies tried.
void restore_state()
{
    // save_state runs only when several strategies are to be tried. With a single one this returns
    // at once, and the tree stays as that strategy left it.
    if (!state_saved)
        return;
    merge_reset_hard(head_id, 1);
    static const content_id zero{};
    if (memcmp(saved_state.hash, zero.hash, content_id_size)) {
        std::string hex = hex_from_content_id(saved_state);
        const char *argv[] = {local_changes_word, "restore", hex.c_str(), nullptr};
        if (proc_run_argv(argv, run_own_command | run_no_stdin))
            fatal_exit("could not restore the local changes; they are recorded in %s",
                       hex.c_str());
    }
    // The restore command is a separate process that may rewrite the index file, so the loaded
    // copy is dropped and read again.
    idx_discard(the_index);
    if (idx_load(the_index) < 0)
        fatal_exit("failed to read the cache");
    static lock_record lock;
    int fd = lock_take_index(&lock, 0);
    idx_refresh_all(the_index, idx_refresh_all_quiet, nullptr, nullptr, nullptr);
    // Storing the refreshed index is optional here: without the lock, or when the write fails, the
    // run goes on with the copy in memory.
    if (fd >= 0 && (!the_index->changed || idx_write_fd(the_index, fd) || lock_commit_index(&lock)))
        lock_rollback(&lock);
}

// The internal merges (recursive, subtree): 0 clean, 1 conflicts, 2 cannot
// handle.
int try_internal_strategy(const merge_strategy *strategy, commit_chain *bases,
                          const char *head_argument)
{
    // The result 2 makes the loop in merge_command go on to the next strategy instead of ending
    // the run.
    if (remote_heads->next) {
        report_error("Not handling anything other than two heads merge.");
        return 2;
    }
    merge_settings settings;
    merge_settings_init(&settings);
    if (!strcmp(strategy->name, "subtree"))
        settings.subtree_prefix = "";
    // Comes before the -X options, so that -Xno-renormalize can still override merge.renormalize.
    if (renormalise)
        settings.options |= merge_opt_renormalise;
    settings.branch1 = head_argument;
    settings.branch2 = static_cast<const char *>(remote_heads->item->extra);
    // Options act in order and the last one wins: -Xours followed by -Xtheirs leaves
    // merge_prefer_theirs.
    for (const auto &option : *strategy_options) {
        if (option == "ours")
            settings.side_preference = merge_prefer_ours;
        else if (option == "theirs")
            settings.side_preference = merge_prefer_theirs;
        else if (option == "subtree")
            settings.subtree_prefix = "";
        else if (!option.compare(0, 8, "subtree="))
            settings.subtree_prefix = option.c_str() + 8;
        else if (option == "renormalize")
            settings.options |= merge_opt_renormalise;
        else if (option == "no-renormalize")
            settings.options &= ~merge_opt_renormalise;
        else
            fatal_exit("Unknown option for merge-recursive: -X%s", option.c_str());
    }

    commit_chain *ancestors = nullptr;
    // Each base is put in front of the ones before it, so the merge receives them in the reverse
    // order of bases.
    for (commit_chain *base = bases; base; base = base->next)
        commit_chain_push(base->item, &ancestors);
    static lock_record lock;
    // The lock is held for the whole merge, so that the index file cannot change between the merge
    // of the loaded copy and its write.
    int fd = lock_take_index(&lock, 1);
    commit_rec *result = nullptr;
    int clean = merge_recursive_commits(&settings, commit_from_id_or_error(head_id),
                                        remote_heads->item, ancestors, &result);
    if (the_index->changed) {
        if (idx_write_fd(the_index, fd) || lock_commit_index(&lock))
            fatal_exit("Unable to write %s", path_in_repo("index"));
    } else {
        lock_rollback(&lock);
    }
    merge_settings_release(&settings);
    // A negative value is a merge that failed to run, not one with conflicts, and is reported as
    // 2. By now the index has been written or its lock given up.
    if (clean < 0)
        return 2;
    return clean ? 0 : 1;
}

// 0 clean, 1 conflicts, 2 cannot handle, -1 the index cannot be written.
int try_strategy(const merge_strategy *strategy, commit_chain *bases, const char *head_argument)
{
    static lock_record lock;
    int fd = lock_take_index(&lock, 1);
    // The refreshed index is stored before the attempt because a strategy run as a command works
    // from the index file, not from the copy in memory.
    idx_refresh_all(the_index, idx_refresh_all_quiet, nullptr, nullptr, nullptr);
    if (the_index->changed) {
        if (idx_write_fd(the_index, fd) || lock_commit_index(&lock)) {
            report_error("Unable to write index.");
            return -1;
        }
    } else {
        // The lock must be free again before the strategy starts, since try_internal_strategy
        // takes it anew.
        lock_rollback(&lock);
    }
    if (merge_strategy_is_internal(strategy))
        return try_internal_strategy(strategy, bases, head_argument);

    // Holds pointers into strategy_options, which must not change until the call returns. The
    // closing null marks the end of the array.
    std::vector<const char *> options;
    for (const auto &option : *strategy_options)
        options.push_back(option.c_str());
    options.push_back(nullptr);
    return merge_run_strategy_command(strategy, options.data(), bases, head_argument,
                                      remote_heads);
}

// The description that the message composer reads for one argument.
void describe_argument(const char *argument, text_buf *names)
{
    text_buf expanded;
    tbuf_scope release_expanded(expanded);
    int used = revname_expand_branch_shorthand(argument, strlen(argument), &expanded);
    if (used > 0) {
        // What the shorthand did not cover is put back behind its expansion: if five characters of
        // "@{-1}~2" are used, "~2" follows. From here on argument points into expanded, which
        // lives until the method returns.
        tbuf_append_text(&expanded, argument + used);
        argument = expanded.data;
    }
    content_id id;
    if (revname_to_id(argument, &id))
        fatal_exit("'%s' does not point to a commit", argument);
    commit_rec *commit = commit_from_id_peeled(id, 1);
    if (!commit)
        fatal_exit("'%s' does not point to a commit", argument);
    std::string hex = hex_from_content_id(commit->object.id);

    char *full = nullptr;
    content_id ref_id;
    // Exactly one match is required; an ambiguous name goes on to the checks below. A single match
    // outside the two namespaces, such as a tag, also goes on.
    if (revname_guess_ref(argument, strlen(argument), &ref_id, &full) == 1 && full) {
        std::string name = full;
        free(full);
        if (!name.compare(0, strlen(branch_namespace), branch_namespace)) {
            tbuf_printf(names, "%s\t\tbranch '%s' of .\n", hex_from_content_id(ref_id), argument);
            return;
        }
        if (!name.compare(0, strlen(remote_namespace), remote_namespace)) {
            tbuf_printf(names, "%s\t\tremote branch '%s' of .\n", hex_from_content_id(ref_id),
                        argument);
            return;
        }
    } else {
        free(full);
    }

    // A branch followed by '^'s or by '~' and digits: the early part of it.
    std::string text = argument;
    // cut becomes the length of the branch name. For "topic^^" it stops at 5 and early is true.
    size_t cut = text.size();
    bool early = false;
    while (cut > 0 && text[cut - 1] == '^')
        cut--;
    if (cut < text.size()) {
        early = true;
    } else {
        size_t digits = cut;
        while (digits > 0 && text[digits - 1] >= '0' && text[digits - 1] <= '9')
            digits--;
        // For "topic~3" digits is 6 and cut becomes 5. A bare "topic~" has no digits and counts as
        // early at once.
        if (digits > 0 && text[digits - 1] == '~') {
            cut = digits - 1;
            early = digits == text.size();
            // A digit other than zero makes it an early part, so "topic~3" is marked and
            // "topic~0", which is the branch tip itself, is not.
            for (size_t i = digits; i < text.size(); i++)
                early = early || text[i] != '0';
        }
    }
    if (cut < text.size() && cut > 0) {
        std::string branch_ref = std::string(branch_namespace) + text.substr(0, cut);
        content_id branch_id;
        // The text before the suffix must be an existing branch. For "topic~3^" it is "topic~3",
        // which is none, so the plain commit line at the end is used.
        if (!ref_read_id(branch_ref.c_str(), &branch_id)) {
            tbuf_printf(names, "%s\t\tbranch '%s'%s of .\n", hex.c_str(),
                        text.substr(0, cut).c_str(), early ? " (early part)" : "");
            return;
        }
    }

    if (!strcmp(argument, fetch_result_name)) {
        text_buf line;
        tbuf_scope release_line(line);
        FILE *stream = win_open_stream(path_in_repo("%s", fetch_result_name), "r");
        // A file that cannot be opened or is empty is no error; the argument then gets the plain
        // commit line below.
        if (stream) {
            int got = tbuf_read_line(&line, stream, '\n');
            fclose(stream);
            if (got != EOF) {
                std::string first(line.data, line.length);
                size_t marker = first.find("not-for-merge");
                if (marker != std::string::npos)
                    first.erase(marker + 1, 13);
                tbuf_append_text(names, first.c_str());
                tbuf_append_byte(names, '\n');
                return;
            }
        }
    }
    tbuf_printf(names, "%s\t\tcommit '%s' of .\n", hex.c_str(), argument);
}

// Never returns null: an unknown name, an object that leads to no commit and a commit that cannot
// be loaded all end the program here.
commit_rec *peel_argument(const char *argument)
{
    content_id id;
    commit_rec *commit = nullptr;
    if (!revname_to_id(argument, &id))
        commit = commit_from_id_peeled(id, 1);
    if (!commit || commit_load(commit))
        fatal_exit("%s - not something we can merge", argument);
    return commit;
}

// Installed by merge_command as the filter for strategy commands; a word counts only if it equals
// a name in the command table in full.
int is_own_command(const char *word)
{
    for (size_t i = 0; i < command_table_size; i++)
        if (!strcmp(command_table[i].name, word))
            return 1;
    return 0;
}

// Does not follow links, so a link whose target is missing still counts as present. Any failure of
// the call counts as absent.
bool repo_file_exists(const char *name)
{
    file_status st;
    return !win_stat_nofollow(path_in_repo("%s", name), &st);
}

// Leaves what a later commit needs: one id per line for the remotes, the message with a final
// newline, and the mode. The heads file also keeps another merge from starting in the meantime.
void write_merge_state(const text_buf *message)
{
    std::string heads;
    for (commit_chain *remote = remote_heads; remote; remote = remote->next)
        heads += std::string(hex_from_content_id(remote->item->object.id)) + "\n";
    write_state_file(merge_heads_file, heads.data(), heads.size());
    std::string text(message->data, message->length);
    text += "\n";
    write_state_file(merge_message_file, text.data(), text.size());
    // The mode file is written even when its text is empty, so that a word left by an earlier
    // merge does not remain in it.
    const char *mode = allow_fast_forward ? "" : merge_keep_all_word;
    write_state_file(merge_mode_file, mode, strlen(mode));
}

// Leaves a merge that needs the user, its state written: the unmerged
// paths go into the message, recorded resolutions are replayed. 1.
int stop_for_resolving()
{
    if (idx_has_unmerged(the_index)) {
        // Opened for appending because write_merge_state has already put the message there. After
        // --squash it has not run, and the open creates the file if there is none.
        FILE *stream = win_open_stream(path_in_repo("%s", merge_message_file), "a");
        if (!stream)
            fatal_exit("Could not open '%s' for writing", merge_message_file);
        out_fprintf(stream, "\nConflicts:\n");
        const char *last = nullptr;
        for (uint32_t i = 0; i < the_index->count; i++) {
            const staged_entry *entry = the_index->entries[i];
            // The stages of one path follow each other in the index, so comparing with the last
            // path printed is enough to list it once.
            if (!idx_entry_stage(entry) || (last && !strcmp(last, entry->path)))
                continue;
            out_fprintf(stream, "\t%s\n", entry->path);
            last = entry->path;
        }
        if (fclose(stream))
            fatal_exit("Could not write to '%s'", merge_message_file);
    }
    resolve_after_merge(rerere_flags);
    out_printf("Automatic merge failed; fix conflicts and then commit the result.\n");
    return 1;
}

} // namespace

// Returns 0 when the merge is done, was not needed or stopped cleanly before the commit, 1 when
// the user has to resolve something or the fast-forward checkout failed, and 2 when no strategy
// could handle the merge.
int merge_command(int argc, const char **argv, const char *prefix)
{
    if (idx_load(the_index) < 0)
        fatal_exit("index file corrupt");
    bool unmerged = idx_has_unmerged(the_index);
    undo_forget_all(the_index);

    const char *head_ref = ref_resolve_chain("HEAD", &head_id, 0, nullptr);
    // A HEAD that resolves but leads to no commit is treated like one that does not exist yet.
    head_unborn = !head_ref || !commit_from_id_peeled(head_id, 1);
    if (head_unborn)
        head_id = content_id{};
    // Must come before the configuration is read, because merge_config builds the mergeoptions key
    // from this name.
    if (head_ref && !strncmp(head_ref, branch_namespace, strlen(branch_namespace)))
        branch_name = head_ref + strlen(branch_namespace);

    // Set before the configuration is read, since the branch's mergeoptions may hold -s, which
    // looks up its strategy at once.
    merge_strategy_set_command_filter(is_own_command);
    shortlog = merge_msg_shortlog;
    cfg_read_all(merge_config, nullptr);
    // After the configuration, whose advice keys choose the messages.
    if (unmerged)
        fatal_unmerged_files("merge");
    if (repo_file_exists(merge_heads_file)) {
        if (advice_switches.unmerged_files)
            fatal_exit("You have not concluded your merge (MERGE_HEAD exists).\n"
                       "Please, commit your changes before you can merge.");
        fatal_exit("You have not concluded your merge (MERGE_HEAD exists).");
    }
    // Parsed after the configuration so that the command line wins. What remains in argv are the
    // commits to merge, or the old form with its message in front.
    argc = opt_parse_args(argc, argv, prefix, option_table(), usage_lines, 0);
    if (!argc)
        opt_usage_exit(usage_lines, option_table());
    if (verbosity < 0)
        show_diffstat = 0;
    if (squash) {
        if (!allow_fast_forward)
            fatal_exit("You cannot combine --squash with --no-ff.");
        // Without a commit step the in-index merge is passed over, and a clean strategy result
        // goes to merge_finish without a new head.
        option_commit = 0;
    }
    if (!allow_fast_forward && fast_forward_only)
        fatal_exit("You cannot combine --no-ff with --ff-only.");

    // The old form: <message> HEAD <remote>...
    const char *head_argument = "HEAD";
    bool old_style = false;
    if (!have_message && argc > 2) {
        content_id second;
        if (!revname_to_id(argv[1], &second)) {
            commit_rec *commit = commit_from_id_peeled(second, 1);
            if (!commit)
                fatal_exit("'%s' is not a commit", argv[1]);
            // The old form is recognised by its second argument being the current head. "note HEAD
            // topic" gives the message "note" and leaves "topic" as the one remote; if the ids
            // differ, all the arguments are taken as remotes.
            if (!head_unborn && !memcmp(commit->object.id.hash, head_id.hash, content_id_size)) {
                tbuf_append_text(&merge_message, argv[0]);
                have_message = 1;
                head_argument = argv[1];
                argv += 2;
                argc -= 2;
                old_style = true;
            }
        }
    }

    // With no commit to merge into, the head simply takes over the one commit given, so options
    // that ask for another kind of result are refused first.
    if (head_unborn) {
        if (old_style)
            opt_usage_exit(usage_lines, option_table());
        if (argc != 1)
            fatal_exit("Can merge only exactly one commit into empty head");
        if (squash)
            fatal_exit("Squash commit into empty head not supported yet");
        if (!allow_fast_forward)
            fatal_exit("Non-fast-forward commit does not make sense into an empty head");
        commit_rec *commit = peel_argument(argv[0]);
        ref_update_or_report("initial pull", "HEAD", commit->object.id, nullptr, 0,
                             ref_policy_fatal);
        merge_reset_hard(commit->object.id, 0);
        return 0;
    }

    // The old form brings its message along and uses it unchanged. Otherwise each argument becomes
    // a description line, from which the message is composed or to which only the subjects are
    // added.
    if (!old_style) {
        text_buf names;
        tbuf_scope release_names(names);
        for (int i = 0; i < argc; i++)
            describe_argument(argv[i], &names);
        if (have_message) {
            if (shortlog)
                merge_msg_append_subjects(names.data, names.length, &merge_message);
        } else {
            merge_msg_compose(shortlog, names.data, names.length, &merge_message);
        }
        // The final newline is taken off because the places that store the message add one
        // themselves. A message from -m without a shortlog is left as given.
        if ((!have_message || shortlog) && merge_message.length &&
            merge_message.data[merge_message.length - 1] == '\n')
            tbuf_set_length(&merge_message, merge_message.length - 1);
    }

    // A value set by the caller is kept. Otherwise "merge topic" is stored, which merge_finish
    // puts at the start of the log line.
    if (!win_env_get(reflog_action_variable)) {
        std::string action = "merge";
        for (int i = 0; i < argc; i++)
            action += std::string(" ") + argv[i];
        env_set_var(reflog_action_variable, action.c_str(), 0);
    }

    // Each push goes to the end through tail, so the chain keeps the order of the arguments, and
    // with it the order of the parents.
    commit_chain **tail = &remote_heads;
    for (int i = 0; i < argc; i++) {
        commit_rec *commit = peel_argument(argv[i]);
        commit->extra = const_cast<char *>(argv[i]);
        tail = &commit_chain_push(commit, tail)->next;
        // Gives child processes a way to find the name the user typed from a commit's id.
        std::string variable = std::string(merge_head_name_prefix) +
                               hex_from_content_id(commit->object.id);
        env_set_var(variable.c_str(), argv[i], 1);
    }

    // Defaults apply only if neither the command line nor the branch's mergeoptions named a
    // strategy. The list or attribute depends on there being one remote or several.
    if (strategies.empty()) {
        if (remote_heads->next)
            add_strategies(pull_octopus, merge_strategy_default_many);
        else
            add_strategies(pull_twohead, merge_strategy_default_one);
    }
    // One strategy with such an attribute switches the shortcut off for the whole run, even when
    // others are listed beside it.
    for (const merge_strategy *strategy : strategies) {
        if (strategy->attributes & merge_strategy_no_fast_forward)
            allow_fast_forward = 0;
        if (strategy->attributes & merge_strategy_no_trivial)
            allow_trivial = 0;
    }

    commit_rec *head = commit_from_id_or_error(head_id);
    static commit_chain *bases;
    if (remote_heads->next) {
        std::vector<commit_rec *> others;
        for (commit_chain *remote = remote_heads; remote; remote = remote->next)
            others.push_back(remote->item);
        bases = commit_common_ancestors_many(head, static_cast<int>(others.size()), others.data(), 1);
    } else {
        bases = commit_common_ancestors_two(head, remote_heads->item, 1);
    }

    // Written before the shortcuts are examined, so ORIG_HEAD holds the current head even if there
    // turns out to be nothing to merge.
    ref_update_or_report("updating ORIG_HEAD", "ORIG_HEAD", head_id, nullptr, ref_no_deref,
                         ref_policy_fatal);

    commit_rec *remote = remote_heads->item;
    bool one_remote = !remote_heads->next;
    bool one_base = bases && !bases->next;
    // Without a common ancestor the shortcuts are passed over and the strategies receive an empty
    // chain of bases.
    if (bases) {
        // If the only base is the remote itself, the head already contains it.
        if (one_remote && one_base && bases->item == remote) {
            finish_up_to_date("Already up to date.");
            return 0;
        }
        // If the only base is the head, the remote descends from it and the head can move forward
        // without a new commit.
        if (allow_fast_forward && one_remote && one_base && bases->item == head) {
            if (verbosity >= 0)
                out_printf("Updating %s..%s\n", abbrev(head_id), abbrev(remote->object.id));
            std::string message = "Fast-forward";
            if (have_message)
                message += " (no commit created; -m option ignored)";
            // The checkout comes before the ref update: when it fails, HEAD has not moved and this
            // returns 1.
            if (merge_fast_forward_checkout(head_id, remote->object.id))
                return 1;
            content_id target = remote->object.id;
            merge_finish(&target, message.c_str());
            drop_state_files();
            return 0;
        }
        if (one_remote && one_base && option_commit) {
            idx_refresh_all(the_index, idx_refresh_all_quiet, nullptr, nullptr, nullptr);
            if (allow_trivial) {
                // This check stops the in-index merge before it makes a commit; when trivial
                // merges are off, the same check further down applies.
                if (fast_forward_only)
                    fatal_exit("Not possible to fast-forward, aborting.");
                // The result is not used. The call is made for its strict check of the committer,
                // before any merging starts.
                ident_committer_line(ident_flag_strict);
                out_printf("Trying really trivial in-index merge...\n");
                static lock_record lock;
                int fd = lock_take_index(&lock, 1);
                // The order base, head, remote is what merge_fn works on; head_index below counts
                // from one, so 2 means the head.
                tree_rec *trees[3] = {bases->item->tree, head->tree, remote->tree};
                tree_reader readers[3];
                for (int i = 0; i < 3; i++) {
                    if (tree_load(trees[i]))
                        fatal_exit("could not read tree %s",
                                   hex_from_content_id(trees[i]->object.id));
                    treerd_init(&readers[i], trees[i]->buffer, trees[i]->size);
                }
                unpack_settings settings;
                unpack_settings_init(&settings);
                settings.src_index = the_index;
                settings.dst_index = the_index;
                settings.head_index = 2;
                settings.merge = 1;
                settings.update = 1;
                settings.verbose_update = 1;
                settings.trivial_merges_only = 1;
                // A refusal only means that the strategies below take over,
                // and they report whatever stands in the way.
                settings.gently = 1;
                settings.merge_fn = unpack_merge_three_way;
                // The cached tree describes the index before the merge and would no longer fit the
                // entries once they change.
                ctree_release(&the_index->cache_tree);
                int result = unpack_into_index(3, readers, &settings);
                unpack_settings_release(&settings);
                if (result == unpack_files_unwritten) {
                    // Files that could not be written (reported): the
                    // merged index stays, and the merge waits for the user.
                    if (idx_write_fd(the_index, fd) || lock_commit_index(&lock))
                        fatal_exit("unable to write new index file");
                    write_merge_state(&merge_message);
                    return stop_for_resolving();
                }
                if (result == 0) {
                    content_id tree_id;
                    if (merge_write_index_tree(&tree_id) || idx_write_fd(the_index, fd) ||
                        lock_commit_index(&lock))
                        fatal_exit("unable to write new index file");
                    out_printf("Wonderful.\n");
                    commit_chain *parents = nullptr;
                    commit_chain **link = &parents;
                    // The head goes in first and the remote second, which makes the old head the
                    // first parent.
                    link = &commit_chain_push(head, link)->next;
                    commit_chain_push(remote, link);
                    std::string text(merge_message.data, merge_message.length);
                    text += "\n";
                    content_id new_id;
                    if (commit_create_object(text.c_str(), tree_id, parents, &new_id, nullptr))
                        fatal_exit("failed to write commit object");
                    merge_finish(&new_id, "In-index merge");
                    drop_state_files();
                    return 0;
                }
                // The strategies take this lock again, so it has to be given up first. The attempt
                // may have altered the loaded index, which is why it is dropped and read back from
                // the unchanged file.
                lock_rollback(&lock);
                idx_discard(the_index);
                if (idx_load(the_index) < 0)
                    fatal_exit("index file corrupt");
                out_printf("Nope.\n");
            }
        } else if (!one_remote) {
            bool all_contained = true;
            for (commit_chain *other = remote_heads; other && all_contained; other = other->next) {
                commit_chain *common = commit_common_ancestors_two(head, other->item, 1);
                // A remote is contained in the head if their common ancestor is the remote itself.
                // The loop stops at the first one that is not.
                all_contained = common && common->item == other->item;
                commit_chain_release(common);
            }
            if (all_contained) {
                finish_up_to_date("Already up to date. Yeeah!");
                return 0;
            }
        }
    }

    // Reached when no shortcut has ended the run, so only a real merge is left.
    if (fast_forward_only)
        fatal_exit("Not possible to fast-forward, aborting.");
    ident_committer_line(ident_flag_strict);

    // Only a run with several strategies has to rewind between them, so a single one starts
    // without recording the local changes.
    if (strategies.size() > 1)
        save_state();

    const merge_strategy *best = nullptr;
    // Below any real count, so the first strategy that leaves a result always becomes the best so
    // far.
    int best_count = -1;
    const merge_strategy *last_tried = nullptr;
    int result = 2;
    for (size_t i = 0; i < strategies.size(); i++) {
        const merge_strategy *strategy = strategies[i];
        last_tried = strategy;
        if (strategies.size() > 1)
            out_printf("Trying merge strategy %s...\n", strategy->name);
        result = try_strategy(strategy, bases, head_argument);
        if (option_commit && result == 0) {
            content_id tree_id;
            static lock_record lock;
            int fd = lock_take_index(&lock, 1);
            if (merge_write_index_tree(&tree_id))
                fatal_exit("could not write the merged tree");
            // The index is stored only if it changed; the rollback that follows is what frees the
            // lock when it did not.
            if (the_index->changed && (idx_write_fd(the_index, fd) || lock_commit_index(&lock)))
                fatal_exit("unable to write new index file");
            lock_rollback(&lock);
            commit_chain *parents = nullptr;
            commit_chain **link = &parents;
            link = &commit_chain_push(head, link)->next;
            for (commit_chain *other = remote_heads; other; other = other->next)
                link = &commit_chain_push(other->item, link)->next;
            // Leaves out parents that another parent already reaches: if one merged branch
            // contains another, only the larger one is recorded. When fast-forwards are ruled out,
            // all are kept.
            if (allow_fast_forward) {
                commit_chain *reduced = commit_drop_reachable_heads(parents);
                commit_chain_release(parents);
                parents = reduced;
            }
            std::string text(merge_message.data, merge_message.length);
            text += "\n";
            content_id new_id;
            if (commit_create_object(text.c_str(), tree_id, parents, &new_id, nullptr))
                fatal_exit("failed to write commit object");
            std::string line = std::string("Merge made by the '") + strategy->name + "' strategy.";
            merge_finish(&new_id, line.c_str());
            drop_state_files();
            return 0;
        }
        // The strategy could not do the merge or the index could not be written, so there is no
        // result to compare.
        if (result == 2 || result < 0)
            continue;
        int count = count_problems();
        // On a tie the later strategy wins: counts of 3, 2 and 2 choose the third. If that is the
        // last one tried, its result is already in the tree.
        if (best_count <= 0 || count <= best_count) {
            best = strategy;
            best_count = count;
        }
        // A clean result gets this far only when no commit is wanted, and no other strategy could
        // improve on it.
        if (result == 0)
            break;
        // The tree is not rewound after the last strategy, because its result may be the one that
        // is kept.
        if (i + 1 < strategies.size()) {
            out_printf("Rewinding the tree to pristine...\n");
            restore_state();
        }
    }

    // Every strategy returned 2 or a negative value, so the state from before the attempts is put
    // back where one was saved.
    if (!best) {
        restore_state();
        if (strategies.size() == 1)
            con_print_stream(stderr, "Merge with strategy %s failed.\n", strategies[0]->name);
        else
            con_print_stream(stderr, "No merge strategy handled the merge.\n");
        return 2;
    }
    // The tree holds the result of the last strategy tried, so the best one has to be run again;
    // result is then the outcome of that run.
    if (best != last_tried) {
        out_printf("Rewinding the tree to pristine...\n");
        restore_state();
        out_printf("Using the %s to prepare resolving by hand.\n", best->name);
        result = try_strategy(best, bases, head_argument);
    }

    // A squash leaves HEAD alone and records no remote heads, so the commit made later has no link
    // to them. Otherwise the state files let the user conclude the merge.
    if (squash)
        merge_finish(nullptr, nullptr);
    else
        write_merge_state(&merge_message);

    // A clean result comes here when --no-commit or --squash kept the loop from committing it.
    if (result == 0) {
        con_print_stream(stderr, "Automatic merge went well; stopped before committing as requested\n");
        return 0;
    }

    return stop_for_resolving();
}
