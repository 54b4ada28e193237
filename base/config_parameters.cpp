/*
 * Appends one parameter to a space-separated list kept in an environment variable, which child
 * processes inherit.
 */
#include "base/config.h"

#include "base/env_var.h"
#include "base/quote.h"
#include "base/text_buf.h"

const char cfg_parameters_variable[] = "VOK_CONFIG_PARAMETERS";

void cfg_push_parameter(const char *text)
{
    text_buf value;
    tbuf_scope release(value);
    const char *old_value = win_env_get(cfg_parameters_variable);
    if (old_value && *old_value) {
        tbuf_append_text(&value, old_value);
        tbuf_append_byte(&value, ' ');
    }
    // Quoting keeps a space inside text from looking like the separator.
    quote_shell_append(&value, text);
    env_set_var(cfg_parameters_variable, value.data, 1);
}
