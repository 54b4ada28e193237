// Terminal colours.
//
// Whether an output is coloured is decided by a switch value: "never",
// "always", "auto", or a boolean from the configuration (true meaning
// automatic). Automatic colour needs standard output on a terminal, or on
// the pager when colour is wanted there, and a terminal type that can show
// colours. Colours are written as ECMA-48 select-graphic-rendition escapes;
// the platform's console printer turns them into console attributes.
//
// A colour specification is a list of words separated by white space: up to
// two colours (foreground, then background), each a colour word or a number
// from -1 to 255, where "normal" and -1 leave that colour unchanged; and any
// of the attribute words bold, dim, ul, blink and reverse. A beginning of
// the word "reset" (the empty text included) gives the reset escape. The
// escape text fits in color_max_text bytes; the parts that use colours keep
// them in slots of color_slot_size bytes.
//
// Requires the configuration's typed parsers and default callback, the
// platform's terminal test, console printer and environment,
// base/output/pager_in_use.h and base/report/report.h.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "platform/platform.h"

// The longest escape text, its NUL included.
constexpr size_t color_max_text = 31;
// Size of the colour slots of the parts that keep colours.
constexpr size_t color_slot_size = 40;

// The escape that returns to the terminal's own colours.
extern const char color_reset[];

// The program-wide colour switch for every command: 1, 0, or -1 while no
// configuration said.
extern int default_colour_mode;

// The switch value: 1 colour, 0 no colour, -1 for a word that is not a
// switch word when there is no key (with a key the value is read as a
// boolean, a bad one being fatal). stdout_is_terminal is 1 or 0 when the
// caller knows it, -1 to test descriptor 1 when it matters.
int color_read_switch(const char *key, const char *value, int stdout_is_terminal);

// config_fn: the program-wide colour key sets default_colour_mode; every
// other key goes on to cfg_default_handler.
int color_config_default(const char *key, const char *value, void *data);

// Writes the escape text of a colour specification (value, or its first
// length bytes) into out, which holds color_max_text bytes; the empty text
// when the colour words change nothing. Returns the end of the text (its
// NUL). A bad specification is fatal, quoting it and naming key.
char *color_read_spec(const char *value, const char *key, char *out);
char *color_read_spec_len(const char *value, size_t length, const char *key, char *out);

// Prints colour, the formatted text and the reset escape, then trailing
// (when not null). An empty colour prints no escape and no reset. Returns
// the characters printed, or -1 when printing failed.
int color_vprint(FILE *stream, const char *colour, const char *format, va_list args,
                 const char *trailing) VOK_PRINTF(3, 0);
int color_fprintf(FILE *stream, const char *colour, const char *format, ...) VOK_PRINTF(3, 4);
// As color_fprintf, with a newline after the reset.
int color_fprintf_line(FILE *stream, const char *colour, const char *format, ...)
    VOK_PRINTF(3, 4);
