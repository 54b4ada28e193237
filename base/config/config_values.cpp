// Typed configuration values: booleans, integers with unit suffixes, texts
// and paths.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/files/path.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text.h"

namespace {

// Compared without regard to case. Numbers such as "1" are not listed; they are handled as
// integers by the callers.
const char *const true_words[] = {"true", "yes", "on"};
const char *const false_words[] = {"false", "no", "off"};

// The factor of a unit suffix ("" gives 1), or 0 for anything else.
uint64_t unit_factor(const char *suffix)
{
    if (!*suffix)
        return 1;
    // One letter at most, so "1k" is 1024 but "1kb" is malformed.
    if (suffix[1])
        return 0;
    switch (*suffix) {
    case 'k':
    case 'K':
        return uint64_t{1} << 10;
    case 'm':
    case 'M':
        return uint64_t{1} << 20;
    case 'g':
    case 'G':
        return uint64_t{1} << 30;
    default:
        return 0;
    }
}

// A signed number with its suffix, in 64 bits. 1 / 0 (malformed or beyond
// 64 bits).
int parse_signed(const char *value, int64_t *result)
{
    if (!value || !*value)
        return 0;
    char *end;
    // strtoll sets errno on failure but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    // Base 0 accepts prefixes: "0x10" is 16 and "010" is 8.
    long long number = strtoll(value, &end, 0);
    if (end == value || errno == ERANGE)
        return 0;
    uint64_t factor = unit_factor(end);
    if (!factor)
        return 0;
    long long scaled;
    // The number may fit while the product does not: 8589934592g is 2^33 times 2^30, one more than
    // the largest signed value.
    if (__builtin_mul_overflow(number, static_cast<long long>(factor), &scaled))
        return 0;
    *result = scaled;
    return 1;
}

// An unsigned number with its suffix; a minus sign is out of range.
int parse_unsigned(const char *value, uint64_t *result)
{
    if (!value || !*value)
        return 0;
    // strtoull accepts a minus and wraps, turning "-1" into the largest value. It also skips
    // leading blanks, so the sign has to be looked for behind them.
    const char *start = value;
    while (byte_is_space(static_cast<unsigned char>(*start)))
        start++;
    if (*start == '-')
        return 0;
    char *end;
    errno = 0;
    unsigned long long number = strtoull(value, &end, 0);
    if (end == value || errno == ERANGE)
        return 0;
    uint64_t factor = unit_factor(end);
    if (!factor)
        return 0;
    unsigned long long scaled;
    if (__builtin_mul_overflow(number, factor, &scaled))
        return 0;
    *result = scaled;
    return 1;
}

} // namespace

// A key without '=' (null) means true and an empty value false; -1 means no known word, which lets
// the caller try a number.
int cfg_parse_bool_word(const char *key, const char *value)
{
    (void)key;
    if (!value)
        return 1;
    if (!*value)
        return 0;
    for (const char *word : true_words)
        if (!strcasecmp(value, word))
            return 1;
    for (const char *word : false_words)
        if (!strcasecmp(value, word))
            return 0;
    return -1;
}

int cfg_parse_int(const char *key, const char *value)
{
    int64_t number;
    // "1g" fits, but "2g" is 2147483648, one above INT_MAX on platforms with a 32-bit int.
    if (!parse_signed(value, &number) || number < INT_MIN || number > INT_MAX)
        cfg_bad_value_exit(key);
    return static_cast<int>(number);
}

int cfg_parse_ulong_text(const char *text, unsigned long *result)
{
    uint64_t number;
    // The second test matters where unsigned long has 32 bits. On failure *result is left
    // unchanged.
    if (!parse_unsigned(text, &number) || number > ULONG_MAX)
        return 0;
    *result = static_cast<unsigned long>(number);
    return 1;
}

unsigned long cfg_parse_ulong(const char *key, const char *value)
{
    unsigned long number;
    if (!cfg_parse_ulong_text(value, &number))
        cfg_bad_value_exit(key);
    return number;
}

// Words go first: "on" gives 1 with *is_bool 1, while "1" gives 1 with *is_bool 0 and "2k" gives
// 2048. Text that is neither ends the process in cfg_parse_int.
int cfg_parse_bool_or_int(const char *key, const char *value, int *is_bool)
{
    int word = cfg_parse_bool_word(key, value);
    *is_bool = word >= 0;
    return word >= 0 ? word : cfg_parse_int(key, value);
}

int cfg_parse_bool(const char *key, const char *value)
{
    int is_bool;
    // Every nonzero number counts as true, "-1" included.
    return cfg_parse_bool_or_int(key, value, &is_bool) != 0;
}

int cfg_error_missing_value(const char *key)
{
    return report_error("missing value for '%s'", key);
}

void cfg_bad_value_exit(const char *key)
{
    // The name is set only while a text is being parsed, so values from elsewhere get the shorter
    // message.
    const char *file_name = cfg_reader_file_name();
    if (file_name)
        fatal_exit("bad configuration value for '%s' in %s", key, file_name);
    fatal_exit("bad configuration value for '%s'", key);
}

int cfg_take_string(const char **where, const char *key, const char *value)
{
    if (!value)
        return cfg_error_missing_value(key);
    settings_set_text(where, value);
    return 0;
}

int cfg_take_path(const char **where, const char *key, const char *value)
{
    if (!value)
        return cfg_error_missing_value(key);
    // Expansion comes before storing, so a failure ends the process with *where untouched. The new
    // text is handed to settings_adopt_text and not freed here.
    char *expanded = path_expand_home(value);
    if (!expanded)
        fatal_exit("cannot expand the home directory in '%s'", value);
    settings_adopt_text(where, expanded);
    return 0;
}
