/*
 * Works out where vok is installed from the path it was started by, and uses that to find its
 * helpers and to rebuild the search path. The directory recorded at start-up gives the
 * installation prefix, the prefix gives the built-in exec directory, and the exec and program
 * directories then lead the new search path. So exec_note_program_dir has to run before a relative
 * built-in path is resolved or the search path is set up. The last three functions start vok again
 * by its bare name, which is looked up through the search path.
 */
#include "base/env/exec_path.h"

#include <cassert>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <cerrno>

#include "base/env/env_var.h"
#include "base/files/path.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/trace/trace.h"

const char exec_dir_variable[] = "VOK_EXEC_PATH";
const char exec_search_path_variable[] = "PATH";

static const char builtin_exec_dir[] = "libexec/vok-core";
static const char binary_dir_suffix[] = "bin";
static const char program_own_name[] = "vok";
static const char fallback_prefix[] = "/";
static const char default_search_path[] = "/usr/local/bin:/usr/bin:/bin";

static char *program_dir;
// Holds the caller's pointer, not a copy, so the text given to exec_set_dir must stay valid for as
// long as exec_dir_path may be called.
static const char *exec_dir_override;

const char *exec_note_program_dir(const char *program_path)
{
    if (!program_path || !*program_path)
        return nullptr;
    const char *separator = nullptr;
    for (const char *at = program_path; *at; at++)
        if (compat_is_dir_separator(static_cast<unsigned char>(*at)))
            separator = at;
    // A bare name such as "vok" carries no directory, so the one recorded earlier stays.
    if (!separator)
        return program_path;
    free(program_dir);
    // In "/opt/vok/bin/vok" the last separator is at offset 12, so the first 12 bytes,
    // "/opt/vok/bin", are kept. Pointers that exec_program_dir gave out earlier end here.
    program_dir = mem_dup_bytes(program_path, separator - program_path);
    return separator + 1;
}

const char *exec_program_dir()
{
    return program_dir;
}

void exec_set_dir(const char *directory)
{
    exec_dir_override = directory;
    // Exporting the directory as well lets child processes find the same one.
    env_set_var(exec_dir_variable, directory, 1);
}

char *exec_resolve_builtin_path(const char *path)
{
    if (path_is_absolute(path))
        return mem_dup_text(path);

    // Computed once per process: a program directory recorded after the first relative lookup no
    // longer changes the prefix.
    static char *prefix;
    if (!prefix) {
        assert(program_dir && path_is_absolute(program_dir));
        // The layouts are tried in turn: "/inst/libexec/vok-core", "/inst/bin" and "/inst/vok"
        // each give "/inst", while "/elsewhere/build" matches none and falls back to "/".
        prefix = path_strip_suffix(program_dir, builtin_exec_dir);
        if (!prefix)
            prefix = path_strip_suffix(program_dir, binary_dir_suffix);
        if (!prefix)
            prefix = path_strip_suffix(program_dir, program_own_name);
        if (!prefix) {
            prefix = mem_dup_text(fallback_prefix);
            trace_message("trace: installation prefix not found from '%s', using '%s'\n", program_dir,
                          prefix);
        }
    }
    text_buf result;
    size_t prefix_length = strlen(prefix);
    // With the prefix "/" a second separator would turn "share/doc" into "//share/doc".
    bool ends_in_separator = prefix_length && prefix[prefix_length - 1] == '/';
    tbuf_printf(&result, "%s%s%s", prefix, ends_in_separator ? "" : "/", path);
    return tbuf_take_data(&result, nullptr);
}

const char *exec_dir_path()
{
    if (exec_dir_override)
        return exec_dir_override;
    // An empty variable counts as unset. The caller must not free the result, whichever source it
    // comes from.
    const char *from_environment = win_env_get(exec_dir_variable);
    if (from_environment && *from_environment)
        return from_environment;
    static char *builtin;
    if (!builtin)
        builtin = exec_resolve_builtin_path(builtin_exec_dir);
    return builtin;
}

void exec_add_path_entry(text_buf *buffer, const char *directory)
{
    if (!directory || !*directory)
        return;
    // A relative entry would point elsewhere in a child that runs in another directory. The
    // separator after each entry lets the next text follow directly.
    tbuf_append_text(buffer, path_is_absolute(directory) ? directory : path_make_absolute(directory));
    tbuf_append_byte(buffer, compat_path_list_separator);
}

void exec_setup_search_path()
{
    const char *old_value = win_env_get(exec_search_path_variable);
    text_buf value;
    exec_add_path_entry(&value, exec_dir_path());
    exec_add_path_entry(&value, program_dir);
    // A helper program started from the exec directory (the upload side,
    // repack) runs vok's own commands as "vok WORD": the main program lies
    // in the installation's binary directory, not beside the helper.
    if (program_dir) {
        char *prefix = path_strip_suffix(program_dir, builtin_exec_dir);
        if (prefix) {
            text_buf binary_dir;
            tbuf_printf(&binary_dir, "%s%s%s", prefix,
                        *prefix && prefix[strlen(prefix) - 1] == '/' ? "" : "/", binary_dir_suffix);
            exec_add_path_entry(&value, binary_dir.data);
            tbuf_free_data(&binary_dir);
            free(prefix);
        }
    }
    // The old value is copied before the variable is set, because setting it may free the text
    // old_value points to.
    tbuf_append_text(&value, old_value ? old_value : default_search_path);
    env_set_var(exec_search_path_variable, value.data, 1);
    tbuf_free_data(&value);
}

const char **exec_prepend_self(const char *const *argv)
{
    size_t count = 0;
    while (argv[count])
        count++;
    // Two slots more than argv has words: one for the program's name, one for the closing null.
    const char **vector = static_cast<const char **>(mem_alloc((count + 2) * sizeof(char *)));
    vector[0] = program_own_name;
    for (size_t i = 0; i < count; i++)
        vector[i + 1] = argv[i];
    vector[count + 1] = nullptr;
    return vector;
}

int exec_run_self_command(const char *const *argv)
{
    const char **vector = exec_prepend_self(argv);
    trace_command_line(vector, "trace: exec:");
    // Buffered output would be lost once the new program takes over this process.
    out_flush();
    win_exec_search(program_own_name, vector);
    trace_message("trace: exec failed: %s\n", strerror(errno));
    free(vector);
    return -1;
}

int exec_run_self_list(const char *first, ...)
{
    constexpr int word_limit = 30;
    const char *words[word_limit + 1];
    int count = 0;
    va_list args;
    va_start(args, first);
    for (const char *word = first; word; word = va_arg(args, const char *)) {
        // The 31st word is refused, which keeps words[30] free for the closing null.
        if (count == word_limit) {
            va_end(args);
            return report_error("too many arguments to run %s", first);
        }
        words[count++] = word;
    }
    va_end(args);
    words[count] = nullptr;
    return exec_run_self_command(words);
}
