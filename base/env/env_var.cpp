#include "base/env/env_var.h"

#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "platform/platform.h"

namespace {

// The "name=value" texts this process gave to the environment, one for each
// name: the environment may keep pointing at the newest one, and the one it
// replaced is freed.
char **given_texts;
size_t given_count;
size_t given_capacity;

// Records text as the one for its name; frees the earlier one.
void note_given(char *text, size_t name_length)
{
    for (size_t i = 0; i < given_count; i++) {
        const char *earlier = given_texts[i];
        if (static_cast<size_t>(strchr(earlier, '=') - earlier) == name_length &&
            compat_env_names_equal(earlier, text, name_length)) {
            free(given_texts[i]);
            given_texts[i] = text;
            return;
        }
    }
    mem_grow_array(given_texts, given_count + 1, given_capacity);
    given_texts[given_count++] = text;
}

} // namespace

int env_set_var(const char *name, const char *value, int overwrite)
{
    if (!name || !value)
        return -1;
    if (!overwrite && win_env_get(name))
        return 0;
    size_t name_length = strlen(name);
    size_t value_length = strlen(value);
    // The text becomes part of the environment until the name is set again.
    char *text = static_cast<char *>(malloc(name_length + value_length + 2));
    if (!text)
        return -1;
    memcpy(text, name, name_length);
    text[name_length] = '=';
    memcpy(text + name_length + 1, value, value_length + 1);
    if (compat_putenv(text)) {
        free(text);
        return -1;
    }
    note_given(text, name_length);
    return 0;
}
