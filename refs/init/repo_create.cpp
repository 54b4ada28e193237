#include "refs/init/repo_create.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/env/env_var.h"
#include "base/env/exec_path.h"
#include "base/files/io.h"
#include "base/files/path.h"
#include "base/locations/repo_locations.h"
#include "base/output/output.h"
#include "base/repo/repo_undo.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "refs/names/ref_names.h"
#include "refs/store/ref_symbolic.h"

const char repo_template_dir_variable[] = "VOK_TEMPLATE_DIR";
const char repo_template_dir_key[] = "init.templatedir";
const char repo_builtin_template_dir[] = "share/vok-core/templates";
const char repo_default_branch_ref[] = "refs/heads/master";

int repo_shared_option_value = -1;

namespace {

// The keys written into the new repository's configuration.
const char format_version_key[] = "core.repositoryformatversion";
const char file_mode_key[] = "core.filemode";
const char bare_key[] = "core.bare";
const char ref_logging_key[] = "core.logallrefupdates";
const char work_tree_key[] = "core.worktree";
const char symlinks_key[] = "core.symlinks";
const char case_folding_key[] = "core.ignorecase";
const char shared_key[] = "core.sharedrepository";
const char deny_rewind_key[] = "receive.denyNonFastforwards";
const char hidden_files_key[] = "core.hidedotfiles";

const char true_word[] = "true";
const char false_word[] = "false";

// The configuration file's name written in other letter cases.
const char case_probe_name[] = "CoNfIg";
// The trial name of the symbolic-link probe, and what the link holds.
const char link_probe_template[] = "tXXXXXX";
const char link_probe_target[] = "testing";

const char head_name[] = "HEAD";
const char object_subdirs[][6] = {"/pack", "/info"};

// The longest repository directory and template directory accepted: what
// the skeleton and template copies put inside them must still fit a path.
constexpr size_t repo_dir_limit = path_max_length - 49;
constexpr size_t template_dir_limit = path_max_length - 7;

// Room for a path and a '/' appended to it.
constexpr size_t path_room = path_max_length + 2;

// The template directory from the configuration, '~' expanded.
const char *configured_template_dir;
// Whether the repository is bare, as decided before the configuration was
// read; a configured value may not change it.
int remembered_bare;


void write_setting(const char *key, const char *value)
{
    if (cfg_write_value(key, value))
        fatal_exit("could not write the setting %s", key);
}

// Settings gathered to be written in one go, in their order.
struct setting_batch {
    std::vector<cfg_setting> settings;
    void add(const char *key, const char *value) { settings.push_back({key, value}); }
    void write() const
    {
        if (!settings.empty() && cfg_write_values(settings.data(), settings.size()))
            fatal_exit("could not write the settings %s and those after it",
                       settings.front().key);
    }
};

const char *bool_word(int value)
{
    return value ? true_word : false_word;
}

// Joins the directory text (ending in '/') and a name into a buffer of
// path_room bytes; fatal when the result would not fit.
void join_path(char *buffer, const char *dir, const char *name)
{
    size_t dir_length = strlen(dir);
    size_t name_length = strlen(name);
    if (dir_length + name_length > path_max_length)
        fatal_exit("the path %s%s is too long", dir, name);
    memcpy(buffer, dir, dir_length);
    memcpy(buffer + dir_length, name, name_length + 1);
}

// Copies a template file to destination, which must not exist yet, with
// the execute bits of mode. 0, -1, or the failed open's result.
// The template directory to use: the argument, the variable, the configured
// one, else the built-in one. Empty when there is none; never null.
const char *choose_template_dir(const char *template_dir, char **allocated)
{
    *allocated = nullptr;
    if (template_dir)
        return template_dir;
    const char *from_environment = win_env_get(repo_template_dir_variable);
    if (from_environment)
        return from_environment;
    if (configured_template_dir)
        return configured_template_dir;
    *allocated = exec_resolve_builtin_path(repo_builtin_template_dir);
    return *allocated;
}

// Copies the template tree into the repository directory (given with its
// trailing '/').
void copy_templates(const char *repo_dir, const char *template_dir)
{
    char *allocated;
    const char *chosen = choose_template_dir(template_dir, &allocated);
    mem_owned_text release(allocated);
    if (!*chosen)
        return;

    size_t length = strlen(chosen);
    if (length > template_dir_limit)
        fatal_exit("the template directory name is too long: %s", chosen);
    char template_path[path_room];
    memcpy(template_path, chosen, length + 1);
    if (template_path[length - 1] != '/') {
        template_path[length++] = '/';
        template_path[length] = '\0';
    }

    dir_stream *dir = win_dir_open(template_path);
    if (!dir) {
        report_warning("templates not found in %s", chosen);
        return;
    }

    // A template made for another format version is not used.
    char config_path[path_room];
    join_path(config_path, template_path, cfg_repo_file_name);
    repo_format_ver = 0;
    cfg_parse_file(repo_format_handler, config_path, nullptr);
    if (repo_format_ver != 0) {
        report_warning("not copying templates of a wrong format version %d from '%s'",
                       repo_format_ver, chosen);
        win_dir_close(dir);
        return;
    }

    char destination[path_room];
    size_t destination_length = strlen(repo_dir);
    memcpy(destination, repo_dir, destination_length + 1);
    repo_copy_template_dir(destination, destination_length, template_path, length, dir);
    win_dir_close(dir);
}

// Applies the shared permissions to an existing directory; fatal when that
// fails.
void share_dir(const char *path)
{
    if (path_apply_shared_mode(path, 0))
        fatal_exit("could not set the shared permissions of %s", path);
}

// Notes path as made by this run when nothing is there yet.
void note_when_missing(const char *path)
{
    file_status st;
    if (win_stat_nofollow(path, &st) && errno == ENOENT)
        repo_undo_note(path);
}

// Whether the file at path can be opened for reading.
bool is_readable(const char *path)
{
    int fd = win_open_path(path, O_RDONLY | compat_open_binary, 0);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// The shared setting as the configuration records it: "1" for group,
// "2" for everybody, '0' and the octal digits of an exact mode.
void write_shared_setting(int mode)
{
    char text[16];
    if (mode < 0)
        snprintf(text, sizeof(text), "0%o", static_cast<unsigned>(-mode));
    else if (mode == 0660)
        snprintf(text, sizeof(text), "1");
    else if (mode == 0664)
        snprintf(text, sizeof(text), "2");
    else
        fatal_exit("invalid shared repository setting %o", static_cast<unsigned>(mode));
    write_setting(shared_key, text);
    write_setting(deny_rewind_key, true_word);
}

// Where a name beginning with '.' hides nothing by itself: the repository
// directory is marked hidden unless the hidden-files setting says never or
// the repository is bare, and the setting is recorded in its configuration.
// Failures here leave the directory shown or the setting unwritten.
void record_hidden_setting(const char *repo_dir, int bare)
{
    if (!compat_hides_by_mark())
        return;
    // The words of the hidden-files setting for its values 0, 1 and 2.
    static const char *const words[] = {false_word, true_word, "dotVokOnly"};
    int mode = hide_dot_files_mode;
    if (mode && !bare)
        compat_mark_hidden(repo_dir);
    if (mode >= 0 && mode <= 2)
        cfg_write_value(hidden_files_key, words[mode]);
}

} // namespace

void repo_make_dir(const char *path, int share)
{
    if (win_make_dir(path, 0777)) {
        int saved = errno;
        file_status st;
        if (saved == EEXIST && !win_stat_follow(path, &st) &&
            (st.mode & file_type_mask) == file_type_directory)
            return;
        con_print_stream(stderr, "%s: %s\n", path, strerror(saved));
        exit(1);
    }
    repo_undo_note(path);
    if (share)
        share_dir(path);
}

void repo_copy_template_dir(char *destination, size_t destination_length, char *template_path,
                            size_t template_length, dir_stream *dir)
{
    repo_make_dir(destination, 1);
    while (dir_entry *entry = win_dir_next_entry(dir)) {
        const char *name = entry->name;
        if (name[0] == '.')
            continue;
        size_t name_length = strlen(name);
        if (destination_length + name_length > path_max_length ||
            template_length + name_length > path_max_length)
            fatal_exit("the template path is too long: %s", name);
        memcpy(destination + destination_length, name, name_length + 1);
        memcpy(template_path + template_length, name, name_length + 1);

        file_status st;
        bool exists = !win_stat_nofollow(destination, &st);
        if (!exists && errno != ENOENT)
            fatal_errno_exit("cannot stat %s", destination);
        if (win_stat_nofollow(template_path, &st))
            fatal_errno_exit("cannot stat the template %s", template_path);

        unsigned type = st.mode & file_type_mask;
        if (type == file_type_directory) {
            dir_stream *subdir = win_dir_open(template_path);
            if (!subdir)
                fatal_errno_exit("cannot open the template directory %s", template_path);
            strcpy(destination + destination_length + name_length, "/");
            strcpy(template_path + template_length + name_length, "/");
            repo_copy_template_dir(destination, destination_length + name_length + 1,
                                   template_path, template_length + name_length + 1, subdir);
            win_dir_close(subdir);
        } else if (exists) {
            continue;
        } else if (type == file_type_symlink) {
            // Copied as a link where the platform has links.
            char text[path_room];
            repo_undo_note(destination);
            if (compat_read_link(template_path, text, sizeof text) < 0 ||
                compat_make_symlink(text, destination))
                fatal_errno_exit("cannot copy the symbolic link %s from the template",
                                 template_path);
        } else if (type == file_type_regular) {
            repo_undo_note(destination);
            if (copy_file(destination, template_path, st.mode))
                fatal_errno_exit("cannot copy %s to %s", template_path, destination);
        } else {
            report_error("ignoring the template entry %s", template_path);
        }
    }
}

int repo_template_config_handler(const char *key, const char *value, void *data)
{
    (void)data;
    if (!strcmp(key, repo_template_dir_key))
        return cfg_take_path(&configured_template_dir, key, value);
    return 0;
}

int repo_shared_option(const opt_desc *option, const char *argument, int unset)
{
    (void)unset;
    int *value = static_cast<int *>(option->value);
    *value = argument ? repo_parse_shared_setting("--shared", argument) : 0660;
    return 0;
}

int repo_probe_file_mode(const char *path)
{
    file_status before;
    if (win_stat_nofollow(path, &before))
        return 1;
    const int permissions = static_cast<int>(before.mode & 07777);
    if (compat_change_mode(path, permissions ^ 0100))
        return 0;
    file_status after;
    int seen = !win_stat_nofollow(path, &after) && after.mode != before.mode;
    compat_change_mode(path, permissions);
    return seen;
}

int repo_probe_symlinks(const char *dir)
{
    char path[path_room];
    join_path(path, dir, link_probe_template);
    int fd = win_make_temp_file(path);
    if (fd < 0)
        fatal_errno_exit("unable to create a temporary file in %s", dir);
    close(fd);
    win_remove_file(path);
    if (compat_make_symlink(link_probe_target, path))
        return 0;
    file_status st;
    int made = !win_stat_nofollow(path, &st) && (st.mode & file_type_mask) == file_type_symlink;
    win_remove_file(path);
    return made;
}

int repo_probe_case_folding(const char *dir)
{
    char path[path_room];
    join_path(path, dir, case_probe_name);
    file_status st;
    return !win_stat_follow(path, &st);
}

int repo_init_defaults(const char *template_dir)
{
    const char *dir = repo_dir_path();
    size_t length = strlen(dir);
    if (length > repo_dir_limit)
        fatal_exit("the repository directory name is too long: %s", dir);
    static char repo_dir[path_room];
    memcpy(repo_dir, dir, length + 1);
    if (!length || repo_dir[length - 1] != '/') {
        repo_dir[length++] = '/';
        repo_dir[length] = '\0';
    }

    char config_path[path_room];
    join_path(config_path, repo_dir, cfg_repo_file_name);
    note_when_missing(config_path);

    // The reference directory and its branch and tag directories.
    char ref_dirs[3][path_room];
    const char *ref_names[] = {ref_top_dir_name, ref_branch_prefix, ref_tag_prefix};
    for (int i = 0; i < 3; i++) {
        join_path(ref_dirs[i], repo_dir, ref_names[i]);
        size_t end = strlen(ref_dirs[i]);
        if (ref_dirs[i][end - 1] == '/')
            ref_dirs[i][end - 1] = '\0';
        repo_make_dir(ref_dirs[i], 1);
    }

    cfg_read_all(repo_template_config_handler, nullptr);
    copy_templates(repo_dir, template_dir);

    cfg_read_all(cfg_default_handler, nullptr);
    bare_repo_setting = remembered_bare;
    if (repo_shared_option_value != -1)
        shared_repo_mode = repo_shared_option_value;
    if (shared_repo_mode) {
        share_dir(repo_dir);
        for (const char *ref_dir : ref_dirs)
            share_dir(ref_dir);
    }

    int reinit = 1;
    char head_path[path_room];
    join_path(head_path, repo_dir, head_name);
    if (!is_readable(head_path)) {
        note_when_missing(head_path);
        if (ref_write_symbolic(head_name, repo_default_branch_ref, nullptr) < 0)
            exit(1);
        reinit = 0;
    }

    // The file is there before the probes, which look at it.
    write_setting(format_version_key, "0");
    setting_batch probed;
    probed.add(file_mode_key, bool_word(repo_probe_file_mode(config_path)));

    if (repo_is_bare_mode()) {
        probed.add(bare_key, true_word);
    } else {
        probed.add(bare_key, false_word);
        if (ref_logging_mode == -1)
            probed.add(ref_logging_key, true_word);
        const char *work_tree = repo_work_tree_path();
        if (work_tree) {
            size_t tree_length = strlen(work_tree);
            bool inside = compat_path_prefix_equal(dir, work_tree, tree_length) &&
                          dir[tree_length] == '/' &&
                          !strcmp(dir + tree_length + 1, repo_dir_default_name);
            if (!inside)
                probed.add(work_tree_key, work_tree);
        }
    }

    if (!reinit) {
        probed.add(symlinks_key, bool_word(repo_probe_symlinks(repo_dir)));
        if (repo_probe_case_folding(repo_dir))
            probed.add(case_folding_key, true_word);
    }
    probed.write();
    return reinit;
}

int repo_create_or_reinit(const char *template_dir, int flags)
{
    // Until the end, a failure takes back what this run made.
    repo_undo_begin();
    repo_make_dir(repo_dir_path(), 0);
    remembered_bare = repo_is_bare_mode();
    repo_check_format_strict();

    int reinit = repo_init_defaults(template_dir);

    record_hidden_setting(repo_dir_path(), repo_is_bare_mode());

    const char *object_dir = repo_object_dir_path();
    repo_make_dir(object_dir, 1);
    char subdir[path_room];
    for (const char *suffix : object_subdirs) {
        int length = snprintf(subdir, sizeof(subdir), "%s%s", object_dir, suffix);
        if (length < 0 || static_cast<size_t>(length) > path_max_length)
            fatal_exit("the object directory name is too long: %s", object_dir);
        repo_make_dir(subdir, 1);
    }

    if (shared_repo_mode)
        write_shared_setting(shared_repo_mode);
    repo_undo_finish();

    if (!(flags & repo_create_quiet)) {
        // Shown with one separator throughout, ending in it.
        std::string dir = repo_dir_path();
        path_unify_separators(dir.data());
        size_t length = dir.size();
        const char separator[] = {path_separator_of(dir.c_str()), '\0'};
        out_printf("%s%s vok repository in %s%s\n",
                  reinit ? "Reinitialized existing" : "Initialized empty",
                  shared_repo_mode ? " shared" : "", dir.c_str(),
                  length && dir[length - 1] == separator[0] ? "" : separator);
    }
    return 0;
}
