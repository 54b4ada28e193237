// Processes, the environment and start-up on Windows.
#define NOMINMAX
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <vector>

#include "base/report/memory.h"
#include "platform/platform.h"
#include "platform/win/wide_text.h"

// The runtime start-up code reads this to decide whether to expand wildcards
// in the command line; vok takes its arguments as they were typed.
extern "C" {
int _dowildcard = 0;

// The runtime's UTF-16 forms of the argument vector and the environment,
// split as it splits the narrow ones.
struct runtime_startup_info {
    int new_mode;
};
int __wgetmainargs(int *argc, wchar_t ***argv, wchar_t ***environment, int expand_wildcards,
                   runtime_startup_info *info);
}

void compat_startup()
{
    // Every descriptor keeps its bytes: no CR LF translation and no ^Z as
    // the end of a file, on the standard streams and on every later open.
    _fmode = _O_BINARY;
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
    // Windows has no SIGPIPE: a write to a closed pipe already fails with
    // EPIPE.
}

char *compat_program_path(const char *argv0)
{
    DWORD capacity = MAX_PATH;
    for (;;) {
        wchar_t *wide = static_cast<wchar_t *>(mem_alloc(capacity * sizeof(wchar_t)));
        DWORD length = GetModuleFileNameW(nullptr, wide, capacity);
        if (length && length < capacity) {
            char *path = win_utf8_from_wide(wide, static_cast<int>(length));
            free(wide);
            for (char *p = path; *p; p++)
                if (*p == '\\')
                    *p = '/';
            return path;
        }
        free(wide);
        // A full buffer means the name was cut: try a larger one, up to the
        // longest path Windows has.
        if (!length || capacity >= 32768)
            return mem_dup_text(argv0 ? argv0 : "");
        capacity *= 2;
    }
}

namespace {

// The environment as UTF-8 texts, the runtime's own copies being in the ANSI
// code page: made from the system's UTF-16 block on first use and kept in
// step with the real environment, which children inherit, by
// compat_putenv. Null-terminated.
std::vector<char *> utf8_environment;
bool utf8_environment_made;

std::vector<char *> &environment_view()
{
    if (utf8_environment_made)
        return utf8_environment;
    utf8_environment_made = true;
    wchar_t *block = GetEnvironmentStringsW();
    for (const wchar_t *entry = block; entry && *entry; entry += wcslen(entry) + 1)
        if (*entry != L'=') // the hidden current directories of the drives
            utf8_environment.push_back(win_utf8_from_wide(entry, -1));
    if (block)
        FreeEnvironmentStringsW(block);
    utf8_environment.push_back(nullptr);
    return utf8_environment;
}

// The index of the entry for the name's first length bytes, or the index of
// the terminating null when there is none.
size_t environment_index(const char *name, size_t length)
{
    std::vector<char *> &entries = environment_view();
    size_t i = 0;
    for (; entries[i]; i++)
        if (!_strnicmp(entries[i], name, length) && entries[i][length] == '=')
            break;
    return i;
}

const char *environment_value(const char *name)
{
    size_t length = strlen(name);
    const char *entry = environment_view()[environment_index(name, length)];
    return entry ? entry + length + 1 : nullptr;
}

} // namespace

void compat_utf8_arguments(int *argc, char ***argv)
{
    int count = 0;
    wchar_t **wide = nullptr;
    wchar_t **wide_environment = nullptr;
    runtime_startup_info info = {0};
    if (__wgetmainargs(&count, &wide, &wide_environment, 0, &info) < 0 || !wide)
        return;
    char **utf8 = static_cast<char **>(mem_alloc((static_cast<size_t>(count) + 1) * sizeof(char *)));
    for (int i = 0; i < count; i++)
        utf8[i] = win_utf8_from_wide(wide[i], -1);
    utf8[count] = nullptr;
    *argc = count;
    *argv = utf8;
}

const char *win_env_get(const char *name)
{
    const char *value = environment_value(name);
    if (value)
        return value;
    if (!strcmp(name, "TMPDIR")) {
        value = environment_value("TMP");
        return value ? value : environment_value("TEMP");
    }
    if (!strcmp(name, "TERM"))
        return "winansi";
    return nullptr;
}

int compat_putenv(char *text)
{
    const char *equals = strchr(text, '=');
    if (!equals || equals == text) {
        errno = EINVAL;
        return -1;
    }
    wide_text wide(text);
    if (_wputenv(wide.data))
        return -1;
    // As for the runtime, "name=" removes the variable.
    std::vector<char *> &entries = environment_view();
    size_t i = environment_index(text, static_cast<size_t>(equals - text));
    if (!equals[1]) {
        if (entries[i])
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (entries[i]) {
        entries[i] = text;
    } else {
        entries.insert(entries.end() - 1, text);
    }
    return 0;
}

char **compat_environment()
{
    return environment_view().data();
}

bool compat_env_names_equal(const char *a, const char *b, size_t length)
{
    return !_strnicmp(a, b, length);
}

int thr_processor_count()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors < 1 ? 1 : static_cast<int>(info.dwNumberOfProcessors);
}
