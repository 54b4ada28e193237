// Finding the repository from the current directory, deciding the work
// tree, the prefix of the command, and the file systems the walk crosses.
#include <cstdlib>
#include <cstring>

#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/env/env_var.h"
#include "base/files/path.h"
#include "base/files/real_path.h"
#include "base/locations/path_buffers.h"
#include "base/locations/repo_locations.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "platform/platform.h"

namespace {

// Sizes of the current-directory buffers: the walk, the position below a
// work tree named by the variable, the one computed by strict discovery,
// and the inside tests.
constexpr size_t walk_cwd_size = path_buffer_size;
constexpr size_t variable_below_size = path_buffer_size > 1024 ? path_buffer_size : 1024;
constexpr size_t strict_below_size = path_max_length + 1;
constexpr size_t inside_cwd_size = path_max_length + 1;
// A repository-directory variable this long leaves too little room for
// the names inside it.
constexpr size_t dir_variable_limit = path_max_length - 38;

// The prefix handed to the command: a position below the top and '/'.
char prefix_buffer[variable_below_size + 1];

bool work_tree_decided;
char *decided_work_tree;
bool work_tree_entered;

// A copy of an environment value (or null) that outlives later changes of
// the environment.
char *env_value_copy(const char *name)
{
    const char *value = win_env_get(name);
    return value ? mem_dup_text(value) : nullptr;
}

const char *with_slash(const char *position)
{
    size_t length = strlen(position);
    if (length + 2 > sizeof(prefix_buffer))
        fatal_exit("too long path: %.60s", position);
    memcpy(prefix_buffer, position, length);
    prefix_buffer[length] = '/';
    prefix_buffer[length + 1] = '\0';
    return prefix_buffer;
}

void change_dir_or_die(const char *path)
{
    if (compat_change_dir(path))
        fatal_errno_exit("cannot change to '%s'", path);
}

void come_back_or_die(const char *start)
{
    if (compat_change_dir(start))
        fatal_errno_exit("cannot come back to '%s'", start);
}

void switch_dir_or_die(const char *path)
{
    if (repo_switch_dir(path))
        fatal_exit("cannot use '%s' as the repository directory", path);
}

// The part of the current directory below directory (after its '/'; the
// end of the text when they are the same), or null when the current
// directory is not inside it. Both sides are compared in their physical
// form.
const char *cwd_below(char *buffer, size_t size, const char *directory)
{
    if (!win_current_dir(buffer, size))
        fatal_errno_exit("unable to get the current working directory");
    if (!path_is_absolute(directory) || path_is_directory(directory))
        directory = path_real_absolute(directory);
    size_t length = strlen(directory);
    size_t root = static_cast<size_t>(win_root_prefix_length(directory));
    while (length > root && directory[length - 1] == '/')
        length--;
    if (!compat_path_prefix_equal(buffer, directory, length))
        return nullptr;
    const char *rest = buffer + length;
    if (*rest == '/')
        return rest + 1;
    if (*rest && (!length || directory[length - 1] != '/'))
        return nullptr;
    return rest;
}

int cwd_is_inside(const char *directory)
{
    char buffer[inside_cwd_size];
    return cwd_below(buffer, sizeof(buffer), directory) ? 1 : 0;
}

// Discovery when the repository-directory variable names the repository.
const char *discover_from_variable(const char *dir, const char *work_tree, int *not_found)
{
    if (strlen(dir) >= dir_variable_limit)
        fatal_exit("%s is too long", repo_dir_variable);
    if (!repo_is_repo_dir(dir)) {
        if (not_found) {
            *not_found = 1;
            return nullptr;
        }
        fatal_exit("not a vok repository: '%s'", dir);
    }
    if (!work_tree) {
        repo_use_cwd_as_work_tree();
        repo_check_format(not_found);
        return nullptr;
    }
    repo_check_format(not_found);
    char buffer[variable_below_size];
    const char *below = cwd_below(buffer, sizeof(buffer), work_tree);
    if (!below || !*below)
        return nullptr;
    switch_dir_or_die(path_real_absolute(dir));
    change_dir_or_die(work_tree);
    return with_slash(below);
}

enum class walk_result { none, work_tree, bare };

// Discovery by walking up from the current directory.
const char *discover_by_walking(const char *work_tree, const char *ceilings, int *not_found)
{
    char cwd[walk_cwd_size];
    if (!win_current_dir(cwd, sizeof(cwd)))
        fatal_errno_exit("unable to get the current working directory");
    int ceiling = path_longest_ancestor(cwd, ceilings);
    if (ceiling < 0 && path_has_drive_prefix(cwd))
        ceiling = 1;
    const bool one_file_system = !cfg_env_bool(across_fs_variable, 0);
    const uint64_t device = one_file_system ? repo_device_of(".", cwd) : 0;
    const int root = win_root_prefix_length(cwd);
    const int start_length = static_cast<int>(strlen(cwd));
    int length = start_length;

    walk_result found = walk_result::none;
    for (;;) {
        if (char *linked = repo_read_link_file(repo_dir_default_name)) {
            switch_dir_or_die(linked);
            free(linked);
            found = walk_result::work_tree;
            break;
        }
        if (repo_is_repo_dir(repo_dir_default_name)) {
            found = walk_result::work_tree;
            break;
        }
        if (repo_is_repo_dir(".")) {
            found = walk_result::bare;
            break;
        }
        int at = length;
        while (--at > ceiling && cwd[at] != '/') {
        }
        if (at <= ceiling)
            break;
        if (one_file_system && repo_device_of("..", nullptr) != device) {
            if (not_found) {
                come_back_or_die(cwd);
                *not_found = 1;
                return nullptr;
            }
            fatal_exit("not a vok repository (or any parent up to mount point %.*s)\n"
                       "Stopping at file-system boundary (%s not set).",
                       length > root ? length : root, cwd, across_fs_variable);
        }
        if (compat_change_dir(".."))
            fatal_errno_exit("cannot change to '%.*s/..'", length, cwd);
        length = at;
    }

    // The directory where the repository was found, never shorter than the
    // root.
    const int found_length = length > root ? length : root;
    switch (found) {
    case walk_result::none:
        if (!not_found)
            fatal_exit("not a vok repository (or any of the parent directories): %s",
                       repo_dir_default_name);
        come_back_or_die(cwd);
        *not_found = 1;
        return nullptr;
    case walk_result::work_tree:
        inside_repo_dir_state = 0;
        if (!work_tree)
            inside_work_tree_state = 1;
        free(work_tree_path);
        work_tree_path = mem_dup_bytes(cwd, static_cast<size_t>(found_length));
        repo_check_format(not_found);
        if (length == start_length)
            return nullptr;
        return with_slash(cwd + length + 1);
    case walk_result::bare:
        inside_repo_dir_state = 1;
        if (!work_tree)
            inside_work_tree_state = 0;
        if (length == start_length) {
            switch_dir_or_die(".");
        } else {
            come_back_or_die(cwd);
            cwd[found_length] = '\0';
            switch_dir_or_die(cwd);
        }
        repo_check_format(not_found);
        return nullptr;
    }
    return nullptr;
}

} // namespace

const char *repo_discover(int *not_found)
{
    mem_owned_text work_tree(env_value_copy(work_tree_variable));
    mem_owned_text ceilings(env_value_copy(ceiling_dirs_variable));
    mem_owned_text dir(env_value_copy(repo_dir_variable));
    if (not_found)
        *not_found = 0;
    // A relative work tree is taken from the starting directory, before
    // discovery changes it.
    if (work_tree.text && !path_is_absolute(work_tree.text))
        repo_work_tree_path();
    const char *prefix = dir.text ? discover_from_variable(dir.text, work_tree.text, not_found)
                                  : discover_by_walking(work_tree.text, ceilings.text, not_found);
    if (startup_record_ptr)
        startup_record_ptr->inside_repository = !not_found || !*not_found ? 1 : 0;
    return prefix;
}

const char *repo_discover_strict()
{
    const char *prefix = repo_discover(nullptr);
    if (inside_work_tree_state >= 0)
        return prefix;
    // The work tree comes from the configuration or the work-tree variable:
    // the prefix is computed again from the starting directory. The
    // repository directory must stay reachable from there.
    if (prefix) {
        const char *dir = repo_dir_path();
        if (!path_is_absolute(dir))
            switch_dir_or_die(path_real_absolute(dir));
        if (compat_change_dir(prefix))
            fatal_errno_exit("cannot come back to the starting directory '%s'", prefix);
    }
    const char *tree = repo_work_tree_path();
    if (!tree)
        return nullptr;
    char buffer[strict_below_size];
    const char *below = cwd_below(buffer, sizeof(buffer), tree);
    if (!below || !*below)
        return nullptr;
    change_dir_or_die(tree);
    return with_slash(below);
}

const char *repo_work_tree_path()
{
    if (work_tree_decided)
        return decided_work_tree;
    work_tree_decided = true;
    if (const char *variable = win_env_get(work_tree_variable)) {
        decided_work_tree = mem_dup_text(path_real_absolute(variable));
        bare_repo_setting = 0;
        // Children start in other directories: they get the same tree.
        if (!path_is_absolute(variable))
            env_set_var(work_tree_variable, decided_work_tree, 1);
    } else if (bare_repo_setting > 0 || !work_tree_path) {
        decided_work_tree = nullptr;
    } else if (path_is_absolute(work_tree_path)) {
        decided_work_tree = mem_dup_text(work_tree_path);
        bare_repo_setting = 0;
    } else {
        decided_work_tree = mem_dup_text(path_real_absolute(path_in_repo("%s", work_tree_path)));
        bare_repo_setting = 0;
    }
    return decided_work_tree;
}

void repo_forget_work_tree_decision()
{
    free(decided_work_tree);
    decided_work_tree = nullptr;
    work_tree_decided = false;
}

int repo_is_bare_mode()
{
    return bare_repo_setting && !repo_work_tree_path() ? 1 : 0;
}

void repo_assign_work_tree(const char *path)
{
    if (bare_repo_setting >= 0)
        fatal_exit("the work tree must be set before the configuration is read");
    free(decided_work_tree);
    decided_work_tree = mem_dup_text(path_real_absolute(path));
    work_tree_decided = true;
    bare_repo_setting = 0;
}

void repo_use_cwd_as_work_tree()
{
    char cwd[walk_cwd_size];
    if (!win_current_dir(cwd, sizeof(cwd)))
        fatal_errno_exit("unable to get the current working directory");
    free(work_tree_path);
    work_tree_path = mem_dup_text(cwd);
    inside_work_tree_state = 1;
}

void repo_enter_work_tree()
{
    if (work_tree_entered)
        return;
    work_tree_entered = true;
    const char *tree = repo_work_tree_path();
    if (!tree)
        fatal_exit("this operation must be run in a work tree");
    // The repository directory is made absolute while a relative one still
    // means what it says.
    char *dir = mem_dup_text(path_make_absolute(repo_dir_path()));
    change_dir_or_die(tree);
    switch_dir_or_die(path_relative_to(dir, tree));
    free(dir);
}

int repo_cwd_in_work_tree()
{
    if (inside_work_tree_state < 0) {
        const char *tree = repo_work_tree_path();
        inside_work_tree_state = tree ? cwd_is_inside(tree) : 0;
    }
    return inside_work_tree_state;
}

int repo_cwd_in_repo_dir()
{
    if (inside_repo_dir_state < 0)
        inside_repo_dir_state = cwd_is_inside(repo_dir_path());
    return inside_repo_dir_state;
}

uint64_t repo_device_of(const char *path, const char *shown)
{
    file_status st;
    if (win_stat_follow(path, &st))
        fatal_errno_exit("cannot stat '%s'", shown ? shown : path);
    return st.device;
}
