/*
 * Compares two paths on disk, files or whole directories, without needing a repository. nodiff_run
 * first decides whether the command line asks for this kind of comparison, then reads the options,
 * queues the pairs and sends them through the usual post-processing and output. The queueing walks
 * both directories in step and recurses until it reaches single files. A mode of 0 stands for a
 * missing side throughout, and the pairs gather in the shared pending_diff_queue.
 */
#include "diff/paths/two_paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/process/pager.h"
#include "base/repo/setup.h"
#include "base/report/report.h"
#include "diff/drivers/diff_driver.h"
#include "diff/output/diff_emit.h"
#include "diff/queue/diff_queue.h"
#include "platform/platform.h"

namespace {

const char no_index_word[] = "--no-index";
const char separator_word[] = "--";
const char skipped_word[] = "-0";
const char null_device_alt[] = "nul";
const char mnemonic_old[] = "1/";
const char mnemonic_new[] = "2/";

bool is_null_device(const char *path)
{
    return !strcmp(path, compat_null_device) || !strcmp(path, null_device_alt);
}

bool is_dir_mode(unsigned mode)
{
    return (mode & 0170000) == 040000;
}

// a + '/' + name, without doubling a '/' that a already ends with.
std::string child_path(const std::string &dir, const std::string &name)
{
    if (!dir.empty() && dir.back() == '/')
        return dir + name;
    return dir + "/" + name;
}

// nodiff_path_mode, also giving the size of a regular file (-1 when not
// known).
int path_status(const char *path, unsigned *mode, int64_t *size)
{
    *size = -1;
    // These have no size to look up, so it stays unknown.
    if (!path || is_null_device(path) || !strcmp(path, diff_stdin_path))
        return nodiff_path_mode(path, mode);
    file_status st;
    // Links are not followed: a link is compared as a link, and its size is left unknown.
    if (win_stat_nofollow(path, &st) < 0)
        return report_error("could not access '%s': %s", path, strerror(errno));
    *mode = st.mode;
    if ((st.mode & file_type_mask) == file_type_regular)
        *size = st.size;
    return 0;
}

// The size read with the mode, so that comparing sizes needs no second look.
void set_known_size(diff_side *side, int64_t size)
{
    // Sizes from 4 GiB up stay unknown, so the cast to size_t loses nothing even where size_t has
    // 32 bits.
    if (size >= 0 && static_cast<uint64_t>(size) < (uint64_t(1) << 32)) {
        side->size = static_cast<size_t>(size);
        side->side_flags |= side_size_known;
    }
}

// Queues one pair for two files, or one for each file below two directories. A null path is a
// missing side. Equal files are queued too, as no content is compared here. A negative result may
// leave earlier pairs in the queue.
int queue_paths(diff_settings *settings, const std::string *a, const std::string *b)
{
    unsigned mode_a = 0, mode_b = 0;
    int64_t size_a = -1, size_b = -1;
    if (path_status(a ? a->c_str() : nullptr, &mode_a, &size_a) < 0 ||
        path_status(b ? b->c_str() : nullptr, &mode_b, &size_b) < 0)
        return -1;
    // Both modes are set only when both pointers are, since a null path gives mode 0; the names
    // can therefore be read here.
    if (mode_a && mode_b && is_dir_mode(mode_a) != is_dir_mode(mode_b))
        return report_error("cannot compare a directory to a file: %s and %s", a->c_str(),
                            b->c_str());
    // A missing side lists no names, so everything under the other directory is queued as
    // one-sided.
    if (is_dir_mode(mode_a) || is_dir_mode(mode_b)) {
        std::vector<std::string> names_a, names_b;
        if (mode_a && nodiff_list_dir(a->c_str(), &names_a) < 0)
            return -1;
        if (mode_b && nodiff_list_dir(b->c_str(), &names_b) < 0)
            return -1;
        size_t i = 0, j = 0;
        // Merges two sorted lists: "a", "c" against "b", "c" gives a alone, b alone, then c as a
        // pair. It needs the byte order that nodiff_list_dir sorts by, or equal names could pass
        // each other unpaired.
        while (i < names_a.size() || j < names_b.size()) {
            int order;
            if (i == names_a.size())
                order = 1;
            else if (j == names_b.size())
                order = -1;
            else
                order = strcmp(names_a[i].c_str(), names_b[j].c_str());
            int status;
            if (order < 0) {
                std::string path = child_path(*a, names_a[i++]);
                status = queue_paths(settings, &path, nullptr);
            } else if (order > 0) {
                std::string path = child_path(*b, names_b[j++]);
                status = queue_paths(settings, nullptr, &path);
            } else {
                std::string path_a = child_path(*a, names_a[i++]);
                std::string path_b = child_path(*b, names_b[j++]);
                status = queue_paths(settings, &path_a, &path_b);
            }
            if (status)
                return status;
        }
        return 0;
    }
    const char *name_a = a && mode_a ? a->c_str() : compat_null_device;
    const char *name_b = b && mode_b ? b->c_str() : compat_null_device;
    // Swapped only for the finished pair, so the walk above and its messages keep the order in
    // which the paths were given.
    if (settings->flags & diff_flag_reverse) {
        std::swap(name_a, name_b);
        std::swap(mode_a, mode_b);
        std::swap(size_a, size_b);
    }
    diff_side *one = diff_side_new(name_a), *two = diff_side_new(name_b);
    diff_side_set_id(one, nullptr, mode_a);
    diff_side_set_id(two, nullptr, mode_b);
    if (mode_a)
        set_known_size(one, size_a);
    if (mode_b)
        set_known_size(two, size_b);
    diff_pair_make(&pending_diff_queue, one, two);
    return 0;
}

// Makes a path relative to the prefix, which must end in '/' because nothing is put between:
// "sub/" and "f" give "sub/f". Standard input and rooted paths stay as they are.
std::string join_prefix(const char *prefix, const char *path)
{
    if (!prefix || !strcmp(path, diff_stdin_path) || win_root_prefix_length(path))
        return path;
    return std::string(prefix) + path;
}

bool inside_work_tree(const char *path)
{
    if (!startup_record_ptr || startup_record_ptr->inside_repository != 1 ||
        !repo_work_tree_path() || win_root_prefix_length(path))
        return false;
    // Judged by the text alone: "../x", "a/.." and even "a/../b" are refused, while a name such as
    // "..x" passes.
    std::string_view rest(path);
    if (rest == ".." || rest.substr(0, 3) == "../" || rest.find("/../") != std::string_view::npos ||
        (rest.size() >= 3 && rest.substr(rest.size() - 3) == "/.."))
        return false;
    return true;
}

} // namespace

// Returns 1 for outside and 0 for inside. A path without a root counts as inside, whatever ".." it
// holds.
int nodiff_path_outside_repo(const char *path)
{
    if (!win_root_prefix_length(path))
        return 0;
    const char *tree = repo_work_tree_path();
    if (!tree)
        return 1;
    size_t length = strlen(tree);
    if (!compat_path_prefix_equal(path, tree, length))
        return 1;
    // The match must end at a whole name: with the tree "/w/repo", "/w/repo/f" is inside but
    // "/w/repo2" is not.
    return path[length] && path[length] != '/';
}

int nodiff_path_mode(const char *path, unsigned *mode)
{
    if (!path || is_null_device(path)) {
        *mode = 0;
        return 0;
    }
    // Standard input is treated as an ordinary, non-executable file.
    if (!strcmp(path, diff_stdin_path)) {
        *mode = 0100644;
        return 0;
    }
    file_status st;
    if (win_stat_nofollow(path, &st) < 0)
        return report_error("could not access '%s': %s", path, strerror(errno));
    *mode = st.mode;
    return 0;
}

int nodiff_list_dir(const char *path, std::vector<std::string> *names)
{
    dir_stream *dir = win_dir_open(path);
    if (!dir)
        return report_error("could not open directory '%s': %s", path, strerror(errno));
    // A null entry means either the end or a failure, and only errno tells them apart, so it must
    // start at 0.
    errno = 0;
    while (dir_entry *entry = win_dir_next_entry(dir)) {
        if (!strcmp(entry->name, ".") || !strcmp(entry->name, ".."))
            continue;
        names->push_back(entry->name);
    }
    // Saved before the close, which may change it.
    int error = errno;
    win_dir_close(dir);
    if (error)
        return report_error("could not read directory '%s': %s", path, strerror(error));
    // queue_paths depends on this order when it merges two lists.
    std::sort(names->begin(), names->end());
    return 0;
}

int nodiff_queue_paths(diff_settings *settings, const char *a, const char *b)
{
    std::string path_a = a ? a : "", path_b = b ? b : "";
    return queue_paths(settings, a ? &path_a : nullptr, b ? &path_b : nullptr);
}

// Returns true when the comparison was handled here, with the exit status in *result. On false the
// command line was not taken: *result is the argument count needed if the count was wrong, or 0 if
// neither path lies outside the work tree.
bool nodiff_run(diff_settings *settings, int argc, const char **argv, int outside_repository,
                const char *prefix, int *result)
{
    bool no_index = false;
    int i = 1;
    while (i < argc) {
        if (!strcmp(argv[i], separator_word)) {
            i++;
            break;
        }
        if (!strcmp(argv[i], no_index_word))
            no_index = true;
        else if (argv[i][0] != '-')
            break;
        i++;
    }
    // The program name and options, then exactly two paths. For "diff --no-index a b" the loop
    // stops at i = 2, so 4 arguments are needed, and argc is 4.
    int needed = argc < 2 ? 3 : i + 2;
    if (no_index || outside_repository) {
        if (argc != needed)
            usage_exit_fmt("vok diff %s [<options>] <path> <path>",
                           no_index ? no_index_word : "[--no-index]");
    } else {
        if (argc != needed) {
            *result = needed;
            return false;
        }
        if (!nodiff_path_outside_repo(argv[argc - 2]) && !nodiff_path_outside_repo(argv[argc - 1])) {
            *result = 0;
            return false;
        }
    }

    diff_settings_init(settings);
    // The last two arguments are the paths and are kept out of the option parser, so no option can
    // take a path as its value.
    for (int k = 1; k < argc - 2; k++) {
        const char *arg = argv[k];
        if (!strcmp(arg, no_index_word) || !strcmp(arg, skipped_word) || !strcmp(arg, separator_word))
            continue;
        int consumed = diff_settings_take_option(settings, argv + k, argc - 2 - k);
        if (consumed <= 0)
            fatal_exit("invalid diff option or value: %s", arg);
        // The loop adds the last step itself: an option at k = 1 that uses 2 arguments leads on to
        // k = 3.
        k += consumed - 1;
    }
    // Must come before the flag is set further down for every run; here it still tells whether the
    // user asked for an exit code.
    if (!(settings->flags & diff_flag_exit_code))
        pager_start();

    std::string paths[2] = {join_prefix(prefix, argv[argc - 2]), join_prefix(prefix, argv[argc - 1])};
    // Points into paths, so those strings must not change while the settings refer to them.
    const char *path_list[2] = {paths[0].c_str(), paths[1].c_str()};
    settings->paths = path_list;
    settings->path_count = 2;
    settings->skip_unchanged_count = 1;
    // A format chosen by an option wins over this default.
    if (!settings->output_format)
        settings->output_format = diff_output_patch;
    settings->flags |= diff_flag_exit_code | diff_flag_no_skip_count;
    diff_settings_finish(settings);
    // The paths compared need not be paths of a work tree: attributes (and
    // with them diff drivers) apply only to relative paths that stay inside
    // the work tree of the repository the command runs in.
    diff_attributes_enabled = inside_work_tree(path_list[0]) && inside_work_tree(path_list[1]);
    if (nodiff_queue_paths(settings, path_list[0], path_list[1]) < 0) {
        // Drops the pairs queued before the failure, so none of them is shown or left for later
        // use of the queue.
        diff_queue_clear(&pending_diff_queue);
        diff_settings_close_output(settings);
        *result = 1;
        return true;
    }
    diff_set_mnemonic_prefixes(settings, mnemonic_old, mnemonic_new);
    diff_queue_postprocess(settings);
    diff_queue_emit(settings);
    diff_settings_close_output(settings);
    // path_list is local to this function, so the settings must not keep pointing to it after the
    // return.
    settings->paths = nullptr;
    settings->path_count = 0;
    // Whether any pair differs decides, whichever formats were written.
    *result = diff_exit_status(settings, 0);
    return true;
}
