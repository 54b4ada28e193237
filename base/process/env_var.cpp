/*
 * Joins name and value into one heap text for compat_putenv, which takes a single "name=value".
 */
#include "base/process/env_var.h"

#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

int env_set_var(const char *name, const char *value, int overwrite)
{
    if (!name || !value)
        return -1;
    if (!overwrite && win_env_get(name))
        return 0;
    size_t name_length = strlen(name);
    size_t value_length = strlen(value);
    // The text becomes part of the environment and stays owned by it.
    char *text = static_cast<char *>(malloc(name_length + value_length + 2));
    if (!text)
        return -1;
    memcpy(text, name, name_length);
    text[name_length] = '=';
    // value_length + 1 takes in the terminating null; "A" and "bc" fill all 1 + 2 + 2 bytes.
    memcpy(text + name_length + 1, value, value_length + 1);
    return compat_putenv(text);
}
