#include "base/files/temp_file.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/files/path.h"
#include "platform/platform.h"

const char temp_placeholder[] = "XXXXXX";
const char temp_dir_variable[] = "TMPDIR";
const char temp_dir_default[] = "/tmp";

namespace {

constexpr size_t placeholder_length = sizeof(temp_placeholder) - 1;
constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr uint64_t alphabet_size = sizeof(alphabet) - 1;
constexpr int attempt_limit = 16384;
constexpr uint64_t attempt_step = 7777;

// The first name to try: unpredictable bytes from the system, mixed with
// the time and the process id so that it still differs between runs should
// the random source fail.
uint64_t starting_value()
{
    uint64_t value = 0;
    if (compat_random_bytes(&value, sizeof(value)))
        value = 0;
    time_of_day now;
    win_time_of_day(&now);
    return value ^ (static_cast<uint64_t>(now.microseconds) << 16) ^
           static_cast<uint64_t>(now.seconds) ^ static_cast<uint64_t>(compat_process_id());
}

// Formats the temporary directory and the pattern into buffer; false (with
// ENAMETOOLONG) when the text does not fit.
bool format_in_tmpdir(char *buffer, size_t size, const char *pattern)
{
    const char *dir = win_env_get(temp_dir_variable);
    if (!dir)
        dir = temp_dir_default;
    int length = snprintf(buffer, size, "%s/%s", dir, pattern);
    if (length < 0 || static_cast<size_t>(length) >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    // A directory written with backslashes gives a name written so.
    path_unify_separators(buffer);
    return true;
}

} // namespace

namespace {

// Fills the placeholder of name_template with new letters until make (the
// exclusive creation of a file or directory, -1 with errno) succeeds: its
// result, or -1 with errno set and the template emptied.
template <typename Make>
int make_unique(char *name_template, int suffix_length, Make make)
{
    size_t length = strlen(name_template);
    if (suffix_length < 0 || length < static_cast<size_t>(suffix_length) + placeholder_length ||
        memcmp(name_template + length - suffix_length - placeholder_length, temp_placeholder,
               placeholder_length)) {
        name_template[0] = '\0';
        errno = EINVAL;
        return -1;
    }
    char *unique = name_template + length - suffix_length - placeholder_length;
    uint64_t value = starting_value();
    for (int attempt = 0; attempt < attempt_limit; attempt++, value += attempt_step) {
        uint64_t digits = value;
        for (size_t i = 0; i < placeholder_length; i++) {
            unique[i] = alphabet[digits % alphabet_size];
            digits /= alphabet_size;
        }
        int made = make(name_template);
        if (made >= 0)
            return made;
        if (errno != EEXIST)
            break;
    }
    name_template[0] = '\0';
    return -1;
}

} // namespace

int temp_make_from_template(char *name_template, int suffix_length, int mode)
{
    return make_unique(name_template, suffix_length, [mode](const char *name) {
        return win_open_path(name, O_RDWR | O_CREAT | O_EXCL | compat_open_binary, mode);
    });
}

int temp_make_dir(char *name_template)
{
    return make_unique(name_template, 0, [](const char *name) {
        return win_make_dir(name, 0700);
    });
}

int temp_make_file(char *name_template, int suffix_length)
{
    return temp_make_from_template(name_template, suffix_length, 0600);
}

int temp_make_file_mode(char *name_template, int mode)
{
    return temp_make_from_template(name_template, 0, mode);
}

int temp_make_in_tmpdir_suffixed(char *buffer, size_t size, const char *pattern,
                                 int suffix_length)
{
    if (!format_in_tmpdir(buffer, size, pattern))
        return -1;
    return temp_make_file(buffer, suffix_length);
}

int temp_make_in_tmpdir(char *buffer, size_t size, const char *pattern)
{
    if (!format_in_tmpdir(buffer, size, pattern))
        return -1;
    return win_make_temp_file(buffer);
}
