// The path rule of the index: which components a stored path may hold.

#include "index/file/path_rule.h"

#include <cstring>

#include "base/config/settings.h"
#include "base/locations/repo_locations.h"
#include "platform/platform.h"

namespace {

unsigned char lower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c | 0x20) : c;
}

// Whether the bytes equal the lower-case word, ignoring ASCII case.
bool equals_folded(const char *bytes, size_t length, const char *word)
{
    size_t word_length = strlen(word);
    if (length != word_length)
        return false;
    for (size_t i = 0; i < length; i++)
        if (lower(static_cast<unsigned char>(bytes[i])) != static_cast<unsigned char>(word[i]))
            return false;
    return true;
}

// The short (8.3) name the host gives the repository directory: its name
// without the leading dot, cut to six bytes, then '~' and digits.
bool is_repo_dir_short_name(const char *name, size_t length)
{
    const char *stem = repo_dir_default_name;
    if (*stem == '.')
        stem++;
    size_t stem_length = strlen(stem);
    if (stem_length > 6)
        stem_length = 6;
    if (length < stem_length + 2)
        return false;
    for (size_t i = 0; i < stem_length; i++)
        if (lower(static_cast<unsigned char>(name[i])) != lower(static_cast<unsigned char>(stem[i])))
            return false;
    if (name[stem_length] != '~')
        return false;
    for (size_t i = stem_length + 1; i < length; i++)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

// Whether the name is a device of the host: one of the reserved names,
// alone or before an extension; spaces before the extension do not count.
bool is_device_name(const char *name, size_t length)
{
    const char *dot = static_cast<const char *>(memchr(name, '.', length));
    size_t stem = dot ? static_cast<size_t>(dot - name) : length;
    while (stem && name[stem - 1] == ' ')
        stem--;
    static const char *const plain[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char *word : plain)
        if (equals_folded(name, stem, word))
            return true;
    // COM and LPT with one digit, or one of the superscript digits 1-3
    // (two bytes each in UTF-8), which the host takes as the same digits.
    if (stem != 4 && stem != 5)
        return false;
    if (!equals_folded(name, 3, "com") && !equals_folded(name, 3, "lpt"))
        return false;
    const auto *digit = reinterpret_cast<const unsigned char *>(name + 3);
    if (stem == 4)
        return digit[0] >= '0' && digit[0] <= '9';
    return digit[0] == 0xc2 && (digit[1] == 0xb9 || digit[1] == 0xb2 || digit[1] == 0xb3);
}

} // namespace

unsigned idx_path_rules_in_force()
{
    return compat_windows_file_names() || path_case_folding ? idx_rules_windows : idx_rules_common;
}

int idx_name_is_repo_dir(const char *name, size_t length)
{
    static const size_t repo_length = strlen(repo_dir_default_name);
    if (length != repo_length)
        return 0;
    for (size_t i = 0; i < length; i++)
        if (lower(static_cast<unsigned char>(name[i])) !=
            lower(static_cast<unsigned char>(repo_dir_default_name[i])))
            return 0;
    return 1;
}

namespace {

// The checks of a component known to hold no '/'. Every index entry read
// and every path staged comes through here, so the bytes are looked at in
// one pass.
int component_is_safe(const char *name, size_t length, unsigned rules)
{
    if (!length)
        return 0;
    if (name[0] == '.' && (length == 1 || (length == 2 && name[1] == '.')))
        return 0;
    bool windows = (rules & idx_rules_windows) != 0;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (!c || (windows && (c < 0x20 || c == '\\' || c == ':')))
            return 0;
    }
    // On a file system that folds case every spelling names the same
    // directory, so no spelling is taken.
    static const size_t repo_length = strlen(repo_dir_default_name);
    if (length == repo_length && idx_name_is_repo_dir(name, length))
        return 0;
    if (!windows)
        return 1;
    if (name[length - 1] == '.' || name[length - 1] == ' ')
        return 0;
    if (is_repo_dir_short_name(name, length) || is_device_name(name, length))
        return 0;
    return 1;
}

} // namespace

int idx_path_component_is_safe(const char *name, size_t length, unsigned rules)
{
    if (memchr(name, '/', length))
        return 0;
    return component_is_safe(name, length, rules);
}

int idx_path_is_safe(const char *path, size_t length, unsigned rules)
{
    if (!length)
        return 0;
    size_t start = 0;
    for (size_t end = 0;; end++) {
        if (end < length && path[end] != '/')
            continue;
        // An empty component here is a leading, doubled or trailing '/'.
        if (!component_is_safe(path + start, end - start, rules))
            return 0;
        if (end == length)
            return 1;
        start = end + 1;
    }
}

int idx_path_is_valid(const char *path)
{
    return idx_path_is_safe(path, strlen(path), idx_path_rules_in_force());
}

int idx_path_component_is_valid(const char *name, size_t length)
{
    return idx_path_component_is_safe(name, length, idx_path_rules_in_force());
}

int idx_path_arg_is_valid(const char *path)
{
    size_t length = strlen(path);
    if (!length)
        return 1;
    if (path[length - 1] == '/')
        length--;
    return idx_path_is_safe(path, length, idx_path_rules_in_force());
}
