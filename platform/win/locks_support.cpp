// Signals, process identity, temporary files and randomness on Windows.
//
// The runtime library's signal() and raise() serve the signals it knows
// (SIGINT and SIGTERM among the termination signals; it has no SIGHUP,
// SIGQUIT or SIGPIPE). Unpredictable bytes come from the system's random
// generator, the home directory from the environment.
#define NOMINMAX
#include <windows.h>
#include <ntsecapi.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <io.h>
#include <process.h>

#include "base/report/memory.h"
#include "platform/platform.h"
#include "platform/win/wide_text.h"

// Supplies small system services on Windows: the termination signals, the process id, random
// bytes, file modes, the home directory and temporary files. Temporary names are drawn from the
// random byte routine, so a failure there ends file creation too. Routines that can fail return
// -1, while the home directory is null when the environment gives none.
const int compat_termination_signals[] = {SIGINT, SIGTERM};
const int compat_termination_signal_count =
    sizeof(compat_termination_signals) / sizeof(compat_termination_signals[0]);

int compat_process_id()
{
    return _getpid();
}

int compat_random_bytes(void *buffer, size_t count)
{
    unsigned char *at = static_cast<unsigned char *>(buffer);
    while (count > 0) {
        // RtlGenRandom takes a 32-bit length, so large requests go in pieces: 150000 bytes become
        // 65536, 65536 and 18928.
        ULONG chunk = count > 65536 ? 65536 : static_cast<ULONG>(count);
        if (!RtlGenRandom(at, chunk)) {
            errno = EIO;
            return -1;
        }
        at += chunk;
        count -= chunk;
    }
    return 0;
}

int compat_change_mode(const char *path, int mode)
{
    wide_path wide(path);
    // Windows keeps just a read-only flag here, so the owner's write bit decides: 0644 gives read
    // and write, 0444 read only.
    return _wchmod(wide.data, (mode & 0200) ? (_S_IREAD | _S_IWRITE) : _S_IREAD);
}

const char *win_home_dir()
{
    static bool computed;
    static char *home;
    if (computed)
        return home;
    // Set before the lookup, so that a null result is remembered too.
    computed = true;
    const char *value = win_env_get("HOME");
    if (value && *value) {
        home = mem_dup_text(value);
        return home;
    }
    const char *drive = win_env_get("HOMEDRIVE");
    const char *rest = win_env_get("HOMEPATH");
    if (!drive)
        drive = "";
    if (!rest)
        rest = "";
    size_t drive_length = strlen(drive);
    size_t rest_length = strlen(rest);
    if (!drive_length && !rest_length)
        return home;
    home = mem_alloc_text(drive_length + rest_length);
    memcpy(home, drive, drive_length);
    // The extra byte is the terminating null of rest.
    memcpy(home + drive_length, rest, rest_length + 1);
    return home;
}

int win_make_temp_file(char *name_template)
{
    static const char alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const size_t alphabet_size = sizeof(alphabet) - 1;
    const size_t placeholder_length = 6;
    size_t length = strlen(name_template);
    if (length < placeholder_length ||
        strcmp(name_template + length - placeholder_length, "XXXXXX")) {
        errno = EINVAL;
        return -1;
    }
    char *placeholder = name_template + length - placeholder_length;
    for (int attempt = 0; attempt < 16384; attempt++) {
        unsigned char bytes[placeholder_length];
        if (compat_random_bytes(bytes, sizeof(bytes)))
            return -1;
        // The alphabet has 62 characters: a byte of 65 gives index 3, the letter d.
        for (size_t i = 0; i < placeholder_length; i++)
            placeholder[i] = alphabet[bytes[i] % alphabet_size];
        int fd = win_open_path(name_template, O_RDWR | O_CREAT | O_EXCL | O_BINARY,
                               _S_IREAD | _S_IWRITE);
        // O_EXCL turns a name already taken into EEXIST, the one error worth another draw.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    // errno is still EEXIST from the last attempt.
    return -1;
}
