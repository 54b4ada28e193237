// Environment arrays for child processes: a copy of the current environment
// with changes applied. The same on every host except for how variable
// names compare (compat_env_names_equal).
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "platform/platform.h"

namespace {

// Length of the name part of an environment entry ("name=..." or "name").
size_t entry_name_length(const char *entry)
{
    const char *equals = strchr(entry, '=');
    return equals ? static_cast<size_t>(equals - entry) : strlen(entry);
}

} // namespace

char **win_env_array_build(const char *const *changes)
{
    char **current = compat_environment();
    size_t count = 0;
    while (current && current[count])
        count++;
    size_t capacity = count + 1;
    char **array = static_cast<char **>(mem_alloc(capacity * sizeof(char *)));
    for (size_t i = 0; i < count; i++)
        array[i] = mem_dup_text(current[i]);
    for (; changes && *changes; changes++) {
        const char *change = *changes;
        size_t length = entry_name_length(change);
        bool sets = change[length] == '=';
        size_t i = 0;
        while (i < count && !(entry_name_length(array[i]) == length &&
                              compat_env_names_equal(array[i], change, length)))
            i++;
        if (i < count) {
            free(array[i]);
            if (sets) {
                array[i] = mem_dup_text(change);
            } else {
                memmove(array + i, array + i + 1, (count - i - 1) * sizeof(char *));
                count--;
            }
        } else if (sets) {
            mem_grow_array(array, count + 2, capacity);
            array[count++] = mem_dup_text(change);
        }
    }
    array[count] = nullptr;
    return array;
}

void win_env_array_free(char **array)
{
    if (!array)
        return;
    for (char **entry = array; *entry; entry++)
        free(*entry);
    free(array);
}
