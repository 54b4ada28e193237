// The index update command.
#include "index/commands/update_index.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/files/lock_file.h"
#include "base/locations/repo_locations.h"
#include "base/output/output.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "base/text/text_buf.h"
#include "index/entry/entry_refresh.h"
#include "index/entry/entry_stage.h"
#include "index/entry/entry_status.h"
#include "index/file/cached_tree.h"
#include "index/file/index_lock.h"
#include "index/file/resolve_undo.h"
#include "index/file/staging_index.h"
#include "index/preload/preload.h"
#include "index/worktree/leading_path.h"
#include "objects/hash/content_id.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"

namespace {

const char usage_text[] = "vok update-index [options] [--] [<file>...]";

// Marks that paths get instead of being updated.
enum mark_mode { mark_none, mark_set, mark_clear };

// Options take effect from their place on the command line onwards: a path is handled with
// whatever is set when it is reached. index_update_command resets the whole record at its start.
struct update_state {
    bool allow_add = false;
    bool allow_replace = false;
    bool allow_remove = false;
    bool force_remove = false;
    bool info_only = false;
    bool verbose = false;
    // While this is not mark_none, paths only get mark_flag set or cleared and their files are not
    // read.
    mark_mode marking = mark_none;
    uint32_t mark_flag = 0;
    int refresh_bits = 0;
    // '+' or '-', or 0 for no change. It stays in force for the paths that follow, not just for
    // the next one.
    char chmod_sign = 0;
    int terminator = '\n';
    // Becomes 1 after a failed refresh or unresolve; the exit code combines it with refused.
    int status = 0;
    bool refused = false; // a path was refused by the path rule
    const char *prefix = nullptr;
    size_t prefix_length = 0;
};

update_state state;
staging_index *const the_index = &default_staging_index;

void print_action(const char *action, const char *path)
{
    if (!state.verbose)
        return;
    text_buf quoted;
    tbuf_scope quoted_scope(quoted);
    quote_c_name(path, &quoted, nullptr, 0);
    out_printf("%s '%s'\n", action, quoted.data);
}

// The path rule, for every path that comes from outside: 1 when the path
// may be used, else 0 after an error naming it.
bool path_allowed(const char *path)
{
    if (idx_path_is_valid(path))
        return true;
    report_error("refusing the invalid path '%s'", path);
    // A refused path does not stop the run. The others are still handled and the index is still
    // written, but the command ends with 1.
    state.refused = true;
    return false;
}

// The position of the stage 0 entry, or -place - 1 when there is none, place being where it would
// be inserted. An entry missing at place 3 gives -4, which keeps a miss at place 0 apart from a
// hit there.
int stage0_position(const char *path)
{
    return idx_find_pos(the_index, path, idx_make_flags(strlen(path), 0));
}

staged_entry *stage0_entry(const char *path)
{
    return idx_find_entry(the_index, path, strlen(path), 0);
}

bool is_nested(const staged_entry *entry)
{
    return (entry->mode & tree_mode_type_mask) == tree_mode_nested;
}

// 1 when the index holds entries below the directory path.
bool has_entries_below(const char *path)
{
    // The slash keeps neighbours out: for "lib" the search is for "lib/", which matches "lib/a.c"
    // but not "lib.c".
    std::string below = path;
    below += '/';
    int position = idx_find_pos(the_index, below.c_str(), idx_make_flags(below.size(), 0));
    // The search lands on the first entry not sorted before "lib/", so looking at that single
    // entry answers the question for the whole directory.
    if (position < 0)
        position = -position - 1;
    return position < static_cast<int>(the_index->count) &&
           !strncmp(the_index->entries[position]->path, below.c_str(), below.size());
}

int insert_options()
{
    return (state.allow_add ? idx_insert_may_add : 0) |
           (state.allow_replace ? idx_insert_may_replace : 0);
}

// The error of an insertion of path that the index refused (result): the
// option that would have let it in, when one would.
int insert_refused(const char *path, int result)
{
    if (result == idx_insert_not_added)
        return report_error("%s: cannot add to the index - missing --add option?", path);
    // With --replace already given there is no option to suggest, and only -1 is returned. The
    // callers pass the failure up to a fatal exit that names the path.
    if (result == idx_insert_clash && !state.allow_replace)
        return report_error("%s: cannot add to the index - missing --replace option?", path);
    return -1;
}

// Hashes the file into a new entry that replaces old (or null): 0, or -1
// after an error.
int add_one_path(const staged_entry *old, const char *path, const file_status &st)
{
    // A file whose stat data still agrees with the entry is not hashed again. The result is the
    // same 0 as after an insertion, so update_one reports such a path as "add" too.
    if (old && !idx_entry_check_stat(the_index, old, st, 0))
        return 0;
    size_t length = strlen(path);
    auto *entry = idx_entry_alloc(length);
    memcpy(entry->path, path, length + 1);
    entry->flags = idx_make_flags(length, 0);
    idx_entry_take_stat(entry, st);
    // The old entry is consulted here, before the insertion below can replace it.
    entry->mode = idx_mode_for_file(old, st);
    // With --info-only the id is still computed, but the content is not to be stored as an object.
    if (odb_hash_path(&entry->id, path, st, !state.info_only) < 0) {
        free(entry);
        return -1;
    }
    // A successful insertion hands the entry over to the index; after a refusal it still belongs
    // to this function and is freed.
    int inserted = idx_insert_entry(the_index, entry, insert_options());
    if (inserted < 0) {
        free(entry);
        return insert_refused(path, inserted);
    }
    return 0;
}

// What became of a path.
constexpr int path_kept = 0;
constexpr int path_removed = 1;

// Used for a path whose file is gone, and also for a file entry whose place a directory has taken.
// Without --remove either is an error, which guards against dropping entries by a mistyped name.
int remove_missing(const char *path)
{
    if (!state.allow_remove)
        return report_error("%s: does not exist and --remove not passed", path);
    idx_remove_path(the_index, path);
    return path_removed;
}

// Updates the entry of a path from the working tree: path_kept,
// path_removed, or -1 after an error.
int process_path(const char *path)
{
    size_t length = strlen(path);
    // A file reached through a symbolic link is not at this path as far as the index is concerned,
    // so it is turned away before any lookup.
    if (wt_path_crosses_symlink(path, length))
        return report_error("'%s' is beyond a symbolic link", path);
    staged_entry *old = stage0_entry(path);
    // An entry with the sparse flag is not compared with the work tree at all. It stays as it is,
    // or with --remove it goes, whether or not a file exists.
    if (old && (old->flags & idx_flag_sparse)) {
        if (!state.allow_remove)
            return path_kept;
        idx_remove_path(the_index, path);
        return path_removed;
    }
    file_status st;
    if (win_stat_nofollow(path, &st)) {
        // ENOTDIR arises when a leading directory has become a file: with "a" now a file, "a/b"
        // cannot exist either. Both errors therefore count as a missing file.
        if (errno == ENOENT || errno == ENOTDIR)
            return remove_missing(path);
        return report_error("lstat(\"%s\"): %s", path, strerror(errno));
    }
    if ((st.mode & file_type_mask) == file_type_directory) {
        content_id head;
        if (!old) {
            if (has_entries_below(path))
                return report_error("'%s' is a directory - add individual files instead",
                                    path);
            // A directory is accepted only when HEAD resolves inside it, which makes it a nested
            // repository to be recorded as a link. Any other directory gets an error asking for
            // the files inside.
            if (!ref_resolve_nested(path, "HEAD", &head))
                return add_one_path(nullptr, path, st);
            return report_error("'%s' is a directory - add files inside instead", path);
        }
        if (is_nested(old)) {
            if (!ref_resolve_nested(path, "HEAD", &head))
                return add_one_path(old, path, st);
            // The nested repository has no commit that can be read, for instance because it is not
            // checked out, so the recorded link is left alone.
            return path_kept;
        }
        return remove_missing(path);
    }
    // Here the path is no longer a directory. Replacing the link by a file would silently drop the
    // nested repository, so this is refused even with --replace.
    if (old && is_nested(old))
        return report_error("'%s' is a nested repository link, it is not replaced", path);
    return add_one_path(old, path, st);
}

void set_mark(const char *path)
{
    staged_entry *entry = stage0_entry(path);
    // A mark lives in the index entry, so a path without a stage 0 entry, such as an unmerged one,
    // cannot carry it.
    if (!entry)
        fatal_exit("unable to mark file %s", path);
    if (state.marking == mark_set)
        entry->flags |= state.mark_flag;
    else
        entry->flags &= ~state.mark_flag;
    // The entry is changed in place, without an insertion, so the cached tree and the changed flag
    // have to be updated by hand. Without the flag the command would roll the lock back and lose
    // the mark.
    ctree_mark_path_stale(the_index->cache_tree, path);
    the_index->changed = 1;
}

// Handles one path relative to the top of the work tree: 1 when it was
// handled, 0 when the path rule refused it.
bool update_one(const char *path)
{
    if (!path_allowed(path))
        return false;
    // The order sets the precedence: marking comes before --force-remove, and both come before
    // looking at the work tree. With a mark option and --force-remove together nothing is removed.
    if (state.marking != mark_none) {
        set_mark(path);
        return true;
    }
    if (state.force_remove) {
        idx_remove_path(the_index, path);
        print_action("remove", path);
        return true;
    }
    int result = process_path(path);
    // The index is written only at the end of the command, so this exit also discards what was
    // done for the earlier paths.
    if (result < 0)
        fatal_exit("unable to process path %s", path);
    print_action(result == path_removed ? "remove" : "add", path);
    return true;
}

// Runs after update_one, so a path just added already has the entry to change. A path that was
// just removed has none and ends the command, as does a symbolic link or a nested repository.
void apply_chmod(const char *path)
{
    if (!state.chmod_sign)
        return;
    staged_entry *entry = stage0_entry(path);
    if (!entry || (entry->mode & tree_mode_type_mask) != tree_mode_regular)
        fatal_exit("cannot chmod %cx '%s'", state.chmod_sign, path);
    // Only the mode in the index changes; the file in the work tree keeps its permissions.
    entry->mode = state.chmod_sign == '+' ? tree_mode_executable : tree_mode_file;
    ctree_mark_path_stale(the_index->cache_tree, path);
    the_index->changed = 1;
    if (state.verbose) {
        char action[16];
        snprintf(action, sizeof action, "chmod %cx", state.chmod_sign);
        print_action(action, path);
    }
}

// A path from the command line or from standard input: joined with the
// prefix, handled, and given the pending permission change.
void update_argument(const char *argument)
{
    repo_enter_work_tree();
    char *path = repo_join_prefix_strict(state.prefix, state.prefix_length, argument);
    // The owner frees the joined path on return, so nothing called below may keep the pointer.
    mem_owned_text path_owner(path);
    if (update_one(path))
        apply_chmod(path);
}

// Adds an entry from given values without looking at the work tree. Returns 0, or -1 when the path
// is refused, the entry cannot be made or the index does not take it.
int add_cacheinfo(uint32_t mode, const content_id &id, const char *path, int stage)
{
    if (!path_allowed(path))
        return -1;
    staged_entry *entry = idx_entry_new(mode, id, path, stage, 0);
    if (!entry)
        return -1;
    if (refresh_marks_assumed)
        entry->flags |= idx_flag_trust;
    int inserted = idx_insert_entry(the_index, entry, insert_options());
    if (inserted < 0) {
        free(entry);
        return insert_refused(path, inserted);
    }
    print_action("add", path);
    return 0;
}

void cacheinfo(const char *mode_text, const char *hex, const char *path)
{
    char *end;
    // strtoul reports overflow through errno only and does not clear it on success, so it is reset
    // first. Where long has 32 bits this is the check that catches a mode that is too large; the
    // comparison with UINT32_MAX serves wider longs.
    errno = 0;
    unsigned long mode = strtoul(mode_text, &end, 8);
    content_id id;
    // The mode is octal and must fill the whole argument: "100644" gives 33188, while "10064x"
    // stops at the x and is refused.
    if (!*mode_text || *end || errno || mode > UINT32_MAX || strlen(hex) != 40 ||
        hex_to_content_id(hex, id.hash))
        fatal_exit("--cacheinfo cannot add %s", path);
    if (add_cacheinfo(static_cast<uint32_t>(mode), id, path, 0))
        fatal_exit("--cacheinfo cannot add %s", path);
}

// A record read from standard input, C-unquoted when it is a quoted line.
const char *unquoted_record(text_buf *line, text_buf *unquoted)
{
    // With -z a record is taken literally, so a leading quote is then part of the name. The result
    // points into one of the two buffers and holds only until the next record is read.
    if (state.terminator != '\n' || line->data[0] != '"')
        return line->data;
    tbuf_clear(unquoted);
    const char *end = nullptr;
    // Text after the closing quote is an error too: "a"b is not taken as the path a.
    if (quote_c_parse(unquoted, line->data, &end) < 0 || (end && *end))
        fatal_exit("line is badly quoted: %s", line->data);
    return unquoted->data;
}

void read_paths_from_stdin()
{
    text_buf line;
    text_buf unquoted;
    tbuf_scope line_scope(line);
    tbuf_scope unquoted_scope(unquoted);
    // Each path is handled before the next one is read, so both buffers can be reused and the
    // input may be of any length.
    while (tbuf_read_line(&line, stdin, state.terminator) != EOF)
        update_argument(unquoted_record(&line, &unquoted));
}

bool is_hex_digit(char c)
{
    // The cast matters where char is signed: a byte above 127 would otherwise give a negative
    // index.
    return hex_digit_value[static_cast<unsigned char>(c)] >= 0;
}

// One entry line: "mode SP [type SP] id [SP stage] TAB path".
void index_info_line(text_buf *line, text_buf *unquoted)
{
    const char *text = line->data;
    char *end;
    errno = 0;
    unsigned long mode = strtoul(text, &end, 8);
    if (end == text || *end != ' ' || errno || mode > UINT32_MAX)
        fatal_exit("malformed index info %s", text);
    const char *blank = end;
    const char *tab = strchr(blank, '\t');
    // At least 40 characters must lie between the first blank and the tab. This also makes it
    // valid to read the two characters before the tab below.
    if (!tab || tab - blank - 1 < 40)
        fatal_exit("malformed index info %s", text);
    int stage = 0;
    const char *id_end = tab;
    // A blank two places before the tab cannot belong to an id of 40 hex digits, so a single digit
    // after it must be the stage.
    if (tab[-2] == ' ' && tab[-1] >= '0' && tab[-1] <= '3') {
        stage = tab[-1] - '0';
        id_end = tab - 2;
    }
    // The id is found by counting back from its end, which skips the optional type without reading
    // it. In "100644 blob <id>" followed by a tab, the tab is at 52 and the id starts at 12, after
    // the blank at 11.
    const char *id_start = id_end - 40;
    // A stage takes two more characters off the length tested above. With just 40 characters
    // between blank and tab, the start would fall one before the blank, so it is tested again.
    if (id_start <= blank || id_start[-1] != ' ')
        fatal_exit("malformed index info %s", text);
    // The digits are checked here because the result of the conversion below is not looked at.
    for (const char *p = id_start; p < id_end; p++)
        if (!is_hex_digit(*p))
            fatal_exit("malformed index info %s", text);
    content_id id;
    hex_to_content_id(id_start, id.hash);

    text_buf path_line;
    tbuf_scope path_scope(path_line);
    // The path gets a buffer of its own so that unquoted_record sees a possible quote as its first
    // character.
    tbuf_append_text(&path_line, tab + 1);
    const char *path = unquoted_record(&path_line, unquoted);
    if (!path_allowed(path))
        return;
    // Mode 0 asks for removal. The id plays no part then, but it still had to be 40 hex digits to
    // get this far.
    if (!mode) {
        idx_remove_path(the_index, path);
        print_action("remove", path);
        return;
    }
    if (add_cacheinfo(static_cast<uint32_t>(mode), id, path, stage))
        fatal_exit("unable to update %s", path);
}

void read_index_info()
{
    // Each line states outright what the index should hold, so no further options are asked for.
    // The switches are not restored; --index-info has to be the last argument, so no later path
    // sees them.
    state.allow_add = state.allow_replace = state.allow_remove = true;
    text_buf line;
    text_buf unquoted;
    tbuf_scope line_scope(line);
    tbuf_scope unquoted_scope(unquoted);
    while (tbuf_read_line(&line, stdin, state.terminator) != EOF)
        index_info_line(&line, &unquoted);
}

// The entry for path at stage taken from the tree of treeish, or null
// (with an error naming the side unless quiet).
staged_entry *entry_from_tree(const content_id &treeish, const char *path, int stage,
                              const char *side, bool quiet)
{
    content_id id;
    uint32_t mode = 0;
    // A directory in the tree counts as not found, because the index holds only what can be an
    // entry. The caller owns the returned entry and frees it unless the index takes it.
    if (tree_find_path_entry(treeish, path, &id, &mode) || tree_mode_is_dir(mode)) {
        if (!quiet)
            report_error("%s: not in %s branch.", path, side);
        return nullptr;
    }
    return idx_entry_new(mode, id, path, stage, 0);
}

// Compares mode and content only; path, stage and stat data are left out.
bool same_entry(const staged_entry *a, const staged_entry *b)
{
    return a->mode == b->mode && !content_id_compare(a->id, b->id);
}

bool path_is_unmerged(const char *path)
{
    size_t length = strlen(path);
    int position = stage0_position(path);
    if (position >= 0)
        return false;
    // Without a stage 0 entry, higher stages of the path would begin right at the insertion place.
    // An entry of the same name there means unmerged; another name means the path is not in the
    // index.
    position = -position - 1;
    return position < static_cast<int>(the_index->count) &&
           !idx_entry_name_differs(the_index->entries[position], path, length);
}

// Brings back the conflict stages of one path: 0, or -1 when it failed.
int unresolve_one(const content_id &ours, const content_id &theirs, const char *path)
{
    int position = stage0_position(path);
    if (position >= 0) {
        // The stages recorded when the conflict was resolved are tried first, as they are the
        // exact ones. Only if that leaves the path merged are stages 2 and 3 rebuilt from the two
        // commits, and then without a stage 1.
        undo_unmerge_at(the_index, position);
        if (path_is_unmerged(path))
            return 0;
    }
    if (path_is_unmerged(path)) {
        con_print_stream(stderr, "%s: skipping still unmerged path.\n", path);
        return 0;
    }
    staged_entry *mine = entry_from_tree(ours, path, 2, "our", false);
    staged_entry *other = entry_from_tree(theirs, path, 3, "their", false);
    int result = 0;
    if (!mine || !other) {
        result = -1;
    } else if (same_entry(mine, other)) {
        con_print_stream(stderr, "%s: identical in both, skipping.\n", path);
    } else {
        // The resolved entry has to go first, as a path is either merged at stage 0 or has higher
        // stages, not both.
        idx_remove_path(the_index, path);
        if (idx_insert_entry(the_index, mine, idx_insert_may_add)) {
            result = report_error("%s: cannot add our version to the index.", path);
        } else {
            // The index now owns the entry; clearing the pointer turns the free at the end into a
            // no-op for it.
            mine = nullptr;
            if (idx_insert_entry(the_index, other, idx_insert_may_add))
                result = report_error("%s: cannot add their version to the index.", path);
            else
                other = nullptr;
        }
    }
    free(mine);
    free(other);
    return result;
}

void unresolve(int argc, const char **argv, int first, lock_record *lock)
{
    // The lookups below rely on sorted entries, so paths still waiting in the batch are sorted in
    // first.
    idx_batch_end(the_index);
    content_id ours;
    content_id theirs;
    if (revname_to_id("HEAD", &ours))
        fatal_exit("no HEAD -- no initial commit yet?");
    if (revname_to_id("MERGE_HEAD", &theirs)) {
        con_print_stream(stderr, "Not in the middle of a merge.\n");
        // Leaves the program at once with success, so changes made by earlier options are not
        // written either.
        lock_rollback(lock);
        exit(0);
    }
    int failed = 0;
    for (int i = first; i < argc; i++) {
        char *path = repo_join_prefix_strict(state.prefix, state.prefix_length, argv[i]);
        mem_owned_text path_owner(path);
        if (!path_allowed(path))
            continue;
        if (unresolve_one(ours, theirs, path))
            failed = 1;
    }
    // All or nothing: one failed path drops the changes of the whole run, as clearing changed
    // keeps the caller from writing the index. A path refused by the path rule does not count
    // here; it is skipped and only affects the exit code.
    if (failed) {
        the_index->changed = 0;
        lock_rollback(lock);
        state.status = 1;
    }
}

// Updates again the entries that differ from HEAD and match the given paths, using the options set
// so far. Without a HEAD commit every matching merged entry is updated.
void restage(int argc, const char **argv, int first)
{
    idx_batch_end(the_index);
    repo_enter_work_tree();
    std::vector<const char *> words(argv + first, argv + argc);
    // repo_prefix_args receives no count, so the list needs a null at its end.
    words.push_back(nullptr);
    const char **prefixes = repo_prefix_args(state.prefix, words.data());
    content_id head;
    bool has_head = !revname_to_id("HEAD", &head);
    for (uint32_t i = 0; i < the_index->count; i++) {
        staged_entry *entry = the_index->entries[i];
        if (idx_entry_stage(entry) || !idx_entry_in_prefixes(entry, prefixes))
            continue;
        if (has_head) {
            staged_entry *committed = entry_from_tree(head, entry->path, 0, "HEAD", true);
            bool same = committed && same_entry(committed, entry);
            free(committed);
            if (same)
                continue;
        }
        // The text is copied because update_one may replace or remove the entry, and entry->path
        // with it.
        std::string path = entry->path;
        uint32_t count = the_index->count;
        update_one(path.c_str());
        // An insertion or removal shifts the positions, so the walk begins anew. The largest
        // uint32_t value wraps to 0 when the loop adds one.
        if (the_index->count != count)
            i = static_cast<uint32_t>(-1); // start over
    }
    // The joined prefixes are the words' own.
    if (prefixes == words.data())
        for (const char *word : words)
            free(const_cast<char *>(word));
    // An earlier failed refresh no longer counts for the exit code after this; a refused path
    // still does.
    state.status = 0;
}

// Uses only the options that stand before it: "-q --refresh" is quiet, "--refresh -q" is not. It
// ends the batch and does not begin a new one, so later paths are inserted outside it.
void refresh(int extra_bits)
{
    idx_batch_end(the_index);
    repo_enter_work_tree();
    preload_run_threads(the_index, nullptr);
    if (idx_refresh_all(the_index, state.refresh_bits | extra_bits, nullptr, nullptr, nullptr))
        state.status = 1;
}

bool is_word(const char *argument, const char *word)
{
    return !strcmp(argument, word);
}

} // namespace

// Works through the arguments from left to right, acting on each path as it comes, and writes the
// index once at the end. Options that consume the rest of the line leave the loop. Fatal errors on
// the way leave the index file as it was.
int index_update_command(int argc, const char **argv, const char *prefix)
{
    state = update_state{};
    state.prefix = prefix;
    state.prefix_length = prefix ? strlen(prefix) : 0;
    cfg_read_all(cfg_default_handler, nullptr);

    static lock_record lock;
    // Failing to get the lock is not fatal yet: a run that changes nothing, such as a refresh of
    // an up-to-date index, can do without it.
    int lock_fd = lock_take_index(&lock, 0);
    // Kept at once, since later calls overwrite errno before the error can be reported at the end.
    int lock_error = lock_fd < 0 ? errno : 0;
    idx_load(the_index);
    // Many paths may come: new ones are sorted in once, at the end.
    idx_batch_begin(the_index);

    bool options_allowed = true;
    for (int i = 1; i < argc; i++) {
        const char *argument = argv[i];
        // A lone "-" is treated as an option and rejected as unknown. A path that begins with a
        // dash has to come after "--".
        if (!options_allowed || argument[0] != '-') {
            update_argument(argument);
            continue;
        }
        bool last = i == argc - 1;
        if (is_word(argument, "--")) {
            options_allowed = false;
        } else if (is_word(argument, "-q")) {
            state.refresh_bits |= idx_refresh_all_quiet;
        } else if (is_word(argument, "--ignore-submodules")) {
            state.refresh_bits |= idx_refresh_all_skip_nested;
        } else if (is_word(argument, "--add")) {
            state.allow_add = true;
        } else if (is_word(argument, "--replace")) {
            state.allow_replace = true;
        } else if (is_word(argument, "--remove")) {
            state.allow_remove = true;
        } else if (is_word(argument, "--unmerged")) {
            state.refresh_bits |= idx_refresh_all_unmerged_ok;
        } else if (is_word(argument, "--refresh")) {
            refresh(0);
        } else if (is_word(argument, "--really-refresh")) {
            refresh(idx_refresh_all_full);
        } else if (is_word(argument, "--cacheinfo")) {
            // Three arguments must follow: with i at 1, argc has to be at least 5. They are then
            // skipped, so none of them is taken for an option or a path.
            if (i + 3 >= argc)
                fatal_exit("--cacheinfo <mode> <id> <path>");
            cacheinfo(argv[i + 1], argv[i + 2], argv[i + 3]);
            i += 3;
        } else if (is_word(argument, "--chmod=+x") || is_word(argument, "--chmod=-x")) {
            if (last)
                fatal_exit("%s: missing a path after it", argument);
            // "--chmod=" has 8 characters, so index 8 is the sign.
            state.chmod_sign = argument[8];
        } else if (is_word(argument, "--assume-unchanged") ||
                   is_word(argument, "--no-assume-unchanged")) {
            // The third character tells the two forms apart, "--no-..." from "--assume-...". A
            // later mark option replaces the earlier one, because there is just one mode and one
            // flag.
            state.marking = argument[2] == 'n' ? mark_clear : mark_set;
            state.mark_flag = idx_flag_trust;
        } else if (is_word(argument, "--skip-worktree") ||
                   is_word(argument, "--no-skip-worktree")) {
            state.marking = argument[2] == 'n' ? mark_clear : mark_set;
            state.mark_flag = idx_flag_sparse;
        } else if (is_word(argument, "--info-only")) {
            state.info_only = true;
        } else if (is_word(argument, "--force-remove")) {
            state.force_remove = true;
        } else if (is_word(argument, "-z")) {
            state.terminator = 0;
        } else if (is_word(argument, "--stdin")) {
            if (!last)
                fatal_exit("--stdin must be at the end");
            read_paths_from_stdin();
            break;
        } else if (is_word(argument, "--index-info")) {
            if (!last)
                fatal_exit("--index-info must be at the end");
            read_index_info();
            break;
        } else if (is_word(argument, "--unresolve")) {
            // The remaining arguments are paths for unresolve, which also gets the lock because it
            // may have to roll it back.
            unresolve(argc, argv, i + 1, &lock);
            break;
        } else if (is_word(argument, "--again") || is_word(argument, "-g")) {
            restage(argc, argv, i + 1);
            break;
        } else if (is_word(argument, "--ignore-missing")) {
            state.refresh_bits |= idx_refresh_all_ignore_missing;
        } else if (is_word(argument, "--verbose")) {
            state.verbose = true;
        } else if (is_word(argument, "--clear-resolve-undo")) {
            undo_forget_all(the_index);
        } else if (is_word(argument, "-h") || is_word(argument, "--help")) {
            usage_exit(usage_text);
        } else {
            fatal_exit("unknown option %s", argument);
        }
    }

    idx_batch_end(the_index);
    if (the_index->changed) {
        if (lock_fd < 0) {
            // With -q a lock held elsewhere ends the command without a message, but still with a
            // failing exit code.
            if (state.refresh_bits & idx_refresh_all_quiet)
                exit(exit_fatal);
            lock_fail_fatal(repo_index_file_path(), lock_error);
        }
        // The new index goes into the lock file, and the commit puts that in place of the old one,
        // so other readers do not meet a half-written index.
        if (idx_write_fd(the_index, lock_fd) || lock_commit_index(&lock))
            fatal_exit("unable to write the new index file");
    } else if (lock_fd >= 0) {
        // Nothing to save, so the lock is given up and the existing index file stays untouched.
        lock_rollback(&lock);
    }
    return state.status || state.refused ? 1 : 0;
}
