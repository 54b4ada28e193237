// Reverting and re-applying commits.
#include "diff/commands/merge_pick.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/advice.h"
#include "base/config/config.h"
#include "base/env/env_var.h"
#include "base/files/io.h"
#include "base/files/lock_file.h"
#include "base/locations/path_buffers.h"
#include "base/options/options.h"
#include "base/process/run_command.h"
#include "base/report/report.h"
#include "base/config/settings.h"
#include "base/text/hex.h"
#include "base/text/utf8.h"
#include "diff/index_diff/index_diff.h"
#include "diff/merge/merge_recursive.h"
#include "diff/merge_run/merge_run.h"
#include "diff/resolve/resolve.h"
#include "history/walk/walk.h"
#include "index/file/index_lock.h"
#include "index/file/staging_index.h"
#include "objects/commit/commit.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"
#include "refs/update/ref_update.h"

namespace {

// Applies commits to the current head by three-way tree merges, with base and merged side swapped
// between reverting and re-applying. merge_pick_run fills the shared opts, gathers the whole
// commit list and hands the commits one by one to pick_commit, which checks the index, merges,
// writes the message file and starts a commit child command. The index in memory is shared state
// that the child cannot update, so it is dropped and read again between picks. The first non-zero
// result ends the run and leaves the later commits unpicked.
const char reflog_action_variable[] = "VOK_REFLOG_ACTION";
const char help_variable[] = "VOK_CHERRY_PICK_HELP";
const char parent_prefix[] = "parent of ";
const char empty_tree_label[] = "empty tree";

staging_index *const the_index = &default_staging_index;

// The option table stores straight into these fields, so they are plain ints and pointers.
// mainline counts parents from 1, and 0 means that no parent was named.
struct pick_settings {
    int action = merge_pick_revert;
    int no_commit = 0;
    int edit = 0;
    int signoff = 0;
    int record_origin = 0;
    int allow_fast_forward = 0;
    int mainline = 0;
    int ignored = 0;
    int rerere_flags = 0;
    const char *strategy = nullptr;
};

// Reset and filled by merge_pick_run before the first pick; action_word and pick_commit read it
// without having it passed in.
pick_settings opts;

const char *action_word()
{
    return opts.action == merge_pick_revert ? "revert" : "cherry-pick";
}

void advise(const char *format, const char *argument = nullptr)
{
    con_print_stream(stderr, "hint: ");
    con_print_stream(stderr, format, argument);
    con_print_stream(stderr, "\n");
}

// Compares up to the shorter end, then requires both names to be finished, so "utf" does not match
// "utf-8". The casts keep bytes above 127 from reaching tolower as negative values.
bool same_name_ignoring_case(const std::string &a, const char *b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; i++)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
    return i == a.size() && !b[i];
}

// The subject is the first line after the blank line that ends the commit header: "tree x\n\nFix
// y\nmore" gives "Fix y". A text without a blank line gives an empty subject.
std::string subject_of(const char *text)
{
    const char *body = strstr(text, "\n\n");
    if (!body)
        return "";
    body += 2;
    const char *end = strchr(body, '\n');
    return end ? std::string(body, static_cast<size_t>(end - body)) : std::string(body);
}

// A null commit stands for the missing parent of a root commit. It yields the empty tree, so
// re-applying a root commit merges its whole content as additions.
tree_rec *commit_tree(commit_rec *commit)
{
    if (!commit)
        return merge_empty_tree_make();
    if (commit_load(commit))
        fatal_exit("cannot read commit %s", hex_from_content_id(commit->object.id));
    return commit->tree;
}

// The author of a commit into the environment of the commit that repeats it.
void take_author(const commit_rec *commit, const char *text)
{
    // The header is cut just after its last newline, so a message line that begins with "author "
    // cannot be mistaken for the header field.
    std::string header = text;
    size_t header_end = header.find("\n\n");
    if (header_end != std::string::npos)
        header.erase(header_end + 1);
    const char *line = nullptr;
    // The field may open the text or follow a newline, hence the skips of 7 and 8 characters. The
    // header is a prefix of the text, so a position found in one holds in the other.
    size_t at = header.compare(0, 7, "author ") ? header.find("\nauthor ") : std::string::npos;
    if (!header.compare(0, 7, "author "))
        line = text + 7;
    else if (at != std::string::npos)
        line = text + at + 8;
    std::string hex = hex_from_content_id(commit->object.id);
    if (!line)
        fatal_exit("Could not extract author information from %s", hex.c_str());
    const char *end = strchr(line, '\n');
    std::string ident = end ? std::string(line, static_cast<size_t>(end - line)) : line;
    // For "N <E> 100 +0000" the brackets are at 2 and 4, which gives the name "N" after trimming,
    // the email "E" and the date "100 +0000".
    size_t open = ident.find('<');
    size_t close = open == std::string::npos ? open : ident.find('>', open);
    if (open == std::string::npos || close == std::string::npos)
        fatal_exit("Could not extract author information from %s", hex.c_str());
    std::string name = ident.substr(0, open);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.pop_back();
    std::string email = ident.substr(open + 1, close - open - 1);
    size_t date = ident.find_first_not_of(" \t", close + 1);
    // The last argument asks for overwriting, so in a run of several picks each commit replaces
    // the author set for the one before.
    env_set_var("VOK_AUTHOR_NAME", name.c_str(), 1);
    env_set_var("VOK_AUTHOR_EMAIL", email.c_str(), 1);
    env_set_var("VOK_AUTHOR_DATE", date == std::string::npos ? "" : ident.c_str() + date, 1);
}

// Returns 0 when the commit is applied, or the non-zero result of the merge, the ref update or the
// commit command. Failures that leave nothing to continue with end the process instead. The order
// matters: index checks come first, then the choice of parent, then the fast-forward shortcut,
// then the message and the merge.
int pick_commit(commit_rec *commit)
{
    content_id head_id{};
    tree_rec *head_tree = nullptr;
    std::string hex = hex_from_content_id(commit->object.id);

    // Without committing, earlier picks exist only in the index, so a tree written from the index
    // takes the place of the head, and head_id then names a tree rather than a commit. In the
    // other case the index must match HEAD, or staged changes would slip into the new commit.
    if (opts.no_commit) {
        if (merge_write_index_tree(&head_id))
            fatal_exit("Your index file is unmerged.");
        head_tree = tree_find_or_make(head_id);
    } else {
        if (revname_to_id("HEAD", &head_id))
            fatal_exit("You do not have a valid HEAD");
        if (idiff_index_changed_since("HEAD", 0)) {
            // Unmerged entries also make the index differ from HEAD, so they are tested first to
            // give the more exact message.
            if (idx_has_unmerged(the_index))
                fatal_unmerged_files(action_word());
            if (advice_switches.worktree_change)
                fatal_exit("Your local changes would be overwritten by %s.\n"
                           "Please, commit your changes or stash them to proceed.",
                           action_word());
            fatal_exit("Your local changes would be overwritten by %s.", action_word());
        }
        commit_rec *head = commit_from_id_or_error(head_id);
        head_tree = commit_tree(head);
    }
    // The copy used for the checks is dropped. The fast-forward and the recursive merge each read
    // the index afresh, the latter after taking its lock.
    idx_discard(the_index);

    if (commit_load(commit))
        fatal_exit("cannot read commit %s", hex.c_str());
    commit_rec *parent = nullptr;
    // A merge has several parents and so no single change to repeat. With -m 2 the loop steps
    // once, from the first parent to the second; running off the end of the chain means that the
    // number is too large.
    if (commit->parents && commit->parents->next) {
        if (!opts.mainline)
            fatal_exit("Commit %s is a merge but no -m option was given.", hex.c_str());
        int number = 1;
        commit_chain *chain = commit->parents;
        for (; chain && number < opts.mainline; chain = chain->next)
            number++;
        if (!chain)
            fatal_exit("Commit %s does not have parent %d", hex.c_str(), opts.mainline);
        parent = chain->item;
    } else if (opts.mainline > 0) {
        fatal_exit("Mainline was specified but commit %s is not a merge.", hex.c_str());
    } else if (commit->parents) {
        parent = commit->parents->item;
    }
    // A revert merges towards the parent, so without one there is no state to go back to. The
    // revert code below relies on this check and uses the parent without testing it.
    if (!parent && opts.action == merge_pick_revert)
        fatal_exit("Cannot revert a root commit");

    // When the commit's parent already is the head, the commit itself can become the new head,
    // with no merge and no new commit. head_id is a commit id here, because merge_pick_run refuses
    // --ff together with --no-commit.
    if (opts.action == merge_pick_reapply && opts.allow_fast_forward && parent &&
        !memcmp(parent->object.id.hash, head_id.hash, content_id_size)) {
        if (idx_load(the_index) < 0)
            fatal_exit("index file corrupt");
        if (merge_fast_forward_checkout(head_id, commit->object.id))
            exit(1);
        ref_guard *guard = ref_guard_take_checked("HEAD", &head_id, 0);
        if (!guard)
            fatal_exit("cannot lock HEAD ref");
        return ref_guard_write(guard, commit->object.id, action_word()) ? 1 : 0;
    }

    if (parent && commit_load(parent))
        fatal_exit("%s: cannot parse parent commit %s", action_word(),
                   hex_from_content_id(parent->object.id));
    if (!commit->text)
        fatal_exit("Cannot get commit message for %s", hex.c_str());
    // The message in the configured encoding; as it stands when it cannot
    // be converted.
    std::string header(commit->text, strstr(commit->text, "\n\n")
                                         ? strstr(commit->text, "\n\n") - commit->text + 1
                                         : strlen(commit->text));
    std::string encoding = "UTF-8";
    size_t encoding_at = header.find("\nencoding ");
    if (encoding_at != std::string::npos) {
        // The match starts at the newline and "\nencoding " is 10 characters long, so this is the
        // start of the value. The header copy keeps its last newline, which ends the value even
        // when it is the last field.
        size_t start = encoding_at + 10;
        encoding = header.substr(start, header.find('\n', start) - start);
    }
    const char *wanted = commit_encoding_cfg ? commit_encoding_cfg : "UTF-8";
    char *converted = nullptr;
    // Conversion is skipped when the names are equal but for case, or when both are spellings of
    // UTF-8.
    if (!same_name_ignoring_case(encoding, wanted) &&
        !(utf8_encoding_is_utf8(encoding.c_str()) && utf8_encoding_is_utf8(wanted)))
        converted = utf8_convert_charset(commit->text, wanted, encoding.c_str());
    // text may point into converted, so converted is freed only on the ways out, after the last
    // use of the text.
    const char *text = converted ? converted : commit->text;

    std::string subject = subject_of(text);
    // These strings look like "1234567... Fix y" and "parent of 1234567... Fix y". The merge
    // labels point into them, so they must live until the merge is done.
    std::string description = std::string(revname_shortest_abbrev(commit->object.id, 7)) + "... " + subject;
    std::string parent_description = parent_prefix + description;

    text_buf message;
    commit_rec *base;
    commit_rec *next;
    const char *base_label;
    const char *next_label;
    if (opts.action == merge_pick_revert) {
        // With the commit as base and its parent as the merged side, the change that gets applied
        // is the step from commit to parent, which undoes the commit.
        base = commit;
        next = parent;
        base_label = description.c_str();
        next_label = parent_description.c_str();
        tbuf_printf(&message, "Revert \"%s\"\n\nThis reverts commit %s", subject.c_str(), hex.c_str());
        // commit->parents cannot be null here, since a revert without a parent has already exited.
        // A second parent means a merge, so the message also names the parent it goes back to.
        if (commit->parents->next)
            tbuf_printf(&message, ", reversing\nchanges made to %s",
                        hex_from_content_id(parent->object.id));
        tbuf_append_text(&message, ".\n");
    } else {
        base = parent;
        next = commit;
        base_label = parent_description.c_str();
        next_label = description.c_str();
        // Only re-applying carries the author over; a revert leaves the author variables alone.
        take_author(commit, text);
        // A commit text without a blank line has no message, so its id is used in place of one.
        const char *body = strstr(text, "\n\n");
        if (body)
            tbuf_append_text(&message, body + 2);
        else
            tbuf_printf(&message, "%s\n", hex.c_str());
        if (opts.record_origin)
            tbuf_printf(&message, "(cherry picked from commit %s)\n", hex.c_str());
    }

    const char *message_path = path_in_repo_dup("%s", merge_message_file);
    int result;
    // Only re-applying can run another strategy; a revert takes the recursive merge below whatever
    // --strategy says.
    if (opts.action == merge_pick_reapply && opts.strategy && strcmp(opts.strategy, "recursive")) {
        // Writing the file also frees the message, so this branch must not use it again.
        merge_write_message_file(&message, message_path);
        const merge_strategy *strategy = merge_strategy_find(opts.strategy);
        commit_chain *bases = nullptr;
        // A root commit has no base, so the strategy gets an empty list of bases.
        if (base)
            commit_chain_push(base, &bases);
        commit_chain *remotes = nullptr;
        commit_chain_push(next, &remotes);
        result = merge_run_strategy_command(strategy, nullptr, bases, hex_from_content_id(head_id),
                                            remotes);
        commit_chain_release(bases);
        commit_chain_release(remotes);
    } else {
        static lock_record lock;
        // The lock is taken before the index is read, so another command that respects it cannot
        // change the file between this read and the write below.
        int fd = lock_take_index(&lock, 1);
        if (idx_load(the_index) < 0)
            fatal_exit("index file corrupt");
        merge_settings settings;
        merge_settings_init(&settings);
        // The label for a missing side matches the empty tree that commit_tree returns for it.
        settings.ancestor_label = base ? base_label : empty_tree_label;
        settings.branch1 = "HEAD";
        settings.branch2 = next ? next_label : empty_tree_label;
        tree_rec *result_tree = nullptr;
        int clean = merge_tree_triple(&settings, head_tree, commit_tree(next), commit_tree(base),
                                      &result_tree);
        // The index is written only when the merge changed it. The rollback below lets go of the
        // lock when there was nothing to write.
        if (the_index->changed && (idx_write_fd(the_index, fd) || lock_commit_index(&lock)))
            fatal_exit("%s: Unable to write new index file", action_word());
        lock_rollback(&lock);
        merge_settings_release(&settings);

        // The conflicted paths are added before the message is written, so they reach the file.
        // Entries with stage 0 are merged and left out, and comparing with the last path names a
        // file once though it may have stages 1, 2 and 3 side by side.
        if (clean <= 0 && idx_has_unmerged(the_index)) {
            tbuf_append_text(&message, "\nConflicts:\n");
            const char *last = nullptr;
            for (uint32_t i = 0; i < the_index->count; i++) {
                const staged_entry *entry = the_index->entries[i];
                if (!idx_entry_stage(entry) || (last && !strcmp(last, entry->path)))
                    continue;
                tbuf_printf(&message, "\t%s\n", entry->path);
                last = entry->path;
            }
        }
        merge_write_message_file(&message, message_path);
        // Both a conflict and a failed merge, zero and negative, become 1.
        result = clean > 0 ? 0 : 1;
    }

    // The message file has been written by now and stays for the commit that the user makes after
    // resolving.
    if (result) {
        report_error("could not %s %s... %s",
                     opts.action == merge_pick_revert ? "revert" : "apply",
                     revname_shortest_abbrev(commit->object.id, 7), subject.c_str());
        // Whoever starts the command can set this variable to replace the standard advice with
        // their own text.
        if (const char *help = win_env_get(help_variable)) {
            con_print_stream(stderr, "%s\n", help);
        } else {
            advise("after resolving the conflicts, mark the corrected paths");
            advise("with 'vok add <paths>' or 'vok rm <paths>'");
            if (opts.action == merge_pick_reapply)
                advise("and commit the result with 'vok commit -c %s'",
                       revname_shortest_abbrev(commit->object.id, 7));
        }
        resolve_after_merge(opts.rerere_flags);
        free(const_cast<char *>(message_path));
        free(converted);
        return result;
    }

    // The new commit is made by a child process, for example "commit -n -s -F <message file>".
    // With editing asked for, no -F is passed. The child's exit code becomes the result of the
    // pick.
    if (!opts.no_commit) {
        std::vector<const char *> argv = {"commit", "-n"};
        if (opts.signoff)
            argv.push_back("-s");
        if (!opts.edit) {
            argv.push_back("-F");
            argv.push_back(message_path);
        }
        // The argument list is handed over as a bare pointer, so a null has to mark its end.
        argv.push_back(nullptr);
        result = proc_run_argv(argv.data(), run_own_command);
    }
    free(const_cast<char *>(message_path));
    free(converted);
    return result;
}

} // namespace

void merge_write_message_file(text_buf *text, const char *path)
{
    // The record is shared by all calls. Each call commits it before returning, so the next pick
    // can use it again.
    static lock_record lock;
    int fd = lock_take(&lock, path, 1);
    if (fd < 0)
        fatal_exit("Could not open '%s' for writing", path);
    // A short write counts as a failure too, so a cut-off message never replaces the file.
    if (io_write_full(fd, text->data, text->length) != static_cast<long>(text->length))
        fatal_errno_exit("Could not write to %s", path);
    if (lock_commit(&lock))
        fatal_exit("Error wrapping up %s", path);
    tbuf_free_data(text);
}

tree_rec *merge_empty_tree_make()
{
    content_id id;
    // A tree without entries has no content, hence the zero length. It must be registered before
    // tree_load asks for it, since the object store need not hold it.
    odb_register_memory_object("", 0, obj_type_tree, &id);
    tree_rec *tree = tree_find_or_make(id);
    if (!tree || tree_load(tree))
        fatal_exit("cannot make the empty tree");
    return tree;
}

int merge_pick_run(int action, int argc, const char **argv, const char *prefix)
{
    opts = pick_settings{};
    opts.action = action;
    cfg_read_all(cfg_default_handler, nullptr);
    // A value already set by an outer command is kept, so the reflog names that command. Child
    // processes inherit the variable.
    if (!win_env_get(reflog_action_variable))
        env_set_var(reflog_action_variable, action_word(), 0);
    // A revert started from a terminal opens the editor by default. This is set before the options
    // are parsed, so that they have the last word.
    if (action == merge_pick_revert && compat_isatty(0))
        opts.edit = 1;

    const char *const usage_lines[] = {
        action == merge_pick_revert ? "vok revert [options] <commit-ish>"
                                    : "vok cherry-pick [options] <commit-ish>",
        nullptr,
    };
    std::vector<opt_desc> options = {
        opt_entry_bool('n', "no-commit", &opts.no_commit, "don't automatically commit"),
        opt_entry_bool('e', "edit", &opts.edit, "edit the commit message"),
        opt_entry_bool('r', nullptr, &opts.ignored, "no-op (backward compatibility)"),
        opt_entry_bool('s', "signoff", &opts.signoff, "add Signed-off-by:"),
        opt_entry_integer('m', "mainline", &opts.mainline, "n", "parent number"),
        {opt_type_set_int, 0, "rerere-autoupdate", &opts.rerere_flags, nullptr,
         "update the index with reused conflict resolution if possible", opt_flag_no_arg,
         nullptr, 1},
        opt_entry_text(0, "strategy", &opts.strategy, "strategy", "merge strategy"),
    };
    // For a revert these two options are not in the table, so their fields stay 0.
    if (action == merge_pick_reapply) {
        options.push_back(opt_entry_bool('x', nullptr, &opts.record_origin,
                                         "append commit name"));
        options.push_back(opt_entry_bool(0, "ff", &opts.allow_fast_forward,
                                         "allow fast-forward"));
    }
    options.push_back(opt_entry_end());
    // The command word is kept, so fewer than two arguments means that no commit was named.
    // Unknown arguments are kept as well, for the revision parser below.
    argc = opt_parse_args(argc, argv, prefix, options.data(), usage_lines,
                          opt_parse_keep_command | opt_parse_keep_unknown);
    if (argc < 2)
        opt_usage_exit(usage_lines, options.data());

    // A fast-forward reuses the commit as it is, so options that would change its message or hold
    // back the commit contradict it.
    if (opts.allow_fast_forward) {
        if (opts.signoff)
            fatal_exit("cherry-pick --ff cannot be used with --signoff");
        if (opts.no_commit)
            fatal_exit("cherry-pick --ff cannot be used with --no-commit");
        if (opts.record_origin)
            fatal_exit("cherry-pick --ff cannot be used with -x");
        if (opts.edit)
            fatal_exit("cherry-pick --ff cannot be used with --edit");
    }

    // The first pick compares the index with HEAD before anything else and needs it loaded; the
    // end of the loop below does the same for later picks.
    if (idx_load(the_index) < 0)
        fatal_exit("%s: failed to read the index", action_word());

    walk_state walk;
    walk_init(&walk, prefix);
    walk.no_walk = 1;
    // Re-applying goes oldest first, so each commit lands on the changes it was built upon.
    // Reverting keeps the walk's own order.
    if (action == merge_pick_reapply)
        walk.reverse = 1;
    int left = walk_parse_args(argc, argv, &walk, nullptr);
    // Anything left beyond the command word was understood by neither the option table nor the
    // revision parser.
    if (left > 1)
        opt_usage_exit(usage_lines, options.data());
    if (walk_start(&walk))
        fatal_exit("revision walk setup failed");
    // The list is completed before the first pick, because picks move HEAD and add commits while
    // the walk would still be reading history.
    std::vector<commit_rec *> picks;
    while (commit_rec *commit = walk_next(&walk))
        picks.push_back(commit);
    walk_release(&walk);
    if (picks.empty())
        fatal_exit("empty commit set passed");
    for (commit_rec *commit : picks) {
        int result = pick_commit(commit);
        if (result)
            return result;
        // The commit child may have rewritten the index file, so the copy in memory can be out of
        // date.
        idx_discard(the_index);
        if (idx_load(the_index) < 0)
            fatal_exit("%s: failed to read the index", action_word());
    }
    return 0;
}
