// Processes, the environment and start-up on POSIX.
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/report/memory.h"
#include "platform/platform.h"

extern char **environ;

void compat_startup()
{
    // A write to a closed pipe must come back as EPIPE, so that output code
    // can end quietly instead of being killed half-way.
    signal(SIGPIPE, SIG_IGN);
}

// The invoked name is kept (a link named after a command must still say
// which command it is); only its directory is made absolute.
char *compat_program_path(const char *argv0)
{
    char path[PATH_MAX];
    if (argv0 && argv0[0] == '/')
        return mem_dup_text(argv0);
    if (argv0 && strchr(argv0, '/')) {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof(cwd)) &&
            snprintf(path, sizeof(path), "%s/%s", cwd, argv0) < static_cast<int>(sizeof(path)))
            return mem_dup_text(path);
    } else if (argv0 && *argv0) {
        const char *search = getenv("PATH");
        while (search && *search) {
            const char *end = strchr(search, ':');
            size_t length = end ? static_cast<size_t>(end - search) : strlen(search);
            if (length && snprintf(path, sizeof(path), "%.*s/%s", static_cast<int>(length),
                                   search, argv0) < static_cast<int>(sizeof(path)) &&
                path[0] == '/' && !access(path, X_OK))
                return mem_dup_text(path);
            search = end ? end + 1 : nullptr;
        }
    }
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length > 0) {
        path[length] = '\0';
        return mem_dup_text(path);
    }
    return mem_dup_text(argv0 ? argv0 : "");
}

void compat_utf8_arguments(int *argc, char ***argv)
{
    // The arguments are the bytes the caller gave.
    (void)argc;
    (void)argv;
}

const char *win_env_get(const char *name)
{
    return getenv(name);
}

int compat_putenv(char *text)
{
    return putenv(text);
}

char **compat_environment()
{
    return environ;
}

bool compat_env_names_equal(const char *a, const char *b, size_t length)
{
    return !strncmp(a, b, length);
}

int thr_processor_count()
{
    long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}
