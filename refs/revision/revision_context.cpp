// The full resolver: the basic forms, then the message search ':/text',
// the staging-index paths ':path' and ':N:path', and 'tree-ish:path', with
// the explanations printed for a caller that is about to give up on the
// argument.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text.h"
#include "objects/commit/commit.h"
#include "objects/records/object_table.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"
#include "platform/regex.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"

namespace {

// The mark that the message search gives the commits it has queued.
constexpr unsigned search_mark = 1u << 20;

void set_context_path(revname_context *context, const char *path)
{
    text_copy_bounded(context->path, path, sizeof context->path);
}

// ---------------------------------------------------------------------------
// ':/text'.

struct search_state {
    // The walk in search_messages takes commits off queue, so starts keeps the same commits as the
    // roots from which the marks are cleared afterwards.
    commit_chain *queue = nullptr;  // by date, newest first
    commit_chain *starts = nullptr; // every commit queued from a reference
};

// Gives 0 for a skipped reference as well, so one that cannot be used does not count as a failure
// of the search.
int queue_reference(const char *, const content_id &id, unsigned, void *data)
{
    auto *state = static_cast<search_state *>(data);
    repo_object *object = tag_peel_object(obj_load_by_id(id), nullptr, 0);
    // References that do not peel to a commit are passed over, and the mark keeps a commit named
    // by several references from being queued twice.
    if (!object || object->type != obj_type_commit || (object->marks & search_mark))
        return 0;
    auto *commit = reinterpret_cast<commit_rec *>(object);
    if (commit_load(commit))
        return 0;
    object->marks |= search_mark;
    commit_chain_insert_dated(commit, &state->queue);
    commit_chain_push(commit, &state->starts);
    return 0;
}

// 1 when the message of the commit (the text after its first blank line)
// matches.
bool message_matches(commit_rec *commit, const regex_t *pattern)
{
    char *owned = nullptr;
    const char *text = commit->text;
    // Without text in the record the object is read again into owned; otherwise owned stays null
    // and the free below does nothing.
    if (!text) {
        int type;
        unsigned long size;
        owned = static_cast<char *>(odb_read_object(commit->object.id, &type, &size, nullptr));
        if (!owned)
            return false;
        text = owned;
    }
    // Headers are never searched: with "tree ...\n\nFix" the match starts at "Fix", and a commit
    // without a blank line does not match.
    const char *message = strstr(text, "\n\n");
    bool matched = message && !regexec(pattern, message + 2, 0, nullptr, 0);
    free(owned);
    return matched;
}

// Takes the text after ':/' and walks back from all references, newest commit first; gives 0 and
// the first matching commit's id, or -1 when the queue runs out.
int search_messages(const char *text, content_id *id)
{
    const char *pattern_text = text;
    // A leading '!' is reserved and must be doubled to stand for itself: "!!fix" searches for
    // "!fix", while "!fix" is fatal.
    if (*text == '!') {
        if (text[1] != '!')
            fatal_exit("invalid search pattern: %s", text);
        pattern_text = text + 1;
    }
    regex_t pattern;
    if (regcomp(&pattern, pattern_text, REG_EXTENDED))
        fatal_exit("invalid search pattern: %s", text);

    search_state state;
    ref_visit_all(queue_reference, &state);
    int result = -1;
    while (state.queue) {
        commit_rec *commit = commit_chain_expand_newest(&state.queue, search_mark);
        if (commit_load(commit))
            continue;
        if (message_matches(commit, &pattern)) {
            *id = commit->object.id;
            result = 0;
            break;
        }
    }
    regfree(&pattern);
    // A match leaves the loop with commits still queued, so the rest of the queue is released
    // here.
    commit_chain_release(state.queue);
    // A mark left behind would make queue_reference skip that commit in a later search. The marks
    // are cleared before starts is released, since the loop walks that list.
    for (commit_chain *start = state.starts; start; start = start->next)
        commit_unmark_ancestry(start->item, search_mark);
    commit_chain_release(state.starts);
    return result;
}

// ---------------------------------------------------------------------------
// Paths.

// 1 when something exists at the working-tree path; 0 when nothing does
// (ENOENT or ENOTDIR); -1 for any other error.
int path_on_disk(const char *path)
{
    // Links are not followed, so a symbolic link counts as existing even when its target is
    // missing.
    file_status st;
    if (!win_stat_nofollow(path, &st))
        return 1;
    return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
}

// Null until revname_set_index_lookup is called. It returns 0 when the path is found at the stage;
// on failure it may set the last argument to a stage that does hold the path.
revname_index_lookup_fn index_lookup;

// Gives 0 when the lookup succeeds and -1 when quiet. Otherwise it ends in the most specific fatal
// message that fits, and returns -1 only when the disk check itself fails.
int resolve_index_path(const char *path, int stage, content_id *id, revname_context *context,
                       int quiet, const char *prefix)
{
    set_context_path(context, path);
    int other_stage = -1;
    if (index_lookup && !index_lookup(path, stage, id, &other_stage))
        return 0;
    if (quiet)
        return -1;
    // For ':2:f' with f held at stage 0, the hint is ':0:f'.
    if (other_stage >= 0)
        fatal_exit("path '%s' is in the index, but not at stage %d.\n"
                   "Did you mean ':%d:%s'?",
                   path, stage, other_stage, path);
    // The path was looked up as written, so a caller in a subdirectory may have meant one below
    // it. The two are joined without a separator, so prefix must end in '/': "sub/" and "a.c" give
    // "sub/a.c".
    if (prefix && *prefix && index_lookup) {
        text_buf prefixed;
        tbuf_scope prefixed_scope(prefixed);
        tbuf_printf(&prefixed, "%s%s", prefix, path);
        content_id found;
        int found_stage = -1;
        if (!index_lookup(prefixed.data, stage, &found, &found_stage) || found_stage >= 0)
            fatal_exit("path '%s' is in the index, but not '%s'.\n"
                       "Did you mean ':%d:%s'?",
                       prefixed.data, path, found_stage >= 0 ? found_stage : stage,
                       prefixed.data);
    }
    switch (path_on_disk(path)) {
    case 1:
        fatal_exit("path '%s' exists on disk, but not in the index", path);
    case 0:
        fatal_exit("path '%s' does not exist (neither on disk nor in the index)", path);
    default:
        return -1;
    }
}

// Explains why path was not found in the tree-ish (length bytes of
// expression); returns only when no explanation applies.
void explain_tree_path(const char *expression, size_t length, const content_id &tree,
                       const char *path, const char *prefix)
{
    // The expression goes on with ':path' after the tree-ish, so messages print it with a
    // precision, which printf takes as an int.
    int shown = static_cast<int>(length);
    int disk = path_on_disk(path);
    if (disk == 1)
        fatal_exit("path '%s' exists on disk, but not in '%.*s'", path, shown, expression);
    if (disk)
        return;
    if (prefix && *prefix) {
        text_buf prefixed;
        tbuf_scope prefixed_scope(prefixed);
        tbuf_printf(&prefixed, "%s%s", prefix, path);
        content_id found;
        uint32_t mode = revname_no_mode;
        if (!tree_find_path_entry(tree, prefixed.data, &found, &mode))
            fatal_exit("path '%s' exists, but not '%s'.\n"
                       "Did you mean '%.*s:%s'?",
                       prefixed.data, path, shown, expression, prefixed.data);
    }
    fatal_exit("path '%s' does not exist in '%.*s'", path, shown, expression);
}

// The first ':' of the expression outside braces, or null.
const char *find_path_colon(const char *expression)
{
    // Colons inside braces belong to a selector: in "main@{10:30}:a.c" the one after '}' is
    // returned. A '}' without an opening brace is ignored, so depth cannot drop below zero.
    int depth = 0;
    for (const char *at = expression; *at; at++) {
        if (*at == '{')
            depth++;
        else if (*at == '}' && depth)
            depth--;
        else if (*at == ':' && !depth)
            return at;
    }
    return nullptr;
}

} // namespace

void revname_set_index_lookup(revname_index_lookup_fn lookup)
{
    index_lookup = lookup;
}

// Gives 0 with *id set, or -1; unless quiet, most failures in the path forms end in a fatal
// message instead.
int revname_resolve_with_context(const char *expression, content_id *id,
                                 revname_context *context, int quiet, const char *prefix)
{
    // Cleared before anything can return, so a form without a path leaves an empty path and
    // revname_no_mode.
    memset(context, 0, sizeof *context);
    context->mode = revname_no_mode;
    size_t length = strlen(expression);
    if (!revname_resolve_basic(expression, length, id))
        return 0;

    if (expression[0] == ':') {
        // A bare ':/' has no text to search for and goes on as the index path "/".
        if (expression[1] == '/' && length > 2)
            return search_messages(expression + 2, id);
        // ':2:f' means f at stage 2, but ':2' and ':4:f' fall through to stage 0 with the paths
        // "2" and "4:f".
        if (expression[1] >= '0' && expression[1] <= '3' && expression[2] == ':')
            return resolve_index_path(expression + 3, expression[1] - '0', id, context, quiet,
                                      prefix);
        return resolve_index_path(expression + 1, 0, id, context, quiet, prefix);
    }

    const char *colon = find_path_colon(expression);
    if (!colon)
        return -1;
    size_t treeish_length = size_t(colon - expression);
    const char *path = colon + 1;
    content_id tree;
    if (revname_resolve_basic(expression, treeish_length, &tree)) {
        if (quiet)
            return -1;
        fatal_exit("invalid object name '%.*s'.", static_cast<int>(treeish_length), expression);
    }
    int result = tree_find_path_entry(tree, path, id, &context->mode);
    if (result && !quiet)
        explain_tree_path(expression, treeish_length, tree, path, prefix);
    // Recorded even when the path was not found. The id is the tree-ish as resolved, so for
    // 'HEAD:a.c' it is the commit's id, not that of its tree.
    context->tree = tree;
    set_context_path(context, path);
    return result;
}

// *mode is written on failure too, and stays revname_no_mode for index paths, since that lookup
// reports no mode.
int revname_resolve_with_mode(const char *expression, content_id *id, uint32_t *mode,
                              int quiet, const char *prefix)
{
    revname_context context;
    int result = revname_resolve_with_context(expression, id, &context, quiet, prefix);
    *mode = context.mode;
    return result;
}

// Quiet, so an unresolved path gives -1; a bad ':/' pattern is still fatal, because
// search_messages takes no quiet flag.
int revname_to_id(const char *expression, content_id *id)
{
    revname_context context;
    return revname_resolve_with_context(expression, id, &context, 1, nullptr);
}
