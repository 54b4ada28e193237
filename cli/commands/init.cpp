// The init command: options, an optional directory to create and enter,
// then the repository creation or re-initialisation.
#include "cli/commands/init.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/config/settings.h"
#include "base/env/env_var.h"
#include "base/files/path.h"
#include "base/files/real_path.h"
#include "base/locations/repo_locations.h"
#include "base/options/options.h"
#include "base/repo/repo_undo.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "platform/platform.h"
#include "refs/init/repo_create.h"

namespace {

const char *const create_usage[] = {
    "vok init [-q | --quiet] [--bare] [--template=<template-directory>] "
    "[--shared[=<permissions>]] [directory]",
    nullptr,
};


constexpr size_t path_room = path_max_length + 2;

bool names_default_dir(const char *dir)
{
    return !strcmp(compat_path_last_part(dir), repo_dir_default_name);
}

// Decides whether the repository at dir is bare when neither an option
// nor the environment said so.
int guess_bare(const char *dir)
{
    if (!strcmp(dir, "."))
        return 1;
    char cwd[path_room];
    if (!win_current_dir(cwd, sizeof(cwd)))
        fatal_errno_exit("cannot tell the current directory");
    if (!strcmp(dir, cwd))
        return 1;
    return names_default_dir(dir) ? 0 : 1;
}

// Notes the outermost directory of path that does not exist yet, which
// make_and_enter is about to make with everything below it.
void note_outermost_missing(const char *directory)
{
    std::string path = directory;
    size_t at = static_cast<size_t>(win_root_prefix_length(directory));
    for (;;) {
        size_t slash = path.find('/', at);
        std::string prefix = path.substr(0, slash);
        file_status st;
        if (!prefix.empty() && win_stat_nofollow(prefix.c_str(), &st) && errno == ENOENT) {
            repo_undo_note(prefix.c_str());
            return;
        }
        if (slash == std::string::npos)
            return;
        at = slash + 1;
    }
}

// Makes the directory named by the command's argument, with its leading
// directories (none of them gets the shared permissions), and changes into
// it. A leading component that is not a directory is reported as EEXIST.
void make_and_enter(const char *directory)
{
    if (strlen(directory) > path_max_length)
        fatal_exit("the directory name is too long: %s", directory);
    note_outermost_missing(directory);
    int saved_mode = shared_repo_mode;
    shared_repo_mode = 0;
    int made = path_make_parent_dirs_copy(directory);
    shared_repo_mode = saved_mode;
    if (made == -3)
        errno = EEXIST;
    if (made)
        fatal_errno_exit("cannot mkdir %s", directory);
    if (win_make_dir(directory, 0777))
        fatal_errno_exit("cannot mkdir %s", directory);
    if (compat_change_dir(directory))
        fatal_errno_exit("cannot chdir to %s", directory);
}

} // namespace

int repo_create_command(int argc, const char **argv, const char *prefix)
{
    const char *template_dir = nullptr;
    int flags = 0;
    const opt_desc options[] = {
        opt_entry_text(0, "template", &template_dir, "template-directory",
                       "directory from which templates will be used"),
        opt_entry_set_int(0, "bare", &bare_repo_setting, "create a bare repository", 1),
        {opt_type_callback, 0, "shared", &repo_shared_option_value, "permissions",
         "specify that the repository is to be shared amongst several users",
         opt_flag_optional_arg | opt_flag_no_negate, repo_shared_option, 0},
        opt_entry_bit('q', "quiet", &flags, "be quiet", repo_create_quiet),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, prefix, options, create_usage, 0);
    if (argc > 1)
        opt_usage_exit(create_usage, options);
    const char *directory = argc == 1 ? argv[0] : nullptr;

    // A relative template directory names one below where the command was
    // started, not below the directory it is about to enter.
    char *absolute_template = nullptr;
    if (directory && template_dir && *template_dir && !path_is_absolute(template_dir))
        template_dir = absolute_template = mem_dup_text(path_make_absolute(template_dir));
    mem_owned_text release_template(absolute_template);

    // A failure from here on takes back the directories and files this
    // run made.
    repo_undo_begin();
    if (directory && compat_change_dir(directory))
        make_and_enter(directory);

    const bool bare_option = bare_repo_setting == 1;
    if (bare_option) {
        char cwd[path_room];
        if (!win_current_dir(cwd, sizeof(cwd)))
            fatal_errno_exit("cannot tell the current directory");
        env_set_var(repo_dir_variable, cwd, directory ? 1 : 0);
    }

    if (repo_shared_option_value != -1)
        shared_repo_mode = repo_shared_option_value;

    const char *dir = win_env_get(repo_dir_variable);
    if (!dir || bare_option) {
        if (win_env_get(work_tree_variable))
            fatal_exit("%s not allowed without specifying %s", work_tree_variable,
                       repo_dir_variable);
        if (!dir)
            dir = repo_dir_default_name;
    }

    if (bare_repo_setting < 0)
        bare_repo_setting = guess_bare(dir);

    if (!bare_repo_setting) {
        // The directory that holds it, written with either separator.
        const char *last = compat_path_last_part(dir);
        bool parted = last > dir && compat_is_dir_separator(static_cast<unsigned char>(last[-1]));
        const char *slash = parted ? last - 1 : nullptr;
        const char *tree;
        char cwd[path_room];
        if (slash) {
            mem_owned_text parent(mem_dup_bytes(dir, slash == dir ? 1 : static_cast<size_t>(slash - dir)));
            tree = path_real_absolute(parent.text);
        } else {
            if (!win_current_dir(cwd, sizeof(cwd)))
                fatal_errno_exit("cannot tell the current directory");
            tree = cwd;
        }
        free(work_tree_path);
        work_tree_path = mem_dup_text(tree);
        file_status st;
        if (win_stat_follow(work_tree_path, &st))
            fatal_errno_exit("cannot access the work tree '%s'", work_tree_path);
    }

    if (repo_switch_dir(path_real_absolute(dir)))
        return exit_fatal;
    return repo_create_or_reinit(template_dir, flags);
}
