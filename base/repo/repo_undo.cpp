#include "base/repo/repo_undo.h"

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/files/path.h"
#include "base/files/signal_cleanup.h"
#include "platform/platform.h"

namespace {

struct undo_state {
    bool active = false;
    bool registered = false;
    int owner = 0; // the process that began the creation
    std::vector<std::string> made;
};

undo_state *state()
{
    // Never destroyed: the clean-up at exit runs after static destructors
    // may have run.
    static undo_state *instance = new undo_state;
    return instance;
}

// Removes path and, when it is a directory (never a link to one), what it
// holds.
void remove_tree(const std::string &path)
{
    file_status st;
    if (win_stat_nofollow(path.c_str(), &st))
        return;
    if ((st.mode & file_type_mask) != file_type_directory) {
        win_remove_file(path.c_str());
        return;
    }
    if (dir_stream *dir = win_dir_open(path.c_str())) {
        std::vector<std::string> names;
        while (dir_entry *entry = win_dir_next_entry(dir)) {
            std::string name = entry->name;
            if (name != "." && name != "..")
                names.push_back(path + "/" + name);
        }
        win_dir_close(dir);
        for (const std::string &name : names)
            remove_tree(name);
    }
    win_remove_dir(path.c_str());
}

void undo_at_exit()
{
    repo_undo_now();
}

void undo_on_signal(int signal_number)
{
    undo_state *s = state();
    if (s->active && s->owner == compat_process_id()) {
        for (size_t i = s->made.size(); i-- > 0;) {
            const char *path = s->made[i].c_str();
            if (win_remove_file(path))
                win_remove_dir(path);
        }
        s->active = false;
    }
    sigstack_pop(signal_number);
    std::raise(signal_number);
}

} // namespace

void repo_undo_begin()
{
    undo_state *s = state();
    if (!s->registered) {
        s->registered = true;
        sigstack_push_common(undo_on_signal);
        std::atexit(undo_at_exit);
    }
    if (!s->active) {
        s->active = true;
        s->owner = compat_process_id();
        s->made.clear();
    }
}

void repo_undo_note(const char *path)
{
    undo_state *s = state();
    if (s->active)
        s->made.emplace_back(path_make_absolute(path));
}

void repo_undo_finish()
{
    undo_state *s = state();
    s->active = false;
    s->made.clear();
}

void repo_undo_now()
{
    undo_state *s = state();
    if (!s->active || s->owner != compat_process_id())
        return;
    s->active = false;
    // Out of what is to go first: Windows removes no directory that is a
    // process's current one. The first path made lies in one that was there.
    if (!s->made.empty()) {
        std::string first = s->made[0];
        while (first.size() > 1 && compat_is_dir_separator(first.back()))
            first.pop_back();
        const char *last_part = compat_path_last_part(first.c_str());
        if (last_part > first.c_str()) {
            first.resize(static_cast<size_t>(last_part - first.c_str()));
            compat_change_dir(first.c_str());
        }
    }
    for (size_t i = s->made.size(); i-- > 0;)
        remove_tree(s->made[i]);
    s->made.clear();
}
