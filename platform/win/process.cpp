// Processes, the environment and start-up on Windows.
#define NOMINMAX
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>

#include "base/report/memory.h"
#include "platform/platform.h"
#include "platform/win/wide_text.h"

// The runtime start-up code reads this to decide whether to expand wildcards
// in the command line; vok takes its arguments as they were typed.
extern "C" {
int _dowildcard = 0;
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

const char *win_env_get(const char *name)
{
    const char *value = getenv(name);
    if (value)
        return value;
    if (!strcmp(name, "TMPDIR")) {
        value = getenv("TMP");
        return value ? value : getenv("TEMP");
    }
    if (!strcmp(name, "TERM"))
        return "winansi";
    return nullptr;
}

int compat_putenv(char *text)
{
    return _putenv(text);
}

char **compat_environment()
{
    return _environ;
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
