// Command-line paths: joined with the command's prefix and checked against
// the work tree.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/files/path.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "platform/platform.h"

namespace {

[[noreturn]] void outside_exit(const char *path)
{
    fatal_exit("'%s' is outside repository", path);
}

} // namespace

int repo_path_exists(const char *prefix, const char *name)
{
    const char *path = prefix ? path_prefix_name(prefix, strlen(prefix), name) : name;
    file_status st;
    if (!win_stat_nofollow(path, &st))
        return 1;
    // ENOTDIR arises when a leading part of the path is a plain file, as for "notes/x" where notes
    // is a file, so it means absent just like ENOENT. Other errors leave the question open and end
    // the program.
    if (errno == ENOENT || errno == ENOTDIR)
        return 0;
    fatal_errno_exit("failed to stat '%s'", name);
}

void repo_check_not_path(const char *prefix, const char *argument)
{
    if (!repo_cwd_in_work_tree() || repo_cwd_in_repo_dir())
        return;
    if (argument[0] == '-')
        return;
    if (repo_path_exists(prefix, argument))
        fatal_exit("ambiguous argument '%s': both revision and filename\n"
                   "Use '--' to separate filenames from revisions",
                   argument);
}

// The file test comes before the dash test, so an existing file named "-x" is accepted here. The
// function returns 1 or ends the program.
int repo_check_is_path(const char *prefix, const char *argument)
{
    if (repo_path_exists(prefix, argument))
        return 1;
    if (argument[0] == '-')
        fatal_exit("bad flag '%s' used after filename", argument);
    fatal_exit("ambiguous argument '%s': unknown revision or path not in the working tree.\n"
               "Use '--' to separate paths from revisions",
               argument);
}

// No slash is inserted between the parts, so a prefix must end in one: "a/b/" with "../c" is
// joined as "a/b/../c" before it is normalised.
char *repo_join_prefix_strict(const char *prefix, size_t prefix_length, const char *path)
{
    const bool was_absolute = path_is_absolute(path);
    if (was_absolute || !prefix)
        prefix_length = 0;
    size_t path_length = strlen(path);
    char *result = mem_alloc_text(prefix_length + path_length);
    if (prefix_length)
        memcpy(result, prefix, prefix_length);
    memcpy(result + prefix_length, path, path_length + 1);
    if (path_normalise(result, result))
        outside_exit(path);
    if (!was_absolute)
        return result;

    // An absolute path must lie inside the work tree; what remains below
    // it is the path relative to the top.
    const char *tree = repo_work_tree_path();
    if (!tree)
        outside_exit(path);
    size_t tree_length = strlen(tree);
    size_t root = static_cast<size_t>(win_root_prefix_length(tree));
    // Trailing slashes are dropped, but never those of the root itself, so a tree that is just the
    // root keeps its full length.
    while (tree_length > root && tree[tree_length - 1] == '/')
        tree_length--;
    if (!compat_path_prefix_equal(result, tree, tree_length))
        outside_exit(path);
    const char *rest = result + tree_length;
    // With tree "/wt", "/wt/a" leaves "a" and "/wt" leaves an empty string, while "/wtx" passes
    // the prefix comparison and is refused here for its leftover "x".
    if (tree_length > root) {
        if (*rest == '/')
            rest++;
        else if (*rest)
            outside_exit(path);
    }
    memmove(result, rest, strlen(rest) + 1);
    return result;
}

// Entries of paths are replaced in place. Without paths, the prefix alone is returned in a static
// array that the next such call overwrites.
const char **repo_prefix_args(const char *prefix, const char **paths)
{
    static const char *prefix_only[2];
    if (!paths || !*paths) {
        if (!prefix)
            return nullptr;
        prefix_only[0] = prefix;
        prefix_only[1] = nullptr;
        return prefix_only;
    }
    size_t prefix_length = prefix ? strlen(prefix) : 0;
    for (const char **at = paths; *at; at++)
        *at = repo_join_prefix_strict(prefix, prefix_length, *at);
    return paths;
}

const char **repo_prefix_arg_list(const char *prefix, int count, const char *const *args)
{
    if (count <= 0)
        return nullptr;
    // The pointers are copied because repo_prefix_args overwrites the entries it is given; args
    // stays unchanged.
    auto **list =
        static_cast<const char **>(mem_alloc((static_cast<size_t>(count) + 1) * sizeof(char *)));
    for (int i = 0; i < count; i++)
        list[i] = args[i];
    list[count] = nullptr;
    return repo_prefix_args(prefix, list);
}
