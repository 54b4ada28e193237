/*
 * Compares the start or end of NUL-terminated strings and copies them with a bound, without
 * allocating memory.
 */
#include "base/text/text.h"

#include <cstring>

int text_cmp_prefix(const char *text, const char *prefix)
{
    for (;; text++, prefix++) {
        if (!*prefix)
            return 0;
        // A text that ends early also stops here, since its NUL differs from the prefix byte, so
        // neither string is read past its end.
        if (*text != *prefix)
            return static_cast<unsigned char>(*prefix) - static_cast<unsigned char>(*text);
    }
}

int text_cmp_suffix(const char *text, const char *suffix)
{
    size_t text_length = strlen(text);
    size_t suffix_length = strlen(suffix);
    if (text_length < suffix_length)
        return -1;
    return strcmp(text + text_length - suffix_length, suffix);
}

size_t text_copy_bounded(char *destination, const char *source, size_t size)
{
    size_t length = strlen(source);
    if (size) {
        size_t copied = length >= size ? size - 1 : length;
        memcpy(destination, source, copied);
        destination[copied] = '\0';
    }
    return length;
}
