// The commit graph drawn beside history output.
//
// One graph_state per walk (graph_new, owned by the walk). The walk hands
// every commit it returns to graph_take_commit; the graph keeps one column
// per line of history from one commit to the next and draws the move from
// the previous commit to this one as a small machine that yields one line
// at a time: '|' for a line that goes on, '\' and '/' for lines that branch
// off or join, '_' for moves sideways, and the commit's mark in its column
// ('*', or '<' and '>' for the sides of a symmetric range, 'o' for a
// boundary commit in boundary mode). The output functions below take the
// walk's graph or null (then they do nothing); log output calls them
// before the commit line, between header lines, beside the message and,
// through the line prefix that graph_new installs in the walk's diff
// settings, in front of every diff line. Columns get colours from a table
// (graph_set_colours, else twelve built in) when the diff settings colour.
//
// Requires the walk (history/walk/walk.h) for the interesting parents and
// text_buf.
#pragma once

#include <cstdint>

#include "base/text/text_buf.h"

struct walk_state;
struct commit_rec;
struct commit_chain;
struct diff_settings;
struct graph_state;

graph_state *graph_new(walk_state *walk);
void graph_free(graph_state *graph);
// Installs a table of count colour escapes followed by one reset escape
// (kept, not copied).
void graph_set_colours(const char *const *table, uint16_t count);
void graph_take_commit(graph_state *graph, commit_rec *commit);
int graph_at_spacer(const graph_state *graph);
// Appends the next line (without newline) and advances the machine.
void graph_emit_line(graph_state *graph, text_buf *buffer);

// Output functions for log output and the commit listing.
void graph_print_to_commit_line(graph_state *graph);
void graph_print_spacer_part(graph_state *graph);
// The text line by line beside the graph: the first line goes on behind
// the graph part printed last, each later one behind the next graph line.
void graph_print_text_beside(graph_state *graph, const text_buf *text);
void graph_print_separator_part(graph_state *graph);
int graph_print_rest(graph_state *graph);
text_buf *graph_diff_line_prefix(diff_settings *settings, void *data);
