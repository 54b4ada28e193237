// Committing notes tries, and the rewrite copy.
#include "history/notes/notes_commit.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/name_list.h"
#include "history/notes/note_combine.h"
#include "history/notes/note_trie.h"
#include "history/notes/notes_display.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "platform/platform.h"
#include "refs/store/ref_store.h"
#include "refs/update/ref_update.h"

// Records changed tries as commits on their references, and carries notes over when commits are
// rewritten. A rewrite copy runs from notes_remap_begin, which settles the references and the way
// of combining, through notes_remap_one for each pair of commits, to notes_remap_end. The copies
// change only the tries in memory; the references move when notes_remap_end passes each trie to
// notes_commit. Since notes_remap_begin may return null, callers must test for that before
// notes_remap_one, while notes_remap_end accepts null.
const char notes_rewrite_mode_variable[] = "VOK_NOTES_REWRITE_MODE";
const char notes_rewrite_ref_variable[] = "VOK_NOTES_REWRITE_REF";

namespace {

const char log_prefix[] = "notes: ";
const char rewrite_key_prefix[] = "notes.rewrite.";
const char rewrite_mode_key[] = "notes.rewritemode";
const char rewrite_ref_key[] = "notes.rewriteref";
const char rewrite_message[] = "Copied notes to rewritten commits";

} // namespace

struct notes_remap_state {
    // Ends with a null pointer. It is set only once the references are known, so it must not be
    // read before that.
    note_trie **tries;
    std::string command;
    bool enabled = true;
    note_combine_fn combine = notes_combine_concatenate;
    name_list refs;
    // These two marks make the environment win: while one is set, read_rewrite_config passes over
    // the matching setting.
    bool refs_from_environment = false;
    bool mode_from_environment = false;
};

void notes_commit(note_trie *trie, const char *message)
{
    if (!trie)
        trie = &default_note_trie;
    if (!trie->initialised || !trie->ref_name || !*trie->ref_name)
        fatal_exit("internal error: a notes trie without a reference is committed");
    // An unchanged trie makes no commit, which lets notes_remap_end call this for every trie.
    if (!trie->changed)
        return;
    std::string log_text = std::string(log_prefix) + message;
    if (log_text.back() != '\n')
        log_text += '\n';
    content_id tree;
    if (notes_write_tree(trie, &tree))
        fatal_exit("failed to write the notes tree");

    // Starts zeroed so that a reference that does not exist yet hands no unset bytes to the update
    // below.
    content_id previous{};
    commit_chain *parents = nullptr;
    bool exists = !ref_read_id(trie->ref_name, &previous);
    if (exists) {
        commit_rec *parent = commit_from_id_peeled(previous, 1);
        if (!parent)
            fatal_exit("the notes reference %s does not name a commit", trie->ref_name);
        commit_chain_push(parent, &parents);
    }
    content_id commit;
    // One string serves both texts: the message "test" is committed as "test" with a newline,
    // while the log line reads "notes: test".
    if (commit_create_object(log_text.c_str() + strlen(log_prefix), tree, parents, &commit,
                             nullptr))
        fatal_exit("failed to commit the notes tree");
    // The log message is one line.
    std::string log_line = log_text;
    log_line.pop_back();
    ref_update_or_report(log_line.c_str(), trie->ref_name, commit, &previous, 0,
                         ref_policy_fatal);
    // Reached only after the reference has moved, as the failures above are fatal; another call
    // then does nothing until the trie changes again.
    trie->changed = 0;
}

namespace {

int read_rewrite_config(const char *key, const char *value, void *data)
{
    auto *state = static_cast<notes_remap_state *>(data);
    size_t prefix_length = strlen(rewrite_key_prefix);
    // For the command amend this matches notes.rewrite.amend. The dot in the prefix keeps
    // notes.rewritemode and notes.rewriteref out of this branch.
    if (!strncmp(key, rewrite_key_prefix, prefix_length) &&
        state->command == key + prefix_length) {
        state->enabled = cfg_parse_bool_word(key, value) != 0;
        return 0;
    }
    if (!state->mode_from_environment && !strcmp(key, rewrite_mode_key)) {
        if (!value)
            return report_error("missing value for '%s'", key);
        state->combine = notes_combine_by_name(value);
        if (!state->combine)
            report_error("%s: no combination named '%s'", key, value);
        return 0;
    }
    if (!state->refs_from_environment && !strcmp(key, rewrite_ref_key)) {
        if (!value)
            return report_error("missing value for '%s'", key);
        if (!strncmp(value, notes_ref_prefix, strlen(notes_ref_prefix)))
            notes_add_display_refs(&state->refs, value);
        else
            report_warning("%s is no notes reference (those live below %s): not rewritten", value,
                           notes_ref_prefix);
        return 0;
    }
    return cfg_default_handler(key, value, nullptr);
}

} // namespace

notes_remap_state *notes_remap_begin(const char *command)
{
    auto *state = new notes_remap_state;
    state->command = command;
    state->refs.owns_texts = 1;
    // The environment is read before the configuration because the callback depends on the marks
    // set here.
    if (const char *mode = win_env_get(notes_rewrite_mode_variable)) {
        state->combine = notes_combine_by_name(mode);
        if (!state->combine)
            report_error("%s: no combination named '%s'", notes_rewrite_mode_variable, mode);
        state->mode_from_environment = true;
    }
    if (const char *refs = win_env_get(notes_rewrite_ref_variable)) {
        notes_add_display_refs_list(&state->refs, refs);
        // Set even when the variable names nothing, as ":" does; the configured references are
        // then ignored and no copying takes place.
        state->refs_from_environment = true;
    }
    cfg_read_all(read_rewrite_config, state);
    if (!state->enabled || !state->refs.count) {
        nlist_clear(&state->refs, 0);
        delete state;
        return nullptr;
    }
    // The pointers borrow the texts of state->refs, so that list is cleared only after the tries
    // are loaded.
    std::vector<const char *> names;
    for (uint32_t i = 0; i < state->refs.count; i++)
        names.push_back(state->refs.items[i].text);
    names.push_back(nullptr);
    state->tries = notes_load_tries(names.data());
    nlist_clear(&state->refs, 0);
    return state;
}

int notes_remap_one(notes_remap_state *state, const content_id &old_id, const content_id &new_id)
{
    int result = 0;
    // A refusal in one trie does not keep the others from getting their copy.
    for (note_trie **trie = state->tries; *trie; trie++)
        if (notes_copy(*trie, old_id, new_id, 1, state->combine) == 1)
            result = 1;
    return result;
}

void notes_remap_end(notes_remap_state *state)
{
    if (!state)
        return;
    // The tries are committed one by one, so a fatal failure leaves the references before it
    // already moved.
    for (note_trie **trie = state->tries; *trie; trie++)
        notes_commit(*trie, rewrite_message);
    notes_free_tries(state->tries);
    delete state;
}
