#include "refs/names/ref_names.h"

#include <cstring>

const char ref_top_prefix[] = "refs/";
const char ref_top_dir_name[] = "refs";
const char ref_branch_prefix[] = "refs/heads/";
const char ref_tag_prefix[] = "refs/tags/";
const char ref_remote_prefix[] = "refs/remotes/";
const char ref_replace_prefix[] = "refs/replace/";
const char ref_head_name[] = "HEAD";

namespace {

const char lock_ending[] = ".lock";

// Bytes that may not appear anywhere in a name: control bytes and space
// (bytes from 0x7f up are accepted), and those that revision expressions,
// patterns or the file system treat specially.
bool is_refused_byte(unsigned char c)
{
    if (c >= 0x01 && c <= 0x20)
        return true;
    return c == '~' || c == '^' || c == ':' || c == '\\' || c == '?' || c == '[';
}

bool ends_with_lock(const char *name, size_t length)
{
    const size_t ending = sizeof(lock_ending) - 1;
    return length > ending && !memcmp(name + length - ending, lock_ending, ending);
}

} // namespace

int ref_check_name(const char *name)
{
    const char *at = name;
    int levels = 0; // components that a '/' followed
    bool star_seen = false;
    for (;;) {
        while (*at == '/')
            at++;
        if (!*at || *at == '.')
            return ref_name_invalid;

        // One component, up to the next '/' or the end.
        unsigned char previous = 0;
        const char *component = at;
        while (*at && *at != '/') {
            unsigned char c = static_cast<unsigned char>(*at);
            if (is_refused_byte(c))
                return ref_name_invalid;
            if (c == '*') {
                bool whole = at == component && (at[1] == '\0' || at[1] == '/');
                if (!whole || star_seen)
                    return ref_name_invalid;
                star_seen = true;
            }
            if ((c == '.' && previous == '.') || (c == '{' && previous == '@'))
                return ref_name_invalid;
            previous = c;
            at++;
        }

        if (*at == '/') {
            levels++;
            // A run of '/' at the very end leaves an empty last component,
            // which the loop refuses.
            continue;
        }
        if (previous == '.')
            return ref_name_invalid;
        if (!levels)
            return ref_name_one_level;
        if (ends_with_lock(name, static_cast<size_t>(at - name)))
            return ref_name_invalid;
        return star_seen ? ref_name_pattern : ref_name_valid;
    }
}

int ref_name_is_storable(const char *name)
{
    int check = ref_check_name(name);
    if (check == ref_name_valid)
        return 1;
    if (check != ref_name_one_level)
        return 0;
    for (const char *at = name; *at; at++)
        if (!((*at >= 'A' && *at <= 'Z') || *at == '_'))
            return 0;
    return 1;
}
