/*
 * Finds an alias by passing the configuration through a handler, and splits a command line into
 * words inside its own buffer. The splitter copies bytes down over the quotes, backslashes and
 * spaces it drops, while add_word collects pointers to the word starts.
 */
#include "base/process/alias.h"

#include <cstdlib>
#include <cstring>

#include "base/config/config.h"
#include "base/report/memory.h"
#include "base/text/text.h"

const char alias_section_prefix[] = "alias.";

namespace {

const char *const split_error_texts[] = {
    "the command line ends with a backslash",
    "a quote is not closed",
};

struct alias_query {
    const char *word;
    char *text;
};

int cfg_alias_handler(const char *key, const char *value, void *data)
{
    auto *query = static_cast<alias_query *>(data);
    // text_cmp_prefix gives 0 on a match, so the offset past the prefix is used only on keys that
    // have it.
    if (text_cmp_prefix(key, alias_section_prefix) ||
        strcmp(key + strlen(alias_section_prefix), query->word))
        return 0;
    if (!value)
        return cfg_error_missing_value(key);
    // A later definition replaces the earlier copy; freeing the initial null does nothing.
    free(query->text);
    query->text = mem_dup_text(value);
    return 0;
}

void add_word(const char ***vector, int *capacity, int count, const char *word)
{
    if (count + 1 > *capacity) {
        // A full vector of 16 slots grows to (16 + 16) * 3 / 2 = 48.
        int grown = (*capacity + 16) * 3 / 2;
        *capacity = grown > count + 1 ? grown : count + 1;
        *vector = static_cast<const char **>(
            mem_resize(*vector, static_cast<size_t>(*capacity) * sizeof(char *)));
    }
    (*vector)[count] = word;
}

} // namespace

char *cfg_lookup_alias(const char *word)
{
    alias_query query = {word, nullptr};
    cfg_read_all(cfg_alias_handler, &query);
    return query.text;
}

int proc_split_command_line(char *text, const char ***argv)
{
    int capacity = 16;
    const char **vector = static_cast<const char **>(mem_alloc(capacity * sizeof(char *)));
    int count = 0;
    vector[count++] = text;

    const char *in = text;
    // out never passes in, because each byte written follows at least one byte read.
    char *out = text;
    char quote = 0;
    int result = 0;
    while (*in) {
        char c = *in++;
        if (!quote && byte_is_space(static_cast<unsigned char>(c))) {
            *out++ = '\0';
            while (byte_is_space(static_cast<unsigned char>(*in)))
                in++;
            add_word(&vector, &capacity, count++, out);
        } else if (!quote && (c == '"' || c == '\'')) {
            quote = c;
        } else if (quote && c == quote) {
            quote = 0;
        } else if (c == '\\' && quote != '\'') {
            if (!*in) {
                result = -1;
                break;
            }
            *out++ = *in++;
        } else {
            *out++ = c;
        }
    }
    if (!result && quote)
        result = -2;
    if (result) {
        // The words lie in the caller's text, so only the vector is freed.
        free(vector);
        *argv = nullptr;
        return result;
    }
    *out = '\0';
    // count is not raised here: the closing null is not a word.
    add_word(&vector, &capacity, count, nullptr);
    *argv = vector;
    return count;
}

const char *proc_split_error_text(int result)
{
    // Only -1 and -2 are valid; they select entries 0 and 1.
    return split_error_texts[-result - 1];
}
