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

// Why a byte that is_refused_byte refuses is refused.
const char *refused_byte_reason(unsigned char c)
{
    switch (c) {
    case ' ': return "it holds a space";
    case '~': return "it holds '~'";
    case '^': return "it holds '^'";
    case ':': return "it holds ':'";
    case '\\': return "it holds '\\'";
    case '?': return "it holds '?'";
    case '[': return "it holds '['";
    default: return "it holds a control character";
    }
}

bool ends_with_lock(const char *name, size_t length)
{
    const size_t ending = sizeof(lock_ending) - 1;
    return length > ending && !memcmp(name + length - ending, lock_ending, ending);
}

// ref_check_name, with *reason (when given) set to why an invalid name is
// refused.
int check_name(const char *name, const char **reason)
{
    auto refuse = [reason](const char *why) {
        if (reason)
            *reason = why;
        return ref_name_invalid;
    };
    const char *at = name;
    int levels = 0; // components that a '/' followed
    bool star_seen = false;
    for (;;) {
        while (*at == '/')
            at++;
        if (!*at)
            return refuse(levels ? "it ends with '/'" : "it is empty");
        if (*at == '.')
            return refuse("a component begins with '.'");

        // One component, up to the next '/' or the end.
        unsigned char previous = 0;
        const char *component = at;
        while (*at && *at != '/') {
            unsigned char c = static_cast<unsigned char>(*at);
            if (is_refused_byte(c))
                return refuse(refused_byte_reason(c));
            if (c == '*') {
                bool whole = at == component && (at[1] == '\0' || at[1] == '/');
                if (!whole || star_seen)
                    return refuse("'*' may only stand once, as a whole component");
                star_seen = true;
            }
            if (c == '.' && previous == '.')
                return refuse("it holds '..'");
            if (c == '{' && previous == '@')
                return refuse("it holds '@{'");
            previous = c;
            at++;
        }

        if (*at == '/') {
            // A component that listing the reference files would pass over.
            if (ends_with_lock(component, static_cast<size_t>(at - component)))
                return refuse("a component ends with '.lock'");
            levels++;
            // A run of '/' at the very end leaves an empty last component,
            // which the loop refuses.
            continue;
        }
        if (previous == '.')
            return refuse("it ends with '.'");
        if (!levels)
            return ref_name_one_level;
        if (ends_with_lock(component, static_cast<size_t>(at - component)))
            return refuse("it ends with '.lock'");
        return star_seen ? ref_name_pattern : ref_name_valid;
    }
}

} // namespace

int ref_check_name(const char *name)
{
    return check_name(name, nullptr);
}

const char *ref_name_refusal(const char *name)
{
    const char *reason = nullptr;
    if (check_name(name, &reason) == ref_name_invalid)
        return reason;
    if (ref_name_is_storable(name))
        return nullptr;
    if (ref_check_name(name) == ref_name_pattern)
        return "it holds '*'";
    return "a one-level name must be made of capital letters and '_' only, like HEAD";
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
