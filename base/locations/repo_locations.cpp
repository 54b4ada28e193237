// The repository's locations, and the tests that tell a repository
// directory, a head file and a repository-link file.
#include "base/locations/repo_locations.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/env/env_var.h"
#include "base/files/io.h"
#include "base/files/path.h"
#include "base/files/real_path.h"
#include "base/locations/path_buffers.h"
#include "base/locations/replace_setting.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "base/text/text.h"
#include "platform/platform.h"

const char repo_dir_variable[] = "VOK_DIR";
const char object_dir_variable[] = "VOK_OBJECT_DIRECTORY";
const char index_file_variable[] = "VOK_INDEX_FILE";
const char graft_file_variable[] = "VOK_GRAFT_FILE";

const char repo_dir_default_name[] = ".vok";
// The space belongs to the prefix: "vokdir:/store" is refused as an invalid format.
const char repo_link_prefix[] = "vokdir: ";
// The suffixes bring their own '/', because join_texts adds none; the graft name has none, because
// path_in_repo_dup supplies it.
const char repo_object_dir_suffix[] = "/objects";
const char repo_index_file_suffix[] = "/index";
const char repo_graft_file_name[] = "info/grafts";

namespace {

// The head file's symbolic-reference prefix and the reference namespace
// that its target must lie in.
const char symref_prefix[] = "ref:";
const char ref_namespace_prefix[] = "refs/";
// The names that repo_is_repo_dir appends.
const char refs_dir_suffix[] = "/refs";
const char head_file_suffix[] = "/HEAD";

// Bytes of a head file that are looked at.
constexpr size_t head_read_limit = 255;
constexpr size_t hex_id_length = 40;
// Characters of a too-long path shown in a message.
constexpr int shown_path_length = 60;

// Owned texts, null until the first load. Each load frees and replaces them, so a pointer from one
// of the path getters is valid only until the next load.
char *dir_text;
char *object_dir_text;
char *index_text;
char *graft_text;
bool locations_known;

// Takes ownership of text, which must be a fresh allocation and not *where itself. On the first
// load *where is null, which free accepts.
void replace_text(char **where, char *text)
{
    free(*where);
    *where = text;
}

char *join_texts(const char *first, const char *second)
{
    size_t first_length = strlen(first);
    size_t second_length = strlen(second);
    char *result = mem_alloc_text(first_length + second_length);
    memcpy(result, first, first_length);
    // The extra byte carries the terminating NUL over.
    memcpy(result + first_length, second, second_length + 1);
    return result;
}

// Returns new text in both cases. dir_text must already be set, since the fallback is built from
// it.
char *variable_or_inside(const char *variable, const char *suffix)
{
    const char *value = win_env_get(variable);
    return value ? mem_dup_text(value) : join_texts(dir_text, suffix);
}

void load_if_needed()
{
    if (!locations_known)
        repo_load_locations();
}

// Asks only whether the path, with symbolic links followed, can be examined; the kind of file is
// not looked at.
int is_accessible(const char *path)
{
    file_status st;
    return !win_stat_follow(path, &st);
}

} // namespace

// The directory comes first because the fallbacks of the other locations are built from it.
void repo_load_locations()
{
    const char *dir = win_env_get(repo_dir_variable);
    if (dir) {
        replace_text(&dir_text, mem_dup_text(dir));
    } else {
        char *linked = repo_read_link_file(repo_dir_default_name);
        replace_text(&dir_text, linked ? linked : mem_dup_text(repo_dir_default_name));
    }
    // Set once dir_text is valid and before path_in_repo_dup runs below: a call of repo_dir_path
    // made meanwhile then returns dir_text instead of starting this load again.
    locations_known = true;
    replace_text(&object_dir_text, variable_or_inside(object_dir_variable, repo_object_dir_suffix));
    replace_text(&index_text, variable_or_inside(index_file_variable, repo_index_file_suffix));
    const char *graft = win_env_get(graft_file_variable);
    replace_text(&graft_text, graft ? mem_dup_text(graft)
                                    : path_in_repo_dup("%s", repo_graft_file_name));
    // The load only clears the flag; a later load without the variable does not turn it on again.
    if (win_env_get(replace_off_variable))
        replace_lookup_on = 0;
}

int repo_switch_dir(const char *path)
{
    // The variable has to be set before the load, which reads the directory back from it. On
    // failure the old locations stay in force.
    if (env_set_var(repo_dir_variable, path, 1))
        return report_error("could not set %s to '%s'", repo_dir_variable, path);
    repo_load_locations();
    return 0;
}

void repo_set_dir(const char *path)
{
    if (repo_switch_dir(path))
        fatal_exit("cannot use '%s' as the repository directory", path);
}

const char *repo_dir_path()
{
    load_if_needed();
    return dir_text;
}

const char *repo_object_dir_path()
{
    load_if_needed();
    return object_dir_text;
}

const char *repo_index_file_path()
{
    load_if_needed();
    return index_text;
}

const char *repo_graft_file_path()
{
    load_if_needed();
    return graft_text;
}

int repo_dir_known()
{
    // Unlike the path getters, this does not trigger a load.
    return locations_known ? 1 : 0;
}

int repo_is_repo_dir(const char *path)
{
    // "/objects" is the longest of the three suffixes (8 characters against 5), so this one check
    // covers every name built in the buffer.
    size_t length = strlen(path);
    if (length + strlen(repo_object_dir_suffix) > path_max_length)
        fatal_exit("too long path: %.*s", shown_path_length, path);
    char buffer[path_max_length + 2];
    // Read from the environment and not through repo_object_dir_path: the first load can arrive
    // here by way of repo_read_link_file, while locations_known is still false, and the getter
    // would start that load over without end.
    const char *objects = win_env_get(object_dir_variable);
    if (!objects) {
        memcpy(buffer, path, length);
        strcpy(buffer + length, repo_object_dir_suffix);
        objects = buffer;
    }
    if (!is_accessible(objects))
        return 0;
    // The buffer is reused from here on; objects may point into it and must not be used any more.
    memcpy(buffer, path, length);
    strcpy(buffer + length, refs_dir_suffix);
    if (!is_accessible(buffer))
        return 0;
    memcpy(buffer, path, length);
    strcpy(buffer + length, head_file_suffix);
    return repo_check_head_file(buffer) ? 0 : 1;
}

int repo_check_head_file(const char *path)
{
    file_status st;
    // The link itself is examined, so a symbolic link is refused whatever it points to.
    if (win_stat_nofollow(path, &st) || (st.mode & file_type_mask) == file_type_symlink)
        return -1;
    int fd = win_open_path(path, O_RDONLY | compat_open_binary, 0);
    if (fd < 0)
        return -1;
    char text[head_read_limit + 1];
    // A longer file is judged by its first 255 bytes; the array's last byte is kept for the NUL.
    long length = io_read_full(fd, text, head_read_limit);
    close(fd);
    if (length < 0)
        return -1;
    text[length] = '\0';
    size_t size = static_cast<size_t>(length);
    if (size > 3 && !text_cmp_prefix(text, symref_prefix)) {
        const char *at = text + strlen(symref_prefix);
        // White space after "ref:" is optional. "ref: heads/master" leaves "heads/master", which
        // lacks "refs/" and gives -1; whether the named reference exists is not checked.
        while (byte_is_space(static_cast<unsigned char>(*at)))
            at++;
        return text_cmp_prefix(at, ref_namespace_prefix) ? -1 : 0;
    }
    if (size < hex_id_length)
        return -1;
    // Only the first 40 bytes count, so a newline or other text after the digits does no harm.
    for (size_t i = 0; i < hex_id_length; i++)
        if (hex_digit_value[static_cast<unsigned char>(text[i])] < 0)
            return -1;
    return 0;
}

// Null is returned only when the file cannot be examined or is not regular; each later failure
// ends the program. The caller frees the result.
char *repo_read_link_file(const char *path)
{
    file_status st;
    if (win_stat_nofollow(path, &st) || (st.mode & file_type_mask) != file_type_regular)
        return nullptr;
    int fd = win_open_path(path, O_RDONLY | compat_open_binary, 0);
    if (fd < 0)
        fatal_errno_exit("cannot open repository-link file '%s'", path);
    size_t size = static_cast<size_t>(st.size);
    char *text = mem_alloc_text(size);
    long got = io_read_full(fd, text, size);
    // close may change errno, and the message below should report the read's error.
    int read_errno = errno;
    close(fd);
    errno = read_errno;
    if (got < 0)
        fatal_errno_exit("cannot read repository-link file '%s'", path);
    if (static_cast<size_t>(got) != size)
        fatal_exit("short read of repository-link file '%s'", path);
    text[size] = '\0';
    size = strlen(text); // the path ends at a NUL byte too

    size_t prefix_length = strlen(repo_link_prefix);
    if (text_cmp_prefix(text, repo_link_prefix))
        fatal_exit("invalid repository-link file format: %s", path);
    // Only line ends are removed; other trailing white space stays part of the path. "vokdir: \n"
    // shrinks from 9 to 8 characters, the length of the prefix, and so names no path.
    while (size && (text[size - 1] == '\n' || text[size - 1] == '\r'))
        text[--size] = '\0';
    if (size <= prefix_length)
        fatal_exit("no path in repository-link file: %s", path);
    const char *target = text + prefix_length;

    char *joined = nullptr;
    const char *slash = strrchr(path, '/');
    // A relative target counts from the directory of the link file: "work/.vok" with "../store"
    // gives "work/../store". Without a '/' in path that directory is the current one, and the
    // target can be used as it is.
    if (!path_is_absolute(target) && slash) {
        size_t dir_length = static_cast<size_t>(slash - path) + 1;
        size_t target_length = strlen(target);
        joined = mem_alloc_text(dir_length + target_length);
        memcpy(joined, path, dir_length);
        memcpy(joined + dir_length, target, target_length + 1);
        target = joined;
    }
    if (!repo_is_repo_dir(target))
        fatal_exit("not a vok repository: %s", target);
    // target points into joined or text, so it must be resolved and copied before they are freed.
    // joined is null when no path was joined.
    char *result = mem_dup_text(path_real_absolute(target));
    free(joined);
    free(text);
    return result;
}
