// Quoting of words and names.
//
// Three kinds: shell single quotes (for words passed to a shell, through the
// environment or into traces, and read back by quote_shell_unquote*), C-style
// double quotes with backslash escapes (for path names in output, read back
// by quote_c_parse), and three string-literal styles for scripts that
// evaluate listing output. Also makes paths relative to a command's prefix
// directory. Requires text_buf.
#pragma once

#include <cstdio>

#include "base/text/text_buf.h"

// 0 or 1, from configuration; with 1 the bytes of class value 0 (bytes 0x80
// and above) are quoted too.
extern int path_quoting_setting;
// Per byte: needs quoting when value + path_quoting_setting > 0; a value of
// 32 or more is the letter written after the backslash, smaller values mean
// three octal digits.
extern const signed char quote_byte_class[256];

// Shell single quotes.
void quote_shell_append(text_buf *buffer, const char *text);
void quote_shell_to_stream(FILE *stream, const char *text);
// A blank and the quoted word for each word; fatal past maximum (0: none).
void quote_shell_argv_append(text_buf *buffer, const char *const *argv, size_t maximum);
char *quote_shell_unquote_next(char *text, char **rest);
char *quote_shell_unquote(char *text);
int quote_shell_words_to_argv(char *text, const char ***argv, int *count, int *capacity);

// C-style quotes. Return the characters of the quoted form, or 0 when the
// name needs no quoting (then it is written unchanged).
size_t quote_c_counted(const char *name, long length, text_buf *buffer, FILE *stream,
                       int no_enclosing_quotes);
size_t quote_c_name(const char *name, text_buf *buffer, FILE *stream, int no_enclosing_quotes);
void quote_c_pair(text_buf *buffer, const char *prefix, const char *name, int no_enclosing_quotes);
void quote_write_name(const char *name, FILE *stream, int terminator);
void quote_write_prefixed_name(const char *prefix, size_t prefix_length, const char *name,
                               FILE *stream, int terminator);
int quote_c_parse(text_buf *buffer, const char *quoted, const char **end);

// String-literal styles for listing output, each read back exactly by its
// language: single quotes with a backslash before each quote and backslash
// (perl); the same with newline and carriage return as \n and \r (python);
// double quotes with the C escapes of tab, newline, vertical tab, form feed
// and carriage return, control-Z as \032, and a backslash before '"', '$',
// '[', ']', '{', '}' and backslash (tcl).
void quote_single_escaped_to_stream(FILE *stream, const char *text);
void quote_single_newline_escaped_to_stream(FILE *stream, const char *text);
void quote_double_escaped_to_stream(FILE *stream, const char *text);

// Relative paths.
const char *quote_make_relative(const char *path, long length, text_buf *buffer,
                                const char *prefix, long prefix_length);
const char *quote_relative_path(const char *path, long length, text_buf *out, const char *prefix);
void quote_write_relative_path(const char *path, long length, const char *prefix,
                               long prefix_length, FILE *stream, int terminator);
