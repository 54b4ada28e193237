// The commit command.
#include "index/commands/commit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/advice.h"
#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/env/env_var.h"
#include "base/files/io.h"
#include "base/files/lock_file.h"
#include "base/ident/ident.h"
#include "base/locations/path_buffers.h"
#include "base/locations/repo_locations.h"
#include "base/options/options.h"
#include "base/output/color.h"
#include "base/output/output.h"
#include "base/process/editor.h"
#include "base/process/hooks.h"
#include "base/process/run_command.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/message_tidy.h"
#include "base/text/name_list.h"
#include "base/text/text_buf.h"
#include "base/text/utf8.h"
#include "diff/index_diff/index_diff.h"
#include "diff/resolve/resolve.h"
#include "diff/settings/diff_settings.h"
#include "history/format/pretty.h"
#include "history/format/user_format.h"
#include "history/log_output/log_output.h"
#include "history/notes/notes_commit.h"
#include "history/walk/walk.h"
#include "index/commands/add.h"
#include "index/commands/status_report.h"
#include "index/entry/entry_refresh.h"
#include "index/entry/entry_stage.h"
#include "index/file/cached_tree.h"
#include "index/file/index_lock.h"
#include "index/file/staging_index.h"
#include "index/file/tree_overlay.h"
#include "index/preload/preload.h"
#include "index/unpack/unpack.h"
#include "index/unpack/unpack_rules.h"
#include "index/worktree/dir_scan.h"
#include "index/worktree/leading_path.h"
#include "index/worktree/unmatched_patterns.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"
#include "refs/names/merge_state_names.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"
#include "refs/update/ref_update.h"

namespace {

const char *const commit_usage[] = {"vok commit [<options>] [--] [<path>...]", nullptr};

// Files of the repository directory.
const char message_file_name[] = "COMMIT_EDITMSG";
// The process id is appended, so process 1234 uses "next-index-1234" and two commits running at
// once do not share a name.
const char temporary_index_prefix[] = "next-index-";

const char keep_all_parents_word[] = "no-ff";
const char rewrite_word[] = "amend";
// Used in two places that must agree: the trailer is written with it, and message_is_empty skips
// lines that begin with it.
const char trailer_prefix[] = "Signed-off-by: ";
// The leading newline makes the marker match at the start of a line. The cut in commit_command
// keeps that newline and drops what follows.
const char verbose_marker[] = "\ndiff --vok ";
const char reflog_action_variable[] = "VOK_REFLOG_ACTION";
const char summary_format[] = "format:%h: %s";
const char branch_namespace[] = "refs/heads/";

// Hooks.
const char hook_pre_commit[] = "pre-commit";
const char hook_prepare_message[] = "prepare-commit-msg";
const char hook_message_check[] = "commit-msg";
const char hook_post_commit[] = "post-commit";
const char hook_rewrite[] = "post-rewrite";

// Clean-up modes.
constexpr int cleanup_whitespace = 0;
constexpr int cleanup_verbatim = 1;
constexpr int cleanup_strip = 2;

// Options of the run together with what is derived from them. The one instance has static storage,
// so fields without an initializer start as zero or null, which the code reads as "not given".
// Configuration writes first, then the options, then the steps that prepare the index and the
// message.
struct commit_settings {
    const char *author_override;
    text_buf message;
    int message_given;
    const char *message_file;
    const char *reuse;
    const char *edit_reuse;
    const char *template_file;
    std::string author_name, author_email, author_date;
    const char *date_override;
    // The whole text of the reused commit, headers included, after conversion to the wanted
    // encoding. The message is taken from behind its first blank line and the author from its
    // header.
    std::string reused_text;
    // The commit HEAD named when the options were parsed. It becomes the first parent, or the
    // commit being replaced, and is handed over as the expected old value when HEAD is locked.
    content_id head;
    int initial;
    int in_merge;
    int all, include, only, interactive, signoff, amend, no_verify;
    int edit = -1; // 1 --edit, 0 --no-edit, -1 neither
    int allow_empty, allow_empty_message, dry_run, verbose, quiet, reset_author,
        no_post_rewrite;
    const char *cleanup_word;
    int cleanup;
    const char *untracked_word;
    int short_format, machine, nul, branch_line;
    const char *explanation;
    // How the index is being committed, set by commit_prepare_index. 1: the regular index file,
    // with no lock held any more. 2: the whole index, waiting in its lock file. 3: named paths,
    // with the next regular index in one lock file and the index to commit in another. Roll-back
    // and the final steps both go by this value.
    int style;
    int use_editor = 1;
    int status_in_template = 1;
};

commit_settings settings;
lock_record commit_index_lock;
lock_record commit_partial_lock;
std::string temporary_index;

// Each -m becomes a paragraph of its own: "-m a -m b" gathers "a\n\nb\n\n". The negated form
// throws away what was gathered so far, so a later -m starts afresh.
int opt_message(const opt_desc *, const char *text, int unset)
{
    if (unset) {
        tbuf_clear(&settings.message);
        settings.message_given = 0;
        return 0;
    }
    tbuf_append_text(&settings.message, text);
    tbuf_append_text(&settings.message, "\n\n");
    settings.message_given = 1;
    return 0;
}

// Follows a symbolic link, unlike repo_file_exists. A template that is missing is not an error:
// the message then starts without one.
bool template_exists()
{
    file_status st;
    return win_stat_follow(settings.template_file, &st) == 0;
}

bool repo_file_exists(const char *name)
{
    file_status st;
    return win_stat_nofollow(path_in_repo("%s", name), &st) == 0;
}

// Drops the locks that the current style still holds. Style 1 needs nothing, since
// commit_prepare_index has by then either put the new index in place or released its lock.
void commit_rollback_index()
{
    if (settings.style == 2)
        lock_rollback(&commit_index_lock);
    if (settings.style == 3) {
        lock_rollback(&commit_index_lock);
        lock_rollback(&commit_partial_lock);
    }
}

// A non-zero refresh result is treated as unmerged files and ends the command. A dry run passes
// the flag that accepts unmerged entries, so that it can still show the status.
void commit_refresh_index(int flags)
{
    if (idx_refresh_all(&default_staging_index, flags | idx_refresh_all_short, nullptr, nullptr,
                        nullptr))
        fatal_unmerged_files("commit");
}

// The trees of the index are built before it is written, so that the index
// file keeps them: the later build of the commit's tree, and the next
// commit, then find every unchanged directory done. A failure has been
// reported and ends the commit when its tree is built.
bool cache_trees_failed;
// The trees were built here (each entry's object checked), and the index
// in memory was written to the lock file that is committed.
bool cache_trees_built;
// Set on the --all and --include path alone. There the entries in memory are those just written to
// the lock file, which lets commit_prepare_message avoid reading the file back.
bool index_written_from_memory;

// Has to run after the refresh and before the index is written. A dry run skips it, as it makes no
// commit that would need the trees.
void commit_cache_trees(bool status_only)
{
    staging_index *index = &default_staging_index;
    if (status_only)
        return;
    if (!index->cache_tree)
        index->cache_tree = ctree_node_new();
    // Trees that are already valid return here with cache_trees_built still false, so
    // commit_prepare_message goes through the rebuild and its checks as usual.
    if (ctree_all_valid(index->cache_tree, index->entries, static_cast<int>(index->count)))
        return;
    if (ctree_rebuild(index->cache_tree, index->entries, static_cast<int>(index->count), 0, 0) < 0) {
        cache_trees_failed = true;
    } else {
        // Marks the index as changed even when the refresh found nothing new. Without this the
        // plain commit path would release its lock and the trees just built would not reach the
        // file.
        index->changed = 1;
        cache_trees_built = true;
    }
}

// Turns the index in memory into the content of HEAD, as the base for a commit of named paths.
// Before the first commit there is no tree to read, so the index is emptied instead.
void commit_reset_index_to_head()
{
    staging_index *index = &default_staging_index;
    if (settings.initial) {
        idx_discard(index);
        return;
    }
    tree_rec *tree = tree_peel_from_id(settings.head);
    if (!tree || tree_load(tree))
        fatal_exit("failed to find the tree of HEAD");
    tree_reader reader;
    treerd_init(&reader, tree->buffer, tree->size);
    unpack_settings unpack;
    unpack_settings_init(&unpack);
    // A merge of one tree, with the same index as source and destination. It is limited to the
    // index because the working-tree files hold the very changes that are about to be committed.
    unpack.merge = 1;
    unpack.index_only = 1;
    unpack.head_index = 1;
    unpack.merge_fn = unpack_merge_one_tree;
    unpack.src_index = index;
    unpack.dst_index = index;
    if (unpack_into_index(1, &reader, &unpack) < 0)
        exit(128);
}

// Brings each listed path in the current index to its working-tree state. It is run twice on the
// same list, for the next regular index and for the index to commit, so both get the named
// changes. A file that is gone is removed from the index, which commits its deletion.
void commit_update_paths(const name_list *list)
{
    staging_index *index = &default_staging_index;
    for (uint32_t i = 0; i < list->count; i++) {
        const name_list_item &item = list->items[i];
        // A non-null `extra` marks a path that was a placeholder entry when the list was made;
        // such a path is left as the index has it.
        if (item.extra)
            continue;
        // A path behind a symbolic link in a leading directory counts as
        // removed: its file lies outside the work tree.
        file_status st;
        if (wt_path_crosses_symlink(item.text, strlen(item.text)) ||
            win_stat_nofollow(item.text, &st) < 0) {
            idx_remove_path(index, item.text);
            continue;
        }
        if (idx_stage_worktree_file(index, item.text, st, 0) < 0)
            fatal_exit("updating files failed");
    }
}

// Writes and closes the lock file but does not move it into place. The lock stays held, so the
// caller can still commit it or roll it back.
void write_index_into(lock_record *lock, int fd, const char *what)
{
    if (idx_write_fd(&default_staging_index, fd) || lock_close_fd(lock))
        fatal_exit("unable to write %s", what);
}

// The path patterns of the run (kept for the whole command).
const char **run_patterns;

const char **make_patterns(int argc, const char **argv, const char *prefix)
{
    run_patterns = repo_prefix_arg_list(prefix, argc, argv);
    return run_patterns;
}

// Prepares what is committed: the path of the index file to commit.
std::string commit_prepare_index(int argc, const char **argv, const char *prefix, bool status_only)
{
    staging_index *index = &default_staging_index;
    // A dry run tolerates unmerged entries because it has to show them; a real commit must stop at
    // them.
    int refresh_flags = status_only ? idx_refresh_all_quiet | idx_refresh_all_unmerged_ok
                                    : idx_refresh_all_quiet;
    // Staging comes before the index is loaded, so that its result is what gets read. No lock is
    // taken on this path, and no trees are built on it, which leaves the tree build to
    // commit_prepare_message.
    if (settings.interactive) {
        if (stage_interactive(argc, argv, prefix))
            fatal_exit("interactive staging failed");
        if (preload_load_index(index, nullptr) < 0)
            fatal_exit("index file corrupt");
        settings.style = 1;
        return repo_index_file_path();
    }
    const char **patterns = make_patterns(argc, argv, prefix);
    // The index is read under its lock, so that a staging command that
    // finishes meanwhile is never overwritten by an older copy.
    int fd = lock_take_index(&commit_index_lock, 1);
    if (preload_load_index(index, patterns) < 0)
        fatal_exit("index file corrupt");

    if (settings.all || (settings.include && argc)) {
        // With --all the prefix is replaced by null, so the directory the command was started in
        // does not narrow what is staged. With --include the prefix goes along with the patterns.
        stage_tracked_changes(settings.include ? prefix : nullptr, patterns, 0);
        commit_refresh_index(refresh_flags);
        commit_cache_trees(status_only);
        write_index_into(&commit_index_lock, fd, "new index file");
        index_written_from_memory = true;
        // The regular index file is untouched so far. Hooks, status and tree build work on the
        // lock file's path returned here, and the file is moved into place after HEAD has been
        // updated.
        settings.style = 2;
        return commit_index_lock.name;
    }
    // Without paths the index is committed as it stands. A refreshed or newly treed index is
    // written to its regular place at once, and that stays even if the commit is given up later.
    // If nothing changed, the lock is simply released.
    if (!argc) {
        commit_refresh_index(refresh_flags);
        commit_cache_trees(status_only);
        if (index->changed) {
            if (idx_write_fd(index, fd) || lock_commit_index(&commit_index_lock))
                fatal_exit("unable to write new index file");
        } else {
            lock_rollback(&commit_index_lock);
        }
        settings.style = 1;
        return repo_index_file_path();
    }

    // Only the named paths: a temporary index of the head plus them.
    settings.style = 3;
    // A merge commit has to record the whole merged result, so a selection of paths is refused.
    if (settings.in_merge) {
        lock_rollback(&commit_index_lock);
        fatal_exit("cannot do a partial commit during a merge");
    }
    name_list list;
    list.owns_texts = 1;
    int count = 0;
    for (const char **pattern = patterns; *pattern; pattern++)
        count++;
    std::vector<unsigned char> seen(static_cast<size_t>(count), 0);
    // Adds the paths of HEAD to the index in memory, so that a pattern can also match a file that
    // was already dropped from the index. "vok commit gone.txt" can then commit that deletion. The
    // enlarged index serves the matching alone and is discarded below.
    if (!settings.initial)
        idx_overlay_tree("HEAD", prefix);
    for (uint32_t i = 0; i < index->count; i++) {
        const staged_entry *entry = index->entries[i];
        if (entry->flags & idx_flag_update)
            continue;
        if (!ign_pathlist_best_match(patterns, entry->path, idx_entry_path_length(entry), 0,
                                     seen.data()))
            continue;
        name_list_item *item = nlist_insert_sorted(&list, entry->path);
        // The item points to itself merely to get a non-null mark, which commit_update_paths
        // tests.
        if (entry->flags & idx_flag_placeholder)
            item->extra = item;
    }
    // A pattern that matched nothing ends the command here, before either index has been written.
    if (idx_report_unmatched_patterns(seen.data(), patterns, prefix ? strlen(prefix) : 0)) {
        lock_rollback(&commit_index_lock);
        exit(1);
    }
    // The entries laid over from HEAD must not reach the file, so the index is loaded anew before
    // the named paths are updated.
    idx_discard(index);
    if (idx_load(index) < 0)
        fatal_exit("index file corrupt");

    // First the regular index gets the named paths, then a second index is built from HEAD plus
    // the same paths. If a.txt and b.txt are both staged and a.txt is named, the second index
    // holds the new a.txt with HEAD's b.txt, while the first keeps b.txt staged for a later
    // commit.
    commit_update_paths(&list);
    idx_refresh_all(index, idx_refresh_all_quiet, nullptr, nullptr, nullptr);
    write_index_into(&commit_index_lock, fd, "new index file");

    temporary_index = path_in_repo("%s%d", temporary_index_prefix, compat_process_id());
    int partial_fd = lock_take(&commit_partial_lock, temporary_index.c_str(), lock_die_on_error);
    commit_reset_index_to_head();
    commit_update_paths(&list);
    idx_refresh_all(index, idx_refresh_all_quiet, nullptr, nullptr, nullptr);
    write_index_into(&commit_partial_lock, partial_fd, "temporary index file");
    // Memory is filled again from the file just written, so the steps that follow work on exactly
    // what will be committed.
    idx_discard(index);
    if (idx_read_file(index, commit_partial_lock.name) < 0)
        fatal_exit("cannot read the temporary index");
    nlist_clear(&list, 0);
    return commit_partial_lock.name;
}

// Without a word the choice depends on the editor. With one, lines starting with '#' are the
// command's own hints and are stripped. Without one, such a line came from the user, as in a
// message "#12 fixed", and has to stay.
int cleanup_mode(const char *word, bool editor)
{
    if (!word || !strcmp(word, "default"))
        return editor ? cleanup_strip : cleanup_whitespace;
    if (!strcmp(word, "verbatim"))
        return cleanup_verbatim;
    if (!strcmp(word, "whitespace"))
        return cleanup_whitespace;
    if (!strcmp(word, "strip"))
        return cleanup_strip;
    fatal_exit("invalid cleanup mode %s", word);
}

// Lets --author take a search text in place of a full identity. It walks the commits of all refs,
// ignoring case, and returns the first match as "name <address>". No match ends the command.
std::string find_author(const char *text)
{
    static walk_state walk;
    walk_init(&walk, nullptr);
    std::string filter = std::string("--author=") + text;
    // The first word stands where a command name would be, as in an argument vector; the count 4
    // leaves out the closing null.
    const char *args[] = {"commit", "--all", "-i", filter.c_str(), nullptr};
    walk_parse_args(4, args, &walk, nullptr);
    // Must be set before the walk begins, because the name and address are formatted from the text
    // of the commit it returns.
    keep_commit_texts = 1;
    if (walk_start(&walk))
        fatal_exit("revision walk setup failed");
    commit_rec *commit = walk_next(&walk);
    if (!commit)
        fatal_exit("no existing author found with '%s'", text);
    text_buf out;
    tbuf_scope release(out);
    pretty_context context{};
    pretty_expand_user_format(commit, "%an <%ae>", &out, &context);
    std::string author(out.data, out.length);
    walk_release(&walk);
    return author;
}

// Parses the options, rejects combinations that contradict each other and settles the values that
// depend on one another. The return value is the number of path arguments left. in_merge must
// already be set, as the check for --amend reads it.
int commit_parse_options(int argc, const char **argv, const char *prefix, status_report *report)
{
    const opt_desc table[] = {
        opt_entry_text(0, "author", &settings.author_override, "author", "override author"),
        {opt_type_callback, 'm', "message", nullptr, "message", "commit message", 0, opt_message, 0},
        opt_entry_text('F', "file", &settings.message_file, "file", "read message from file"),
        opt_entry_text('C', "reuse-message", &settings.reuse, "commit",
                       "reuse message from specified commit"),
        opt_entry_text('c', "reedit-message", &settings.edit_reuse, "commit",
                       "reuse and edit message from specified commit"),
        opt_entry_text('t', "template", &settings.template_file, "file",
                       "use specified template file"),
        opt_entry_bool('s', "signoff", &settings.signoff, "add a committer trailer"),
        opt_entry_set_int('e', "edit", &settings.edit, "force edit of commit", 1),
        opt_entry_text(0, "cleanup", &settings.cleanup_word, "mode",
                       "how to strip spaces and #comments from message"),
        opt_entry_bool(0, "amend", &settings.amend, "amend previous commit"),
        opt_entry_bool('n', "no-verify", &settings.no_verify, "bypass the hooks before committing"),
        opt_entry_bool(0, "allow-empty", &settings.allow_empty, "allow an unchanged tree"),
        opt_entry_bool(0, "allow-empty-message", &settings.allow_empty_message,
                       "allow an empty message"),
        opt_entry_bool(0, "dry-run", &settings.dry_run, "show what would be committed"),
        opt_entry_bool('v', "verbose", &settings.verbose, "show diff in commit message template"),
        opt_entry_bool('q', "quiet", &settings.quiet, "suppress summary after successful commit"),
        opt_entry_bool('a', "all", &settings.all, "commit all changed files"),
        opt_entry_bool('i', "include", &settings.include, "add specified files to index for commit"),
        opt_entry_bool('o', "only", &settings.only, "commit only specified files"),
        opt_entry_bool(0, "interactive", &settings.interactive, "interactively add files"),
        opt_entry_bool(0, "reset-author", &settings.reset_author,
                       "the commit is authored by me now"),
        opt_entry_text(0, "date", &settings.date_override, "date", "override date for commit"),
        {opt_type_text, 'u', "untracked-files", &settings.untracked_word, "mode",
         "show untracked files, optional modes: all, normal, no", opt_flag_optional_arg, nullptr,
         reinterpret_cast<intptr_t>("all")},
        opt_entry_bool(0, "short", &settings.short_format, "show status concisely"),
        opt_entry_bool(0, "porcelain", &settings.machine, "machine-readable output"),
        opt_entry_bool('z', "null", &settings.nul, "terminate entries with NUL"),
        opt_entry_bool(0, "branch", &settings.branch_line, "show branch information"),
        opt_entry_bool(0, "no-post-rewrite", &settings.no_post_rewrite, "bypass post-rewrite hook"),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, prefix, table, commit_usage, 0);

    std::string found_author;
    // A value without '>' is not a complete identity and is searched for in the history. The
    // result is duplicated because found_author ends with this function while the setting is read
    // later.
    if (settings.author_override && !strchr(settings.author_override, '>')) {
        found_author = find_author(settings.author_override);
        settings.author_override = mem_dup_text(found_author.c_str());
    }
    if (settings.author_override && settings.reset_author)
        fatal_exit("--reset-author and --author cannot be used together");
    if (settings.message_file || settings.message_given || settings.reuse)
        settings.use_editor = 0;
    // --edit or --no-edit overrules what the message source implied: -m turns the editor off, and
    // -m with --edit turns it on again.
    if (settings.edit >= 0)
        settings.use_editor = settings.edit;
    // ":" is the shell command that does nothing. Child processes such as hooks inherit it, so an
    // editor started from one of them returns at once.
    if (!settings.use_editor)
        env_set_var(editor_variable, ":", 1);

    // A HEAD that does not resolve to a commit means that this will be the first one.
    settings.initial = revname_to_id("HEAD", &settings.head) != 0;
    if (settings.amend && settings.initial)
        fatal_exit("you have nothing to amend");
    if (settings.amend && settings.in_merge)
        fatal_exit("you are in the middle of a merge: cannot amend");
    // Counted before -c is copied into `reuse` below; afterwards a lone -c would count as two
    // sources.
    int sources = (settings.reuse != nullptr) + (settings.edit_reuse != nullptr) +
                  (settings.message_file != nullptr);
    if (sources > 1)
        fatal_exit("only one of -c, -C and -F can be used");
    if (settings.message_given && sources)
        fatal_exit("option -m cannot be combined with -c, -C or -F");
    if (settings.edit_reuse) {
        settings.reuse = settings.edit_reuse;
        settings.use_editor = 1;
    }
    // Amending starts from HEAD's message and author unless another commit was named. With
    // "--amend -m text" the text comes from -m and the author still from HEAD. It also makes
    // --reset-author acceptable to the check further down.
    if (settings.amend && !settings.reuse)
        settings.reuse = "HEAD";
    if (settings.reuse) {
        content_id id;
        if (revname_to_id(settings.reuse, &id))
            fatal_exit("could not look up commit %s", settings.reuse);
        int type = 0;
        unsigned long size = 0;
        char *text = static_cast<char *>(odb_read_object(id, &type, &size, nullptr));
        if (!text || type != obj_type_commit)
            fatal_exit("could not parse commit %s", settings.reuse);
        // Built with an explicit size, so the copy does not depend on a terminating zero in the
        // object.
        std::string whole(text, size);
        free(text);
        std::string encoding = "UTF-8";
        size_t at = whole.find("\nencoding ");
        size_t header_end = whole.find("\n\n");
        // The encoding line counts only within the header, that is, before the first blank line. A
        // message that has a line beginning with "encoding " must not change how the text is read.
        if (at != std::string::npos && (header_end == std::string::npos || at < header_end)) {
            // 10 is the length of "\nencoding ", so for "\nencoding latin1\n" the name "latin1" is
            // cut out.
            size_t start = at + 10;
            encoding = whole.substr(start, whole.find('\n', start) - start);
        }
        const char *wanted = commit_encoding_cfg ? commit_encoding_cfg : "UTF-8";
        char *converted = strcasecmp(wanted, encoding.c_str())
                              ? utf8_convert_charset(whole.c_str(), wanted, encoding.c_str())
                              : nullptr;
        // If the encodings agree or the conversion fails, the bytes are used as they are.
        settings.reused_text = converted ? converted : whole;
        free(converted);
    }
    if (!settings.reuse && settings.reset_author)
        fatal_exit("--reset-author can be used only with -C, -c or --amend");
    if (settings.only + settings.include + settings.all + settings.interactive > 1)
        fatal_exit("only one of --include, --only, --all and --interactive can be used");
    if (!argc && settings.include)
        fatal_exit("no paths with --include makes no sense");
    if (!argc && settings.only && !settings.amend)
        fatal_exit("no paths with --only makes no sense");
    if (!argc && settings.only && settings.amend)
        settings.explanation = "Clever... amending the last one with only the message.";
    if (argc && !settings.include && !settings.only)
        settings.explanation = "Explicit paths specified without -i nor -o; assuming --only paths...";
    // Has to wait until use_editor is final, because the default mode depends on it.
    settings.cleanup = cleanup_mode(settings.cleanup_word, settings.use_editor);
    if (settings.untracked_word) {
        int mode = status_parse_untracked_mode(settings.untracked_word);
        if (mode < 0)
            fatal_exit("invalid untracked files mode '%s'", settings.untracked_word);
        report->untracked_mode = mode;
    }
    if (settings.all && argc)
        fatal_exit("paths with -a make no sense");
    if (settings.interactive && argc)
        fatal_exit("paths with --interactive make no sense");
    // -z needs a format with terminated entries, so alone it selects the machine format; with
    // --short it applies to that one.
    if (settings.nul && !settings.short_format)
        settings.machine = 1;
    // Both formats are reports for reading, so asking for either one makes no commit.
    if (settings.short_format || settings.machine)
        settings.dry_run = 1;
    return argc;
}

// Takes the two keys that concern this command and passes the rest to the status configuration,
// for which `data` carries the report.
int commit_config(const char *key, const char *value, void *data)
{
    if (!strcmp(key, "commit.template"))
        return cfg_take_path(&settings.template_file, key, value);
    if (!strcmp(key, "commit.status")) {
        settings.status_in_template = cfg_parse_bool(key, value);
        return 0;
    }
    return status_config(key, value, data);
}

// Collects the status of the given index file and prints it to the stream in the chosen format, as
// comment lines when it goes into the message file. Returns whether there is anything to commit.
int commit_run_status(FILE *stream, const char *index_file, const char *prefix, int comment,
                      status_report *report)
{
    if (report->relative_paths)
        report->prefix = prefix;
    if (settings.amend) {
        report->rewrite = 1;
        // An amended commit replaces HEAD, so its changes are those against HEAD's first parent.
        // If HEAD is the first commit, this name does not resolve and the report is treated as an
        // initial one.
        report->reference = "HEAD^1";
    }
    report->verbose = settings.verbose;
    report->quiet = settings.quiet;
    report->index_file = index_file;
    report->stream = stream;
    report->comment_mode = comment;
    content_id id;
    report->initial = revname_to_id(report->reference, &id) != 0;
    status_collect(report);
    if (settings.machine)
        status_print_machine(report, settings.nul);
    else if (settings.short_format)
        status_print_short(report, settings.nul, settings.branch_line);
    else
        status_print_long(report);
    // The short formats derive the answer here from the collected changes. A letter for the index
    // side counts, except 'U', the mark of an unmerged path; a change in the working tree alone
    // has no such letter and does not count.
    if (settings.short_format || settings.machine) {
        for (uint32_t i = 0; i < report->changes.count; i++) {
            const auto *change = static_cast<const status_change *>(report->changes.items[i].extra);
            if (change->index_letter && change->index_letter != 'U')
                report->commitable = 1;
        }
    }
    return report->commitable;
}

// A trailer line has a word of letters, digits and hyphens before its first colon. "Acked-by: Jo"
// qualifies; "see also: x" does not, because of the space. An indented line continues the one
// before it, so it is accepted anywhere but at the start of the paragraph.
bool is_trailer_line(const std::string &line, bool first_of_paragraph)
{
    if (!first_of_paragraph && !line.empty() && (line[0] == ' ' || line[0] == '\t'))
        return true;
    size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    for (size_t i = 0; i < colon; i++) {
        char c = line[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-'))
            return false;
    }
    return true;
}

// Adds the committer's trailer at the end of the message, unless the last line already is that
// trailer. It joins an existing block of trailers directly and is set off by a blank line from
// other text.
void append_committer_trailer(std::string &text)
{
    const char *name = win_env_get("VOK_COMMITTER_NAME");
    const char *email = win_env_get("VOK_COMMITTER_EMAIL");
    std::string trailer = std::string(trailer_prefix) + ident_name_email(name, email) + "\n";
    // Several newlines at the end are reduced to one, and a missing one is added, so the searches
    // below can rely on how the text ends.
    while (!text.empty() && text.back() == '\n' && text.size() >= 2 &&
           text[text.size() - 2] == '\n')
        text.pop_back();
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    // Finds the start of the last line. The search begins before the final newline, which would
    // otherwise be the one found: in "a\nb\n" it starts at position 2, finds the newline at 1 and
    // gives 2, the start of "b".
    size_t last_start = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
    last_start = last_start == std::string::npos ? 0 : last_start + 1;
    // Both sides are compared without the closing newline, hence the size less one.
    if (!text.empty() && text.compare(last_start, trailer.size() - 1, trailer, 0,
                                      trailer.size() - 1) == 0)
        return;
    // The last paragraph: is every line of it a trailer?
    size_t paragraph = text.rfind("\n\n");
    size_t start = paragraph == std::string::npos ? 0 : paragraph + 2;
    bool single_line = text.find('\n') == text.size() - 1 || text.empty();
    // Without a blank line the text is a single paragraph that begins with the subject. It does
    // not count as a trailer block, even if the subject looks like "Fix: typo".
    bool all_trailers = paragraph != std::string::npos;
    bool first = true;
    for (size_t at = start; at < text.size() && all_trailers;) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (!is_trailer_line(text.substr(at, end - at), first))
            all_trailers = false;
        first = false;
        at = end + 1;
    }
    // "Fix x\n" becomes "Fix x\n\n" before the trailer follows. An empty text gets one newline,
    // which leaves the first line free for a subject.
    if (single_line || !all_trailers)
        text += '\n';
    text += trailer;
}

// Splits the author line of the reused commit into name, address and date. The date part stays in
// its stored form of seconds and time zone. A line that cannot be split ends the command.
void set_author_from_reused()
{
    const std::string &text = settings.reused_text;
    size_t at = text.find("\nauthor ");
    if (at == std::string::npos)
        fatal_exit("the reused commit has no author");
    // 8 is the length of "\nauthor ", so `at` now stands on the first letter of the name.
    at += 8;
    size_t open = text.find('<', at);
    size_t close = text.find('>', at);
    size_t end = text.find('\n', at);
    // The order of the marks is checked as well as their presence, because the lengths below are
    // unsigned differences and would wrap around if a mark came too early.
    if (open == std::string::npos || close == std::string::npos || end == std::string::npos ||
        close < open || end < close)
        fatal_exit("the reused commit is invalid");
    // In "Jo <j> 5 +0000" the '<' is at 3 and the space before it at 2, so the name gets length 2.
    // The date starts two places behind the '>', at 7; if nothing follows there, it is left empty.
    size_t name_end = open > at && text[open - 1] == ' ' ? open - 1 : open;
    settings.author_name = text.substr(at, name_end - at);
    settings.author_email = text.substr(open + 1, close - open - 1);
    settings.author_date = close + 2 <= end ? text.substr(close + 2, end - close - 2) : "";
}

// Builds the message file and runs the hooks: 1 to commit, 0 to abort.
bool has_removed_entries(const staging_index *index)
{
    for (uint32_t i = 0; i < index->count; i++)
        if (index->entries[i]->flags & idx_flag_removed)
            return true;
    return false;
}

// Returns 1 to go on and 0 to give up, in which case the caller has to roll back the locks. On the
// way it settles the author fields, writes the message file and builds the trees, whose root id
// commit_command then takes from the index in memory. Hooks and editor can still change the
// message file afterwards.
int commit_prepare_message(const std::string &index_file, const char *prefix, status_report *report)
{
    // Only the pre-commit hook may change the index to commit before its
    // tree is taken.
    bool index_may_change = !settings.no_verify && proc_hook_exists(hook_pre_commit);
    // Runs before the message is gathered, so that a refusal costs the user no typing. --no-verify
    // skips this hook and the message check, but not the hook that prepares the message.
    if (!settings.no_verify && proc_run_hook(index_file.c_str(), hook_pre_commit, nullptr))
        return 0;

    std::string text;
    const char *label = nullptr;
    const char *extra = nullptr;
    text_buf buffer;
    tbuf_scope release(buffer);
    // The first source that applies wins: -m, standard input or a file, a reused commit, the text
    // left by a merge, a prepared message, then the template. `label` and `extra` tell the
    // preparing hook where the text came from.
    if (settings.message_given) {
        text.assign(settings.message.data, settings.message.length);
        label = "message";
    } else if (settings.message_file && !strcmp(settings.message_file, "-")) {
        if (compat_isatty(0))
            con_print_stream(stderr, "(reading the message from standard input)\n");
        if (tbuf_read_fd(&buffer, 0, 0) < 0)
            fatal_exit("could not read the message: %s", strerror(errno));
        text.assign(buffer.data, buffer.length);
        label = "message";
    } else if (settings.message_file) {
        const char *path = settings.message_file;
        std::string joined;
        // A relative name is meant from the directory the user started in: with the prefix "src/"
        // and the name "msg", the file read is "src/msg".
        if (prefix && !path_is_absolute(path)) {
            joined = std::string(prefix) + path;
            path = joined.c_str();
        }
        if (tbuf_read_path(&buffer, path, 0) < 0)
            fatal_exit("could not read log file '%s': %s", settings.message_file, strerror(errno));
        text.assign(buffer.data, buffer.length);
        label = "message";
    } else if (settings.reuse) {
        // The first blank line ends the commit's header, and the message begins two bytes after
        // the match. Nothing behind it means there is no message to reuse.
        size_t at = settings.reused_text.find("\n\n");
        if (at == std::string::npos || at + 2 >= settings.reused_text.size())
            fatal_exit("commit has empty message");
        text = settings.reused_text.substr(at + 2);
        label = "commit";
        extra = settings.reuse;
    } else if (repo_file_exists(merge_message_file)) {
        if (tbuf_read_path(&buffer, path_in_repo("%s", merge_message_file), 0) < 0)
            fatal_exit("could not read MERGE_MSG: %s", strerror(errno));
        text.assign(buffer.data, buffer.length);
        label = "merge";
    } else if (repo_file_exists(prepared_message_file)) {
        if (tbuf_read_path(&buffer, path_in_repo("%s", prepared_message_file), 0) < 0)
            fatal_exit("could not read SQUASH_MSG: %s", strerror(errno));
        text.assign(buffer.data, buffer.length);
        label = "squash";
    } else if (settings.template_file && template_exists()) {
        if (tbuf_read_path(&buffer, settings.template_file, 0) < 0)
            fatal_exit("could not read '%s': %s", settings.template_file, strerror(errno));
        text.assign(buffer.data, buffer.length);
        label = "template";
    } else if (settings.in_merge) {
        label = "merge";
    }

    std::string message_path = path_in_repo("%s", message_file_name);
    FILE *out = win_open_stream(message_path.c_str(), "w");
    if (!out)
        fatal_exit("could not open '%s': %s", message_path.c_str(), strerror(errno));
    // Comment lines are kept at this point, since a template may contain hints meant for the
    // editor. They are removed, if the mode asks for it, when the file is read back.
    if (settings.cleanup != cleanup_verbatim) {
        text_buf tidy;
        tbuf_scope release_tidy(tidy);
        tbuf_append(&tidy, text.data(), text.size());
        tbuf_tidy_lines(&tidy, 0);
        text.assign(tidy.data, tidy.length);
    }
    // Added after tidying, so that it follows the final text, and before the editor runs, so that
    // the user sees it.
    if (settings.signoff)
        append_committer_trailer(text);
    if (out_fwrite(text.data(), 1, text.size(), out) != text.size())
        fatal_exit("could not write commit template: %s", strerror(errno));

    // The author is put together in layers, each replacing what came before: the environment, the
    // reused commit, --author, then --date. --reset-author leaves out the second layer. --author
    // changes name and address but keeps the date of a reused commit.
    settings.author_name = win_env_get("VOK_AUTHOR_NAME") ? win_env_get("VOK_AUTHOR_NAME") : "";
    settings.author_email = win_env_get("VOK_AUTHOR_EMAIL") ? win_env_get("VOK_AUTHOR_EMAIL") : "";
    settings.author_date = win_env_get("VOK_AUTHOR_DATE") ? win_env_get("VOK_AUTHOR_DATE") : "";
    if (settings.reuse && !settings.reset_author)
        set_author_from_reused();
    if (settings.author_override) {
        const char *value = settings.author_override;
        const char *open = strstr(value, " <");
        const char *close = strchr(value, '>');
        if (!open || !close || close < open)
            fatal_exit("malformed --author parameter");
        // `open` points to the space before the '<', so the address starts two places further on.
        // For "Jo <j>" with `open` at 2 and '>' at 5, the name gets length 2 and the address
        // length 1.
        settings.author_name.assign(value, static_cast<size_t>(open - value));
        settings.author_email.assign(open + 2, static_cast<size_t>(close - open - 2));
    }
    if (settings.date_override)
        settings.author_date = settings.date_override;
    std::string committer = ident_committer_line(0);

    int commitable;
    // Whether the index in memory is still the one committed (the status
    // shown in the template reads the index anew).
    bool memory_is_file = false;
    if (settings.use_editor && settings.status_in_template) {
        if (settings.in_merge)
            out_fprintf(out, "#\n# It looks like you may be committing a merge.\n# If this is not "
                         "correct, please remove the file\n#\t%s\n# and try again.\n#\n",
                    path_in_repo("%s", merge_heads_file));
        out_fprintf(out, "\n# Please enter the commit message for your changes.");
        if (settings.cleanup == cleanup_strip)
            out_fprintf(out, " Lines starting\n# with '#' will be ignored, and an empty message "
                         "aborts the commit.\n");
        else
            out_fprintf(out, " Lines starting\n# with '#' will be kept; you may remove them yourself "
                         "if you want to.\n# An empty message aborts the commit.\n");
        if (settings.explanation)
            out_fprintf(out, "# %s\n", settings.explanation);
        std::string author = ident_name_email(settings.author_name.empty() ? nullptr : settings.author_name.c_str(),
                                              settings.author_email.empty() ? nullptr : settings.author_email.c_str());
        std::string committer_name = ident_name_email(nullptr, nullptr);
        bool printed = false;
        // The author is worth a line only when it differs from the committer, and the committer
        // only when the address was not given explicitly. `printed` keeps the framing '#' line
        // from appearing twice.
        if (author != committer_name) {
            out_fprintf(out, "#\n# Author:    %s\n", author.c_str());
            printed = true;
        }
        if (!ident_email_given()) {
            if (!printed)
                out_fprintf(out, "#\n");
            out_fprintf(out, "# Committer: %s\n", committer_name.c_str());
            printed = true;
        }
        if (printed)
            out_fprintf(out, "#\n");
        // Colour codes would end up as text in the message file. The setting is restored because
        // the report on an empty commit further down copies it.
        int saved = report->colour;
        report->colour = 0;
        commitable = commit_run_status(out, index_file.c_str(), prefix, 1, report);
        report->colour = saved;
        if (fclose(out))
            fatal_exit("could not write '%s': %s", message_path.c_str(), strerror(errno));
    } else {
        staging_index *index = &default_staging_index;
        memory_is_file = index->count > 0;
        // Memory is empty on this path if, for example, the index file has no entries; it is then
        // loaded before the comparison.
        if (!index->count && idx_load(index) < 0)
            fatal_exit("index file corrupt");
        const char *reference = settings.amend ? "HEAD^1" : "HEAD";
        content_id id;
        // With nothing to compare against, any entry at all is a change. This covers the first
        // commit and also the amending of it, where HEAD^1 does not resolve.
        if (revname_to_id(reference, &id))
            commitable = index->count > 0;
        else
            commitable = idiff_index_changed_since(reference, 0);
        if (fclose(out))
            fatal_exit("could not write '%s': %s", message_path.c_str(), strerror(errno));
    }

    bool merge_head = false;
    if (settings.amend) {
        commit_rec *head = commit_from_id_peeled(settings.head, 1);
        if (!head)
            fatal_exit("could not read HEAD");
        // Two or more parents: an amended merge may match its first parent and still be worth
        // keeping for its history.
        merge_head = head->parents && head->parents->next;
    }
    // An empty commit is allowed for a merge in progress, for an amended merge or on request.
    // Otherwise the status is printed to show why nothing is committed, from a new report because
    // the first may already have been filled for the template.
    if (!commitable && !settings.in_merge && !settings.allow_empty && !merge_head) {
        status_report fresh;
        status_report_init(&fresh);
        fresh.untracked_mode = report->untracked_mode;
        fresh.colour = report->colour;
        commit_run_status(stdout, index_file.c_str(), prefix, 0, &fresh);
        status_report_release(&fresh);
        if (settings.amend)
            con_print_stream(stderr, "You asked to amend the most recent commit, but doing so would make\n"
                            "it empty. You can repeat your command with --allow-empty, or you can\n"
                            "remove the commit entirely with \"vok reset HEAD^\".\n");
        return 0;
    }

    staging_index *index = &default_staging_index;
    // The index to commit is read back unless it is the one in memory as
    // written (with no entry left out as removed); trees built and checked
    // here then stand as they are.
    memory_is_file = memory_is_file && index_written_from_memory && !index_may_change &&
                     settings.style == 2 && !has_removed_entries(index);
    if (!memory_is_file) {
        idx_discard(index);
        if (idx_read_file(index, index_file.c_str()) < 0)
            fatal_exit("cannot read the index to commit");
    }
    if (!index->cache_tree)
        index->cache_tree = ctree_node_new();
    // An earlier failed build stops the commit here. The rebuild is skipped only when the trees
    // were built in this run and the index in memory is still the one written; in the other cases
    // it runs and checks the entries.
    if (cache_trees_failed ||
        (!(memory_is_file && cache_trees_built) &&
         ctree_rebuild(index->cache_tree, index->entries, static_cast<int>(index->count), 0, 0) <
             0)) {
        report_error("error building trees");
        return 0;
    }

    // The argument list ends at the first null. Without a source, `label` is null and the hook
    // gets just the file name; `extra` is set for a reused commit alone.
    if (proc_run_hook(index_file.c_str(), hook_prepare_message, message_path.c_str(), label,
                      extra, nullptr))
        return 0;

    if (settings.use_editor) {
        // Commands started from the editor must see the index being committed, which may be a lock
        // file or the temporary one and not the regular index.
        std::string variable = std::string("VOK_INDEX_FILE=") + index_file;
        const char *environment[] = {variable.c_str(), nullptr};
        if (editor_edit_file(message_path.c_str(), nullptr, environment) < 0) {
            con_print_stream(stderr, "Please supply the message using either -m or -F option.\n");
            exit(1);
        }
    }
    if (settings.no_verify)
        return 1;
    // Comes after the editor, so the hook judges the user's text. Changes it makes to the file
    // take effect, as commit_command reads the file afterwards. A non-zero result gives up the
    // commit.
    return proc_run_hook(index_file.c_str(), hook_message_check, message_path.c_str(), nullptr)
               ? 0
               : 1;
}

// Whether the user has added nothing of substance: an unchanged template, blank lines and sign-off
// lines do not count. Any other character makes the message non-empty.
bool message_is_empty(const std::string &message)
{
    std::string text = message;
    if (settings.template_file) {
        text_buf tmpl;
        tbuf_scope release(tmpl);
        if (tbuf_read_path(&tmpl, settings.template_file, 0) > 0) {
            // The template is tidied in the same mode as the message; otherwise differences in
            // spacing alone would keep the two from matching. Only a template at the very start of
            // the text is taken off.
            tbuf_tidy_lines(&tmpl, settings.cleanup == cleanup_strip);
            if (tmpl.length && !text.compare(0, tmpl.length, tmpl.data, tmpl.length))
                text = text.substr(tmpl.length);
        }
    }
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() >= strlen(trailer_prefix) && !line.compare(0, strlen(trailer_prefix), trailer_prefix))
            continue;
        for (char c : line)
            if (c != ' ' && c != '\t' && c != '\r')
                return false;
    }
    return true;
}

// Prints the branch, the abbreviated id, the subject and a short statistic of the new commit.
// Author and committer lines are added when they tell the user something unexpected.
void print_summary(const char *prefix, const content_id &id)
{
    content_id head_id;
    // For a branch this is its full name, shortened below from "refs/heads/topic" to "topic". If
    // the name is still "HEAD", no branch is checked out.
    const char *head = ref_resolve_chain("HEAD", &head_id, 1, nullptr);
    commit_rec *commit = commit_from_id_peeled(id, 1);
    if (!commit || commit_load(commit) < 0)
        fatal_exit("could not read the new commit");
    std::string format = summary_format;
    text_buf author, committer;
    tbuf_scope release_author(author), release_committer(committer);
    pretty_context context{};
    pretty_expand_user_format(commit, "%an <%ae>", &author, &context);
    pretty_expand_user_format(commit, "%cn <%ce>", &committer, &context);
    if (tbuf_compare(&author, &committer)) {
        format += "\n Author: ";
        for (size_t i = 0; i < author.length; i++) {
            format += author.data[i];
            // The name becomes part of a format string, so each '%' is doubled: "50% Jo" is
            // written as "50%% Jo" and printed as it was.
            if (author.data[i] == '%')
                format += '%';
        }
    }
    if (!ident_email_given()) {
        format += "\n Committer: ";
        format.append(committer.data, committer.length);
        if (advice_switches.implicit_identity)
            format += "\nYour name and e-mail address were made up from your account and host "
                      "name. Set them in the configuration (user.name and user.email) to say "
                      "who you are; then fix the identity of this commit with\n\n    vok commit "
                      "--amend --reset-author\n";
    }
    static walk_state walk;
    walk_init(&walk, prefix);
    walk.diff = 1;
    walk.verbose_header = 1;
    walk.always_show_entry = 0;
    walk.abbrev = 7;
    walk.abbrev_commit = 1;
    walk.diff_options.abbrev = 7;
    // Shows the first commit as an addition of all its files; it has no parent to be compared
    // with.
    walk.root_diff = 1;
    walk.diff_options.output_format = diff_output_shortstat | diff_output_summary;
    walk.diff_options.flags |= diff_flag_recursive;
    walk.diff_options.rename_mode = 1;
    walk.diff_options.rename_limit = 100;
    walk.diff_options.break_score = 0;
    pretty_parse_format_option(format.c_str(), &walk);
    diff_settings_finish(&walk.diff_options);
    const char *name = head ? head : "HEAD";
    if (!strncmp(name, branch_namespace, strlen(branch_namespace)))
        name += strlen(branch_namespace);
    else if (!strcmp(name, "HEAD"))
        name = "detached HEAD";
    out_printf("[%s%s] ", name, settings.initial ? " (root-commit)" : "");
    // Nothing is shown when the commit has no changes to list, as with --allow-empty. The second
    // call then forces the header out and turns the diff off, so that the line begun above is
    // completed.
    if (!logout_show_commit(&walk, commit)) {
        walk.always_show_entry = 1;
        walk.diff_options.output_format = diff_output_none;
        logout_show_commit(&walk, commit);
    }
    walk_release(&walk);
}

} // namespace

// Runs the whole commit in order: configuration, options, index, message, parents, commit object,
// HEAD, index file, hooks. Up to the update of HEAD a failure leaves the branch as it was; after
// it the commit stands and later failures can only be reported. The index locks stay held across
// most of this.
int commit_command(int argc, const char **argv, const char *prefix)
{
    static status_report report;
    status_report_init(&report);
    // Read before the options, so that the command line replaces configured values, as -t does
    // with commit.template.
    cfg_read_all(commit_config, &report);
    // Has to be known before the options are parsed and the index is prepared, since both refuse
    // certain requests during a merge.
    settings.in_merge = repo_file_exists(merge_heads_file);
    report.in_merge = settings.in_merge;
    if (report.colour == -1)
        report.colour = default_colour_mode == -1 ? 0 : default_colour_mode;

    argc = commit_parse_options(argc, argv, prefix, &report);

    if (settings.dry_run) {
        if (diff_colour_mode == -1)
            diff_colour_mode = default_colour_mode;
        std::string index_file = commit_prepare_index(argc, argv, prefix, true);
        int commitable = commit_run_status(stdout, index_file.c_str(), prefix, 0, &report);
        commit_rollback_index();
        // A dry run answers through its status: 0 when there is something to commit, 1 when there
        // is not.
        return commitable ? 0 : 1;
    }

    std::string index_file = commit_prepare_index(argc, argv, prefix, false);
    if (!commit_prepare_message(index_file, prefix, &report)) {
        commit_rollback_index();
        return 1;
    }

    // A command that runs this one can put its own name into the log of HEAD through the variable.
    // Otherwise the text follows the kind of commit, with the first commit tested before the rest.
    const char *action = win_env_get(reflog_action_variable);
    std::string reflog_text = action ? action
                              : settings.initial ? "commit (initial)"
                              : settings.amend   ? "commit (amend)"
                              : settings.in_merge ? "commit (merge)"
                                                  : "commit";

    commit_chain *parents = nullptr;
    // `tail` points to the link that the next parent goes into, so parents are appended in order.
    // The order matters, because HEAD^1 means the first of them.
    commit_chain **tail = &parents;
    if (settings.initial) {
        // none
    } else if (settings.amend) {
        commit_rec *head = commit_from_id_peeled(settings.head, 1);
        if (!head || commit_load(head) < 0)
            fatal_exit("could not parse HEAD commit");
        // The new commit takes over the parents of the old one and not the old one itself, which
        // is how it replaces it in the history.
        for (commit_chain *parent = head->parents; parent; parent = parent->next)
            tail = &commit_chain_push(parent->item, tail)->next;
    } else if (settings.in_merge) {
        // HEAD comes first, followed by the merged commits in the order of the file's lines, each
        // of which must be exactly 40 hexadecimal digits.
        tail = &commit_chain_push(commit_from_id_or_error(settings.head), tail)->next;
        FILE *heads = win_open_stream(path_in_repo("%s", merge_heads_file), "r");
        if (!heads)
            fatal_exit("could not open '%s' for reading: %s", merge_heads_file, strerror(errno));
        text_buf line;
        tbuf_scope release(line);
        while (tbuf_read_line(&line, heads, '\n') != EOF) {
            content_id id;
            if (line.length != 40 || hex_to_content_id(line.data, id.hash) < 0)
                fatal_exit("corrupt MERGE_HEAD file (%s)", line.data);
            tail = &commit_chain_push(commit_from_id_or_error(id), tail)->next;
        }
        fclose(heads);
        bool keep_all = false;
        if (repo_file_exists(merge_mode_file)) {
            text_buf mode;
            tbuf_scope release_mode(mode);
            if (tbuf_read_path(&mode, path_in_repo("%s", merge_mode_file), 0) < 0)
                fatal_exit("could not read MERGE_MODE: %s", strerror(errno));
            keep_all = !strcmp(mode.data, keep_all_parents_word);
        }
        if (!keep_all) {
            // Parents that can be reached from another parent are dropped: if HEAD is an ancestor
            // of the merged commit, HEAD would not be recorded. The mode word "no-ff" keeps them
            // all, for a merge that is meant to stay visible.
            commit_chain *reduced = commit_drop_reachable_heads(parents);
            commit_chain_release(parents);
            parents = reduced;
        }
    } else {
        commit_chain_push(commit_from_id_or_error(settings.head), tail);
    }

    text_buf message;
    tbuf_scope release_message(message);
    // The file is the authority on the message from here on, since the hooks and the editor may
    // have changed what was written.
    if (tbuf_read_path(&message, path_in_repo("%s", message_file_name), 0) < 0) {
        commit_rollback_index();
        fatal_exit("could not read commit message: %s", strerror(errno));
    }
    // The diff shown by --verbose has lines without a leading '#', which tidying would leave in
    // the message. It is therefore cut off first, and the added 1 keeps the newline that ends the
    // text before it.
    if (settings.verbose) {
        const char *cut = strstr(message.data, verbose_marker);
        if (cut)
            tbuf_set_length(&message, static_cast<size_t>(cut - message.data) + 1);
    }
    if (settings.cleanup != cleanup_verbatim)
        tbuf_tidy_lines(&message, settings.cleanup == cleanup_strip);
    std::string text(message.data, message.length);
    // In verbatim mode the user's bytes count as they are, so a message of blanks alone is
    // accepted there and just a text of length zero is tested.
    if ((settings.cleanup != cleanup_verbatim || text.empty()) && message_is_empty(text) &&
        !settings.allow_empty_message) {
        commit_rollback_index();
        con_print_stream(stderr, "Aborting commit due to empty commit message.\n");
        exit(1);
    }

    std::string author_line = ident_build_line(
        settings.author_name.empty() ? nullptr : settings.author_name.c_str(),
        settings.author_email.empty() ? nullptr : settings.author_email.c_str(),
        settings.author_date.empty() ? nullptr : settings.author_date.c_str(), ident_flag_strict);
    // The root of the trees built in commit_prepare_message. The index in memory must not be
    // replaced between that build and this line.
    content_id tree_id = default_staging_index.cache_tree->id;
    content_id new_id;
    if (commit_create_object(text.c_str(), tree_id, parents, &new_id, author_line.c_str())) {
        commit_rollback_index();
        fatal_exit("failed to write commit object");
    }
    parents = nullptr; // consumed by the object writer

    // HEAD is locked against the id read at the start, so that a commit made meanwhile by someone
    // else is not silently dropped from the branch. For the first commit there is no old id to
    // give.
    ref_guard *guard = ref_guard_take_checked("HEAD", settings.initial ? nullptr : &settings.head, 0);
    size_t first_line = text.find('\n');
    // The log takes the first line of the message alone, for example "commit (amend): Fix x".
    std::string log_message =
        reflog_text + ": " + (first_line == std::string::npos ? text : text.substr(0, first_line)) + "\n";
    if (!guard) {
        commit_rollback_index();
        fatal_exit("cannot lock HEAD ref");
    }
    if (ref_guard_write(guard, new_id, log_message.c_str()) < 0) {
        commit_rollback_index();
        fatal_exit("cannot update HEAD ref");
    }

    // Removed after HEAD has moved, so a failure before that leaves the merge state in place for
    // another try. Results are ignored, as usually not all of these files exist.
    for (const char *name : {merge_heads_file, merge_message_file, merge_mode_file,
                             prepared_message_file})
        win_remove_file(path_in_repo("%s", name));

    // The new index becomes current last. HEAD has already moved and is not taken back, so the
    // message explains how to bring the index in line. Style 1 put its index in place earlier.
    if (settings.style == 2 && lock_commit_index(&commit_index_lock))
        fatal_exit("the repository has been updated, but the new index file could not be "
                   "written; check that your disk is not full and run \"vok reset HEAD\"");
    if (settings.style == 3) {
        if (lock_commit_index(&commit_index_lock))
            fatal_exit("the repository has been updated, but the new index file could not be "
                       "written; check that your disk is not full and run \"vok reset HEAD\"");
        // The temporary index has served its purpose once the commit exists; the index that stays
        // is the one committed just above.
        lock_rollback(&commit_partial_lock);
    }

    // Conflicts this commit resolved: their resolutions are recorded.
    resolve_after_merge(0);
    // The commit exists by now, so the hook's result is not looked at. It gets the regular index
    // path, because the lock files are gone.
    proc_run_hook(repo_index_file_path(), hook_post_commit, nullptr);

    if (settings.amend && !settings.no_post_rewrite) {
        notes_remap_state *notes = notes_remap_begin(rewrite_word);
        if (notes) {
            // Tells the notes code which commit was replaced by which, so that it can carry notes
            // over from the old one to the new.
            notes_remap_one(notes, settings.head, new_id);
            notes_remap_end(notes);
        }
        std::string hook = path_in_repo("%s/%s", hook_dir_name, hook_rewrite);
        file_status st;
        if (win_stat_follow(hook.c_str(), &st) == 0) {
            const char *hook_argv[] = {hook.c_str(), rewrite_word, nullptr};
            child_spec child;
            proc_spec_from_argv(&child, hook_argv, run_stdout_to_stderr);
            // -1 asks for a pipe; after the start child.in is the end that this process writes to.
            child.in = -1;
            if (proc_start(&child) == 0) {
                std::string old_hex = hex_from_content_id(settings.head);
                std::string new_hex = hex_from_content_id(new_id);
                // Two ids of 40 digits, the space, the newline and the closing zero make 83.
                char line[83];
                snprintf(line, sizeof line, "%s %s\n", old_hex.c_str(), new_hex.c_str());
                io_write_full(child.in, line, strlen(line));
                // Closed before waiting: a hook that reads to the end of its input would otherwise
                // wait for this process while this process waits for it.
                compat_close_descriptor(child.in);
                proc_wait(&child);
            }
        }
    }

    if (settings.quiet)
        return 0;
    print_summary(prefix, new_id);
    return 0;
}
