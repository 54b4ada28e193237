/*
 * Decides whether output is coloured, turns colour specifications into escape text, and prints
 * text between such an escape and a reset. A switch value is settled by its word where possible;
 * automatic cases fall to one test of terminal, pager and terminal type. A specification is split
 * into words that are gathered first and written afterwards, so the order of the escape's parts
 * does not depend on the order of the words. Printing goes through the out_ stream functions,
 * which keeps coloured text in sequence with other buffered standard output.
 */
#include "base/output/color.h"

#include <cstring>
#include <strings.h>

#include "base/config/config.h"
#include "base/config/settings.h"
#include "base/output/output.h"
#include "base/output/pager_in_use.h"
#include "base/report/report.h"
#include "base/text/text.h"

const char color_reset[] = "\033[m";

int default_colour_mode = -1;

namespace {

const char switch_off_word[] = "never";
const char switch_on_word[] = "always";
const char switch_auto_word[] = "auto";

// The configuration key of the program-wide switch.
const char default_colour_key[] = "color.ui";

// The terminal type, and the type of a terminal that shows no colours.
const char terminal_type_variable[] = "TERM";
const char plain_terminal_type[] = "dumb";

const char reset_word[] = "reset";

// "normal" (no change) first, then the palette in its standard order, so
// that a word's place minus one is its colour number.
const char *const colour_words[] = {
    "normal", "black", "red", "green", "yellow", "blue", "magenta", "cyan", "white",
};

// The code serves twice, as a bit number in the attribute set and as the digit '0' + code in the
// escape, so it must stay within 0 to 9.
struct attribute_word {
    const char *word;
    int code; // one digit
};

const attribute_word attribute_words[] = {
    {"bold", 1}, {"dim", 2}, {"ul", 4}, {"blink", 5}, {"reverse", 7},
};

int colour_is_wanted(int stdout_is_terminal)
{
    if (stdout_is_terminal < 0)
        stdout_is_terminal = compat_isatty(1);
    if (!stdout_is_terminal && !(pager_is_active() && pager_colour_setting))
        return 0;
    // An unset type means no colour. The comparison is exact, so "DUMB" and an empty value still
    // count as able to show colours.
    const char *terminal = win_env_get(terminal_type_variable);
    return terminal && strcmp(terminal, plain_terminal_type) ? 1 : 0;
}

// Equal ignoring case over the word's whole length.
bool word_is(const char *word, size_t length, const char *name)
{
    return strlen(name) == length && !strncasecmp(word, name, length);
}

// A colour word or a whole-word number from -1 to 255: sets *colour and
// gives true.
bool read_colour(const char *word, size_t length, int *colour)
{
    for (size_t i = 0; i < sizeof(colour_words) / sizeof(colour_words[0]); i++) {
        if (word_is(word, length, colour_words[i])) {
            *colour = static_cast<int>(i) - 1;
            return true;
        }
    }
    size_t at = 0;
    // The length is tested first because an empty word has no first byte to read.
    bool negative = length && word[0] == '-';
    if (negative)
        at++;
    if (at == length)
        return false;
    int number = 0;
    for (; at < length; at++) {
        if (!byte_is_digit(static_cast<unsigned char>(word[at])))
            return false;
        number = number * 10 + (word[at] - '0');
        // Checking after each digit keeps the number from overflowing: it is at most 255 before a
        // step, so at most 2559 after it, however many digits follow.
        if (number > 255)
            return false;
    }
    if (negative)
        number = -number;
    // Of the negative numbers just -1 passes, the same value that "normal" gives.
    if (number < -1)
        return false;
    *colour = number;
    return true;
}

// Appends the escape part of one colour: base '3' for the foreground, '4'
// for the background.
char *write_colour(char *at, char base, int colour)
{
    // The colour must not be negative; the caller skips -1. Colours 0 to 7 take two bytes, as 1
    // with base '3' gives "31"; larger ones take up to eight, as in "38;5;255".
    if (colour < 8) {
        *at++ = base;
        *at++ = static_cast<char>('0' + colour);
        return at;
    }
    *at++ = base;
    *at++ = '8';
    *at++ = ';';
    *at++ = '5';
    *at++ = ';';
    // Leading zeros are left out: 208 writes '2', '0', '8', while 42 skips this digit and writes
    // '4', '2'.
    if (colour >= 100)
        *at++ = static_cast<char>('0' + colour / 100);
    if (colour >= 10)
        *at++ = static_cast<char>('0' + colour / 10 % 10);
    *at++ = static_cast<char>('0' + colour % 10);
    return at;
}

[[noreturn]] void bad_spec_exit(const char *value, size_t length, const char *key)
{
    // The precision of %.*s is an int, so the length is capped before the cast. It also lets the
    // value be quoted without a NUL at its end.
    int shown = length > 4096 ? 4096 : static_cast<int>(length);
    fatal_exit("invalid colour value '%.*s' for '%s'", shown, value, key ? key : "colour");
}

} // namespace

int color_read_switch(const char *key, const char *value, int stdout_is_terminal)
{
    if (value) {
        if (!strcasecmp(value, switch_off_word))
            return 0;
        if (!strcasecmp(value, switch_on_word))
            return 1;
        if (!strcasecmp(value, switch_auto_word))
            return colour_is_wanted(stdout_is_terminal);
    }
    // Reached for a null value as well as for an unknown word; without a key neither can be read
    // as a boolean.
    if (!key)
        return -1;
    if (!cfg_parse_bool(key, value))
        return 0;
    return colour_is_wanted(stdout_is_terminal);
}

int color_config_default(const char *key, const char *value, void *data)
{
    if (!strcmp(key, default_colour_key)) {
        // With a key the result is 0 or 1, not -1. The terminal is tested when an automatic value
        // is read, and that answer is what stays stored.
        default_colour_mode = color_read_switch(key, value, -1);
        return 0;
    }
    return cfg_default_handler(key, value, data);
}

char *color_read_spec(const char *value, const char *key, char *out)
{
    return color_read_spec_len(value, strlen(value), key, out);
}

char *color_read_spec_len(const char *value, size_t length, const char *key, char *out)
{
    // Comparing just length bytes accepts any beginning of the word: "re" matches, "red" differs
    // at its third letter, and length 0 compares nothing and matches. This has to precede the word
    // loop, which does not know "reset".
    if (length <= sizeof(reset_word) - 1 && !strncasecmp(value, reset_word, length)) {
        memcpy(out, color_reset, sizeof(color_reset));
        return out + sizeof(color_reset) - 1;
    }

    int colours[2] = {-1, -1}; // foreground, background
    int colour_count = 0;
    unsigned attributes = 0;    // bit n: attribute code n
    size_t at = 0;
    for (;;) {
        while (at < length && byte_is_space(static_cast<unsigned char>(value[at])))
            at++;
        if (at == length)
            break;
        size_t start = at;
        while (at < length && !byte_is_space(static_cast<unsigned char>(value[at])))
            at++;
        const char *word = value + start;
        size_t word_length = at - start;

        int colour;
        if (read_colour(word, word_length, &colour)) {
            // "normal" and -1 take up a place too, so "normal red" sets the background and a third
            // colour word is fatal even if it changes nothing.
            if (colour_count == 2)
                bad_spec_exit(value, length, key);
            colours[colour_count++] = colour;
            continue;
        }
        bool known = false;
        for (const attribute_word &attribute : attribute_words) {
            if (word_is(word, word_length, attribute.word)) {
                // Setting a bit makes a repeated attribute harmless.
                attributes |= 1u << attribute.code;
                known = true;
                break;
            }
        }
        if (!known)
            bad_spec_exit(value, length, key);
    }

    char *end = out;
    // An escape with no codes would be the reset itself, so when nothing was asked for the text
    // stays empty.
    if (attributes || colours[0] >= 0 || colours[1] >= 0) {
        *end++ = '\033';
        *end++ = '[';
        bool first = true;
        // Walking the bits upwards gives ascending codes: "reverse bold ul" sets bits 7, 1 and 4
        // and yields "1;4;7".
        for (int code = 0; code < 10; code++) {
            if (!(attributes & (1u << code)))
                continue;
            if (!first)
                *end++ = ';';
            *end++ = static_cast<char>('0' + code);
            first = false;
        }
        const char bases[2] = {'3', '4'};
        for (int side = 0; side < 2; side++) {
            if (colours[side] < 0)
                continue;
            if (!first)
                *end++ = ';';
            end = write_colour(end, bases[side], colours[side]);
            first = false;
        }
        *end++ = 'm';
    }
    *end = '\0';
    return end;
}

int color_vprint(FILE *stream, const char *colour, const char *format, va_list args,
                 const char *trailing)
{
    // Null and empty colours are treated alike, and the reset depends on this same flag.
    bool coloured = colour && *colour;
    int total = 0;
    if (coloured) {
        if (out_fputs(colour, stream) < 0)
            return -1;
        total += static_cast<int>(strlen(colour));
    }
    int printed = out_vfprintf(stream, format, args);
    if (printed < 0)
        return -1;
    total += printed;
    if (coloured) {
        if (out_fputs(color_reset, stream) < 0)
            return -1;
        total += static_cast<int>(sizeof(color_reset) - 1);
    }
    // Written after the reset, so a trailing newline lies outside the coloured text.
    if (trailing) {
        if (out_fputs(trailing, stream) < 0)
            return -1;
        total += static_cast<int>(strlen(trailing));
    }
    return total;
}

int color_fprintf(FILE *stream, const char *colour, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int printed = color_vprint(stream, colour, format, args, nullptr);
    va_end(args);
    return printed;
}

int color_fprintf_line(FILE *stream, const char *colour, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int printed = color_vprint(stream, colour, format, args, "\n");
    va_end(args);
    return printed;
}
