// Pattern search over in-memory buffers.
//
// One search_settings record holds the options of a search and a list of
// patterns, in the order given, with operator tokens (and, not,
// parentheses) among them; adjacent patterns are joined by or. After the
// patterns are pushed, grep_build_expression compiles them and builds the
// expression tree; grep_search_buffer then finds the selected lines of any
// number of buffers and writes them (names, line numbers, context lines,
// function-header lines, counts, colours) through the settings' writer.
// Buffers must be writable and carry a NUL byte behind their last byte:
// line ends are turned into NUL bytes while a line is matched and put back
// afterwards. Each thread searches with its own copy (grep_copy_settings).
// Requires the platform's regular expressions with REG_STARTEND, the diff
// drivers and function-name finder (diff/drivers, diff/glue) and
// base/report.
#pragma once

#include <cstddef>

#include "platform/regex.h"

struct ldiff_emit_config;
struct search_settings;

// Kinds of pattern-list records: patterns first, then operator tokens.
constexpr int grep_kind_pattern = 0;
constexpr int grep_kind_header = 1; // only on its header line, before the body
constexpr int grep_kind_body = 2;   // only on lines behind the first empty line
constexpr int grep_kind_and = 3;
constexpr int grep_kind_open = 4;
constexpr int grep_kind_close = 5;
constexpr int grep_kind_not = 6;

// Header fields of a commit text that header patterns search.
constexpr int grep_field_author = 0;
constexpr int grep_field_committer = 1;

// Binary handling.
constexpr int grep_binary_detect = 0;
constexpr int grep_binary_skip = 1;
constexpr int grep_binary_text = 2;

// Colour slots, in this order.
constexpr int grep_colour_context = 0;
constexpr int grep_colour_filename = 1;
constexpr int grep_colour_function = 2;
constexpr int grep_colour_linenumber = 3;
constexpr int grep_colour_match = 4;
constexpr int grep_colour_selected = 5;
constexpr int grep_colour_separator = 6;
constexpr int grep_colour_count = 7;
constexpr int grep_colour_size = 40;

constexpr unsigned char grep_flag_fixed = 1;
constexpr unsigned char grep_flag_icase = 2;
constexpr unsigned char grep_flag_word = 4;

struct grep_pattern {
    grep_pattern *next;
    const char *origin; // a file name or an origin word, or null
    int line;           // line within the origin; 0 when not from a file
    int kind;
    const char *text;   // not copied: the caller keeps it alive
    size_t length;
    int field;          // header patterns only
    regex_t compiled;
    int is_compiled;
    unsigned char flags;
};

struct grep_expr_node {
    int kind; // grep_node_ values
    int hit;
    void *first;  // the pattern of a pattern node, else a node
    grep_expr_node *second;
};
constexpr int grep_node_pattern = 0;
constexpr int grep_node_not = 1;
constexpr int grep_node_and = 2;
constexpr int grep_node_or = 3;

using grep_writer_fn = void (*)(search_settings *settings, const char *text, size_t length);

struct search_settings {
    grep_pattern *patterns;
    grep_pattern **patterns_tail;
    grep_pattern *headers;
    grep_pattern **headers_tail;
    grep_expr_node *root;
    const char *prefix;
    int prefix_length;
    int line_numbers;
    int invert;
    int ignore_case;
    int status_only;
    int names_only;
    int names_without_match;
    int count_only;
    int word;
    int fixed;
    int all_match;
    int binary_mode;
    int expression_in_use;
    int relative_names;
    int with_file_name;
    int name_terminator;
    int colour;
    int max_depth;
    int function_headers;
    char colours[grep_colour_count][grep_colour_size];
    int regex_flags;
    int leading_context;
    int trailing_context;
    int last_shown;
    int separator_before_first;
    ldiff_emit_config *function_matcher; // set during one buffer scan
    grep_writer_fn writer;
    void *writer_data;
};

// Clears the record and makes both lists empty (a zeroed record needs this
// before patterns are pushed).
void grep_init_settings(search_settings *settings);

grep_pattern *grep_append_pattern(search_settings *settings, const char *text, size_t length,
                                  const char *origin, int line, int kind);
void grep_push_pattern(search_settings *settings, const char *text, const char *origin, int line,
                       int kind);
void grep_push_header_field(search_settings *settings, int field, const char *text);

// Compiles every pattern (a bad one is fatal, naming where it came from)
// and builds the expression; once, after all patterns and flags are set.
void grep_build_expression(search_settings *settings);

// 1 when the buffer had a selected line (in names-without-match mode: when
// its name was written; in count mode: when the count was written), else 0.
// name may be null when only the result is wanted.
int grep_search_buffer(search_settings *settings, const char *name, char *buffer, size_t size);

void grep_release_settings(search_settings *settings);

// A copy for a worker thread with a pattern list of its own, made before
// the source is compiled; compile it with grep_build_expression and release
// it with grep_release_settings (then free it). Header patterns are shared.
search_settings *grep_copy_settings(const search_settings *settings);

// 1 when no function-header matcher can be needed, so that threads may
// search.
int grep_threads_allowed(const search_settings *settings);

// The default writer: the bytes to standard output.
void grep_write_stdout(search_settings *settings, const char *text, size_t length);
