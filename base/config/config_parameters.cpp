// Configuration parameters given on the command line.
//
// A setting passed with the configuration global option is handed on to
// this process and every child through one environment variable that holds
// the parameters shell-quoted, separated by blanks. The list is loaded from
// the variable once per run and fed to callbacks after the files.
#include <cstdlib>
#include <cstring>

#include "base/config/config.h"
#include "base/env/env_var.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "base/text/text.h"
#include "base/text/text_buf.h"
#include "platform/platform.h"

const char cfg_parameters_variable[] = "VOK_CONFIG_PARAMETERS";

namespace {

struct parameter_node {
    parameter_node *next;
    char *name;
    char *value; // null for a parameter without '='
};

parameter_node *first_parameter;
parameter_node **parameter_tail = &first_parameter;
int parameters_loaded;
int parameters_result;

char *trimmed_copy(const char *text, size_t length)
{
    while (length && byte_is_space(static_cast<unsigned char>(*text))) {
        text++;
        length--;
    }
    while (length && byte_is_space(static_cast<unsigned char>(text[length - 1])))
        length--;
    return mem_dup_bytes(text, length);
}

void lower_range(char *begin, char *end)
{
    for (char *p = begin; p < end; p++)
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p + ('a' - 'A'));
}

} // namespace

void cfg_push_parameter(const char *text)
{
    text_buf value;
    tbuf_scope release(value);
    const char *old_value = win_env_get(cfg_parameters_variable);
    if (old_value && *old_value) {
        tbuf_append_text(&value, old_value);
        tbuf_append_byte(&value, ' ');
    }
    quote_shell_append(&value, text);
    env_set_var(cfg_parameters_variable, value.data, 1);
    // Once this process has loaded its list, the new setting joins it too,
    // so that it applies here as well as in children.
    if (parameters_loaded && parameters_result == 0 && cfg_parse_parameter(text) < 0)
        parameters_result = -1;
}

int cfg_parse_parameter(const char *text)
{
    const char *equals = strchr(text, '=');
    size_t name_length = equals ? static_cast<size_t>(equals - text) : strlen(text);
    char *name = trimmed_copy(text, name_length);
    if (!*name) {
        free(name);
        return report_error("bogus configuration parameter: %s", text);
    }
    // As in the files: the section and the key name are lower-cased, a
    // subsection between them keeps its case.
    char *first_dot = strchr(name, '.');
    char *last_dot = strrchr(name, '.');
    char *end = name + strlen(name);
    if (!first_dot) {
        lower_range(name, end);
    } else {
        lower_range(name, first_dot);
        lower_range(last_dot, end);
    }

    parameter_node *node = static_cast<parameter_node *>(mem_alloc(sizeof(parameter_node)));
    node->next = nullptr;
    node->name = name;
    node->value = equals ? trimmed_copy(equals + 1, strlen(equals + 1)) : nullptr;
    *parameter_tail = node;
    parameter_tail = &node->next;
    return 0;
}

int cfg_load_parameters()
{
    if (parameters_loaded)
        return parameters_result;
    parameters_loaded = 1;
    parameters_result = 0;

    const char *variable = win_env_get(cfg_parameters_variable);
    if (!variable)
        return 0;
    // The words point into the copy; the nodes take copies of their own.
    char *copy = mem_dup_text(variable);
    const char **words = nullptr;
    int count = 0;
    int capacity = 0;
    if (quote_shell_words_to_argv(copy, &words, &count, &capacity) < 0) {
        parameters_result = report_error("bogus format in %s", cfg_parameters_variable);
    } else {
        for (int i = 0; i < count; i++) {
            if (cfg_parse_parameter(words[i]) < 0) {
                parameters_result = -1;
                break;
            }
        }
    }
    free(words);
    free(copy);
    return parameters_result;
}

int cfg_feed_parameters(config_fn callback, void *data)
{
    if (cfg_load_parameters() < 0)
        return -1;
    for (parameter_node *node = first_parameter; node; node = node->next)
        if (callback(node->name, node->value, data) < 0)
            fatal_exit("bad configuration parameter: %s", node->name);
    return 0;
}

int cfg_has_parameters()
{
    return first_parameter != nullptr;
}
