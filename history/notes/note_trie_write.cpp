// Writing a notes trie back as tree objects.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/report/report.h"
#include "history/notes/note_trie.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"

namespace {

// Turns the ordered stream of notes from notes_visit into nested tree objects, written from the
// deepest directory up. write_one receives each note or kept subtree, first merges in the extra
// entries that sort before it, then lets add_path file it under the right directory. The
// write_state carries the stack of open directories, the next extra entry and a failure mark.
// Paths must arrive in order, since a directory is written as soon as a path outside it appears.
constexpr unsigned mode_directory = 040000;
constexpr unsigned mode_file = 0100644;
// 40 digits and at most 19 slashes.
constexpr size_t longest_path = 59;

struct write_entry {
    std::string name;
    unsigned mode;
    content_id id;
};

// One directory being written: its entries, and the two-digit directory
// open below it (empty when none).
struct write_level {
    // The innermost level has an empty open_name; each level above it names the one directly
    // below.
    std::vector<write_entry> entries;
    std::string open_name;
};

struct write_state {
    std::vector<write_level> levels; // the root first
    const note_extra_entry *next_extra;
    // Once set it stays set: writing goes on after a failure, and notes_write_tree returns the
    // mark at the end.
    int failed;
};

bool entry_before(const write_entry &a, const write_entry &b)
{
    return idx_cmp_tree_order(a.name.data(), a.name.size(), a.mode, b.name.data(), b.name.size(),
                              b.mode) < 0;
}

// Writes the level as a tree object: 0 with *out, or -1.
int write_level_tree(write_level &level, content_id *out)
{
    // Entries come in id order; extra entries may order otherwise in a
    // tree, where a directory's name sorts as if it ended with '/'.
    std::stable_sort(level.entries.begin(), level.entries.end(), entry_before);
    std::string bytes;
    for (const write_entry &entry : level.entries) {
        char mode[16];
        // Octal without a leading zero, so a directory reads "40000 " and a file "100644 ". The
        // name, a NUL and the raw id bytes follow.
        snprintf(mode, sizeof mode, "%o ", entry.mode);
        bytes += mode;
        bytes += entry.name;
        bytes += '\0';
        bytes.append(reinterpret_cast<const char *>(entry.id.hash), content_id_size);
    }
    return odb_write_object(bytes.data(), bytes.size(), odb_type_word(obj_type_tree), out) < 0
               ? -1
               : 0;
}

// Writes and closes every level below depth, each becoming an entry of the
// level above.
void close_levels(write_state *state, size_t depth)
{
    // The deepest level goes first because its parent's entry needs the id of the finished tree.
    while (state->levels.size() > depth + 1) {
        write_level &inner = state->levels.back();
        content_id id;
        if (write_level_tree(inner, &id))
            state->failed = 1;
        write_level &outer = state->levels[state->levels.size() - 2];
        outer.entries.push_back(write_entry{outer.open_name, mode_directory, id});
        outer.open_name.clear();
        state->levels.pop_back();
    }
}

void add_path(write_state *state, const char *path, unsigned mode, const content_id &id)
{
    size_t depth = 0;
    // Follows the open directories for as long as the path shares them. With 12/34 open, the path
    // 12/56/rest stops at depth 1 with 56/rest left; 34 is then closed and 56 opened. A directory
    // closed too early and met again would become a second entry of the same name.
    while (depth + 1 < state->levels.size()) {
        const std::string &open = state->levels[depth].open_name;
        // Comparing two characters first ensures that path[2] exists, if only as the NUL.
        if (open.empty() || strncmp(path, open.c_str(), 2) || path[2] != '/')
            break;
        path += 3;
        depth++;
    }
    close_levels(state, depth);
    while (strlen(path) > 2 && path[2] == '/') {
        if (!state->levels.back().open_name.empty())
            fatal_exit("internal error: a notes directory opened twice");
        state->levels.back().open_name.assign(path, 2);
        state->levels.push_back(write_level{});
        path += 3;
    }
    if (strchr(path, '/'))
        fatal_exit("internal error: an unexpected notes path %s", path);
    state->levels.back().entries.push_back(write_entry{path, mode, id});
}

void write_extras_before(write_state *state, const char *path)
{
    // The extra entries must be in strcmp order for this merge to work. A null path takes all that
    // remain.
    while (state->next_extra && (!path || strcmp(state->next_extra->path, path) <= 0)) {
        const note_extra_entry *extra = state->next_extra;
        state->next_extra = extra->next;
        // A note at the same path wins.
        if (path && !strcmp(extra->path, path))
            continue;
        add_path(state, extra->path, extra->mode, extra->id);
    }
}

int write_one(const content_id &, const content_id &value, const char *path, void *data)
{
    auto *state = static_cast<write_state *>(data);
    std::string text(path);
    unsigned mode = mode_file;
    // A closing slash marks a subtree that was not loaded; its id goes in as a directory entry
    // without its notes being read.
    if (!text.empty() && text.back() == '/') {
        text.pop_back();
        mode = mode_directory;
    }
    if (text.size() > longest_path)
        fatal_exit("internal error: a notes path too long: %s", text.c_str());
    write_extras_before(state, text.c_str());
    add_path(state, text.c_str(), mode, value);
    return 0;
}

} // namespace

int notes_write_tree(note_trie *trie, content_id *out)
{
    if (!trie)
        trie = &default_note_trie;
    if (!trie->initialised)
        fatal_exit("internal error: the notes trie is used before it is set up");
    write_state state;
    state.levels.push_back(write_level{});
    state.next_extra = trie->first_extra;
    state.failed = 0;
    notes_visit(trie, notes_visit_keep_fanout | notes_visit_report_dirs, write_one, &state);
    // Extras that sort after the last note are still waiting here and must be added before the
    // levels are closed.
    write_extras_before(&state, nullptr);
    close_levels(&state, 0);
    // The root has no level above to take its entry, so it is written separately. An empty trie
    // still gives a tree.
    if (write_level_tree(state.levels[0], out))
        state.failed = 1;
    return state.failed;
}
