// The commit graph: columns of history and the line machine that draws the
// move from one commit to the next.
#include "history/graph/graph.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "diff/settings/diff_settings.h"
#include "history/walk/walk.h"
#include "objects/commit/commit.h"

namespace {

// Draws the text graph beside a history listing, one line per call. graph_take_commit turns the
// columns left by the previous commit into those below the new one, and records in mapping which
// new column each character position leads to. The emit functions then draw and choose the next
// state: skip and expansion lines if needed, the commit line, a merge line, collapse lines until
// mapping is settled, then spacers for as long as lines are asked for. The printing functions and
// the diff prefix callback drive the same machine, so they share one position in it.
enum graph_line_state {
    graph_spacer = 0,
    graph_skip = 1,
    graph_expansion = 2,
    graph_commit = 3,
    graph_after_merge = 4,
    graph_collapse = 5,
};

// A line of history: the commit it leads down to and its index into colour_table. An index equal
// to colour_count means no colour.
struct graph_column {
    commit_rec *commit;
    uint16_t colour;
};

// The last entry is the reset sequence, which write_column reaches as colour_table[colour_count],
// so a table of n colours has n + 1 entries.
const char *const built_in_colours[] = {
    "\033[31m",   "\033[32m",   "\033[33m",   "\033[34m",   "\033[35m",   "\033[36m",
    "\033[1;31m", "\033[1;32m", "\033[1;33m", "\033[1;34m", "\033[1;35m", "\033[1;36m",
    "\033[m",
};
// Leaves out the reset entry, so the modulo in graph_take_commit cycles through 0 to 11 and does
// not hand it out as a colour.
const uint16_t built_in_colour_count = 12;

const char *const *colour_table = nullptr;
uint16_t colour_count = 0;

const char skip_marker[] = "...";

} // namespace

// Keeps two generations of lines: columns as they stand above the commit, new_columns as they
// stand below it. Both are rebuilt by graph_take_commit; the emit functions leave them alone and
// change only mapping and the state fields.
struct graph_state {
    commit_rec *commit;
    walk_state *walk;
    int num_parents;
    // Characters that pad_line fills a line up to, so that text beside the graph starts in the
    // same place on the lines of one commit.
    int width;
    int expansion_row;
    int state;
    // Spacers do not set this, so after a merge whose lines settle at once the next commit still
    // finds graph_after_merge here.
    int prev_state;
    int commit_index;
    int prev_commit_index;
    int column_capacity;
    int num_columns;
    int num_new_columns;
    int mapping_size;
    graph_column *columns;
    graph_column *new_columns;
    // Indexed by character position; the value is an index into new_columns, or -1 for no line.
    // Column t belongs at position 2t, so a 1 at position 4 has two places to go left.
    int *mapping;
    // Scratch row that emit_collapse fills and then swaps with mapping.
    int *new_mapping;
    // The colour handed out last; graph_new sets it to colour_count - 1 so that the first step
    // wraps round to 0.
    uint16_t default_colour;
    text_buf prefix; // the line handed to the diff output
};

namespace {

// Doubles the capacity until it fits: 70 columns wanted from 30 gives 120. The loop relies on the
// nonzero capacity set by graph_new. The mapping arrays hold two entries per column, one for the
// line and one for the gap after it.
void grow_arrays(graph_state *graph, int needed)
{
    if (needed <= graph->column_capacity)
        return;
    int capacity = graph->column_capacity;
    while (capacity < needed)
        capacity *= 2;
    graph->columns = static_cast<graph_column *>(
        mem_resize(graph->columns, sizeof(graph_column) * static_cast<size_t>(capacity)));
    graph->new_columns = static_cast<graph_column *>(
        mem_resize(graph->new_columns, sizeof(graph_column) * static_cast<size_t>(capacity)));
    graph->mapping = static_cast<int *>(
        mem_resize(graph->mapping, sizeof(int) * 2 * static_cast<size_t>(capacity)));
    graph->new_mapping = static_cast<int *>(
        mem_resize(graph->new_mapping, sizeof(int) * 2 * static_cast<size_t>(capacity)));
    graph->column_capacity = capacity;
}

// Decides which parents get a line. The answer must stay the same from graph_take_commit to the
// merge line, because emit_after_merge walks the parents again and matches them to mapping by
// their order.
bool parent_is_interesting(const graph_state *graph, commit_rec *parent)
{
    walk_state *walk = graph->walk;
    if (walk->boundary && (parent->object.marks & walk_mark_child_shown))
        return true;
    return walk_commit_action(walk, parent) == 1;
}

// Finds the next parent that gets a line, or null at the end. With first_parent_only there is no
// further parent, so a merge is drawn like an ordinary commit.
commit_chain *graph_next_parent(const graph_state *graph, commit_chain *link)
{
    if (graph->walk->first_parent_only)
        return nullptr;
    for (link = link ? link->next : nullptr; link; link = link->next)
        if (parent_is_interesting(graph, link->item))
            return link;
    return nullptr;
}

// Skips leading parents that get no line, so the result need not be the commit's real first
// parent; with first_parent_only nothing is skipped and the answer may be null.
commit_chain *graph_first_parent(const graph_state *graph)
{
    commit_chain *link = graph->commit->parents;
    if (!link)
        return nullptr;
    if (graph->walk->first_parent_only)
        return parent_is_interesting(graph, link->item) ? link : nullptr;
    if (parent_is_interesting(graph, link->item))
        return link;
    return graph_next_parent(graph, link);
}

bool colour_wanted(const graph_state *graph)
{
    return graph->walk->diff_options.flags & diff_flag_colour;
}

void write_column(text_buf *buffer, const graph_column &column, char character)
{
    bool coloured = column.colour < colour_count;
    if (coloured)
        tbuf_append_text(buffer, colour_table[column.colour]);
    tbuf_append_byte(buffer, character);
    if (coloured)
        tbuf_append_text(buffer, colour_table[colour_count]);
}

// Adds a line below the commit, or joins one that already leads to the same commit, whose colour
// then stays. Either way the index moves on by two, so mapping keeps one pair of places per line
// above. This is what leaves two positions with one target for emit_collapse to bring together.
void insert_new_column(graph_state *graph, commit_rec *commit, uint16_t colour, int *mapping_index)
{
    for (int i = 0; i < graph->num_new_columns; i++) {
        if (graph->new_columns[i].commit == commit) {
            graph->mapping[*mapping_index] = i;
            *mapping_index += 2;
            return;
        }
    }
    graph->new_columns[graph->num_new_columns] = {commit, colour};
    graph->mapping[*mapping_index] = graph->num_new_columns;
    graph->num_new_columns++;
    *mapping_index += 2;
}

bool mapping_is_settled(const graph_state *graph)
{
    // The halving also accepts position 2t + 1 for column t: a '/' drawn there already touches the
    // line at 2t.
    for (int i = 0; i < graph->mapping_size; i++) {
        int target = graph->mapping[i];
        if (target >= 0 && target != i / 2)
            return false;
    }
    return true;
}

void pad_line(const graph_state *graph, text_buf *buffer, size_t start, int visible)
{
    (void)start;
    for (int i = visible; i < graph->width; i++)
        tbuf_append_byte(buffer, ' ');
}

// Each state draws one line; visible counts the characters shown, not the
// colour escapes, for the padding.

void emit_spacer(graph_state *graph, text_buf *buffer)
{
    // Before the first commit is taken there is nothing to draw, not even padding.
    if (!graph->commit)
        return;
    int visible = 0;
    // Shows the lines below the commit and leaves the state as it is, so spacers can be repeated
    // without limit.
    for (int i = 0; i < graph->num_new_columns; i++) {
        write_column(buffer, graph->new_columns[i], '|');
        tbuf_append_byte(buffer, ' ');
        visible += 2;
    }
    pad_line(graph, buffer, 0, visible);
}

// Marks that the previous commit's lines were cut off before they settled, then continues as
// graph_take_commit would have done from a spacer.
void emit_skip(graph_state *graph, text_buf *buffer)
{
    tbuf_append_text(buffer, skip_marker);
    pad_line(graph, buffer, 0, static_cast<int>(strlen(skip_marker)));
    graph->prev_state = graph_skip;
    if (graph->num_parents > 2 && graph->commit_index < graph->num_columns - 1)
        graph->state = graph_expansion;
    else
        graph->state = graph_commit;
}

// The character of a column right of the commit's column on a line that
// leads to the commit: such a column that the previous merge pushed aside
// goes on to the right.
char column_after_commit(const graph_state *graph, int index)
{
    // Compares with the previous commit's place, since it was that merge which pushed the columns
    // right of it.
    if (graph->prev_state == graph_after_merge && index > graph->prev_commit_index)
        return '\\';
    return '|';
}

// Makes room for a commit with more than two parents by moving the columns right of it one place
// per row. Three parents need 2 rows and four need 4, the same number of characters that
// emit_commit later fills with dashes and a dot.
void emit_expansion(graph_state *graph, text_buf *buffer)
{
    int rows = 2 * graph->num_parents - 4;
    if (graph->num_parents <= 2 || graph->expansion_row < 0 || graph->expansion_row >= rows)
        fatal_exit("internal error: the graph expands a commit with %d parents at row %d",
                   graph->num_parents, graph->expansion_row);
    int visible = 0;
    for (int i = 0; i < graph->num_columns; i++) {
        const graph_column &column = graph->columns[i];
        if (i == graph->commit_index) {
            write_column(buffer, column, '|');
            tbuf_append_byte(buffer, ' ');
            for (int j = 0; j < graph->expansion_row; j++)
                tbuf_append_byte(buffer, ' ');
            visible += 2 + graph->expansion_row;
        } else if (i < graph->commit_index) {
            write_column(buffer, column, '|');
            tbuf_append_byte(buffer, ' ');
            visible += 2;
        } else {
            // Only the first row can follow directly on a merge line; on later rows the column is
            // already moving right.
            char character = graph->expansion_row > 0 ? '\\' : column_after_commit(graph, i);
            write_column(buffer, column, character);
            tbuf_append_byte(buffer, ' ');
            visible += 2;
        }
    }
    pad_line(graph, buffer, 0, visible);
    graph->expansion_row++;
    if (graph->expansion_row >= rows) {
        graph->prev_state = graph_expansion;
        graph->state = graph_commit;
    }
}

char commit_mark(const graph_state *graph)
{
    const commit_rec *commit = graph->commit;
    const walk_state *walk = graph->walk;
    unsigned marks = commit->object.marks;
    // A boundary commit gets its own mark only while the walk shows boundaries; otherwise the side
    // or plain mark applies.
    if ((marks & walk_mark_boundary) && (walk->boundary || walk->boundary_emitting))
        return 'o';
    if (walk->left_right)
        return marks & walk_mark_left ? '<' : '>';
    return '*';
}

// Falls back to an uncoloured column when the index is out of range, so an edge can be drawn
// without a line of its own below.
graph_column new_column_or_plain(const graph_state *graph, int index)
{
    if (index >= 0 && index < graph->num_new_columns)
        return graph->new_columns[index];
    return {nullptr, colour_count};
}

// The column at place i of a line through the commit: the columns in order,
// then the commit's own place when no column held it; false when the line
// is done.
bool line_column(const graph_state *graph, int i, bool seen_commit, graph_column *column)
{
    if (i < graph->num_columns) {
        *column = graph->columns[i];
        return true;
    }
    if (seen_commit || i > graph->num_columns)
        return false;
    *column = {graph->commit, colour_count};
    return true;
}

void emit_commit(graph_state *graph, text_buf *buffer)
{
    int visible = 0;
    bool seen_commit = false;
    graph_column column;
    for (int i = 0; line_column(graph, i, seen_commit, &column); i++) {
        if (column.commit == graph->commit) {
            seen_commit = true;
            write_column(buffer, column, commit_mark(graph));
            visible++;
            if (graph->num_parents > 2) {
                // With three parents this is 1, giving "*-."; with four it is 3, giving "*---.".
                // The first two parents need no dash, as they leave straight down and by the first
                // '\\'.
                int dashes = 2 * graph->num_parents - 5;
                for (int k = 0; k <= dashes; k++) {
                    // Two characters share one parent's colour, starting with the third parent: k
                    // of 0 and 1 take commit_index + 2, k of 2 and 3 take commit_index + 3.
                    graph_column edge = new_column_or_plain(graph, graph->commit_index + 2 + k / 2);
                    write_column(buffer, edge, k < dashes ? '-' : '.');
                }
                visible += dashes + 1;
            }
            tbuf_append_byte(buffer, ' ');
            visible++;
        } else if (!seen_commit) {
            write_column(buffer, column, '|');
            tbuf_append_byte(buffer, ' ');
            visible += 2;
        } else {
            char character;
            if (graph->num_parents > 2)
                character = '\\';
            else if (graph->num_parents == 2)
                character = column_after_commit(graph, i);
            else
                character = '|';
            write_column(buffer, column, character);
            tbuf_append_byte(buffer, ' ');
            visible += 2;
        }
    }
    pad_line(graph, buffer, 0, visible);
    graph->prev_state = graph_commit;
    // More than one parent always needs the merge line first, even if mapping is already settled;
    // that line makes the settled test itself.
    if (graph->num_parents > 1)
        graph->state = graph_after_merge;
    else if (!mapping_is_settled(graph))
        graph->state = graph_collapse;
    else
        graph->state = graph_spacer;
}

void emit_after_merge(graph_state *graph, text_buf *buffer)
{
    commit_chain *first = graph_first_parent(graph);
    int first_column = -1;
    if (first)
        for (int i = 0; i < graph->num_new_columns; i++)
            if (graph->new_columns[i].commit == first->item)
                first_column = i;
    // graph_take_commit gave the first parent a column, so a miss means the parents are judged
    // differently now than they were then.
    if (first_column < 0)
        fatal_exit("internal error: the graph lost the first parent of a merge");

    int visible = 0;
    bool seen_commit = false;
    graph_column column;
    for (int i = 0; line_column(graph, i, seen_commit, &column); i++) {
        if (column.commit == graph->commit) {
            seen_commit = true;
            // The first parent goes straight down, or left when it has a
            // line of its own there already; each further parent leaves
            // to the right.
            int commit_position = 2 * graph->commit_index;
            // Columns left of the commit keep their index, so the first parent lands at
            // commit_index unless it already had a line further left.
            write_column(buffer, graph->new_columns[first_column],
                         2 * first_column < commit_position ? '/' : '|');
            visible++;
            int j = 0;
            for (commit_chain *parent = graph_next_parent(graph, first); parent;
                 parent = graph_next_parent(graph, parent), j++) {
                // Each column before the commit took two places in mapping, so the parents start
                // at commit_position and the second one sits two places after it.
                int target = graph->mapping[commit_position + 2 * (j + 1)];
                write_column(buffer, new_column_or_plain(graph, target), '\\');
                tbuf_append_byte(buffer, ' ');
                visible += 2;
            }
            if (j == 0) {
                tbuf_append_byte(buffer, ' ');
                visible++;
            }
        } else if (!seen_commit) {
            write_column(buffer, column, '|');
            tbuf_append_byte(buffer, ' ');
            visible += 2;
        } else {
            write_column(buffer, column, '\\');
            tbuf_append_byte(buffer, ' ');
            visible += 2;
        }
    }
    pad_line(graph, buffer, 0, visible);
    graph->prev_state = graph_after_merge;
    graph->state = mapping_is_settled(graph) ? graph_spacer : graph_collapse;
}

// Moves unsettled lines one step left and draws the result; it runs again until mapping is
// settled. Going from left to right means the places a line may move into are already decided. For
// mapping 0, -1, 0 the line at position 2 moves to 1 and the row reads "|/ ", which is settled.
void emit_collapse(graph_state *graph, text_buf *buffer)
{
    int size = graph->mapping_size;
    int *mapping = graph->mapping;
    int *next = graph->new_mapping;
    for (int i = 0; i < size; i++)
        next[i] = -1;
    int horizontal_edge = -1;
    int horizontal_edge_target = -1;

    for (int i = 0; i < size; i++) {
        int target = mapping[i];
        if (target < 0)
            continue;
        // Lines move right only on expansion and merge lines; here a target right of the present
        // place has no way to be reached.
        if (2 * target > i)
            fatal_exit("internal error: a graph line moves to the right");
        if (i == 2 * target) {
            if (next[i] >= 0 && next[i] != target)
                fatal_exit("internal error: two graph lines meet at one place");
            next[i] = target;
        } else if (next[i - 1] < 0) {
            next[i - 1] = target;
            // One line per row may run flat across several columns. From position 6 to column 0 it
            // marks places 3 and 5, drawn as "| |_|/", and the next row finishes with "|/|".
            if (horizontal_edge == -1) {
                horizontal_edge = i;
                horizontal_edge_target = target;
                for (int j = 2 * target + 3; j < i - 2; j += 2)
                    next[j] = target;
            }
        } else if (next[i - 1] == target) {
            // The two lines join.
        } else if (next[i - 1] > target) {
            // The place to the left holds a line that stays further right, so this one steps over
            // it, two places at once. That needs a free gap beyond it and the target line just
            // past the gap: from 0, -1, 1, 0 the last entry goes to place 1.
            if (i < 3 || next[i - 2] >= 0 || next[i - 3] != target)
                fatal_exit("internal error: graph lines cross where they cannot");
            next[i - 2] = target;
            // Claims the edge without a target, so no line further right runs flat on this row.
            if (horizontal_edge == -1)
                horizontal_edge = i;
        } else {
            fatal_exit("internal error: a graph line passes one bound further left");
        }
    }

    bool underscore_drawn = false;
    int visible = 0;
    for (int i = 0; i < size; i++) {
        int target = next[i];
        visible++;
        if (target < 0) {
            tbuf_append_byte(buffer, ' ');
            continue;
        }
        const graph_column &column = graph->new_columns[target];
        if (i == 2 * target) {
            write_column(buffer, column, '|');
        } else if (target == horizontal_edge_target && i != horizontal_edge - 1) {
            write_column(buffer, column, '_');
            underscore_drawn = true;
            // Of the flat run only its left end, at 2 * target + 3, carries on to the next row;
            // the other underscores are finished.
            if (i != 2 * target + 3)
                next[i] = -1;
        } else {
            write_column(buffer, column, '/');
            // The '/' at the right end of a flat run has been taken over by the run's left end, so
            // its place must be cleared or the line would be drawn twice.
            if (underscore_drawn && i < horizontal_edge)
                next[i] = -1;
        }
    }
    pad_line(graph, buffer, 0, visible);

    // The row just drawn becomes the start of the next one, and its empty tail is dropped so that
    // later rows get shorter.
    std::swap(graph->mapping, graph->new_mapping);
    while (graph->mapping_size > 1 && graph->mapping[graph->mapping_size - 1] < 0)
        graph->mapping_size--;
    // Otherwise the state stays at collapse and the next call draws another row. Each row brings
    // the unsettled lines closer, so this ends.
    if (mapping_is_settled(graph)) {
        graph->prev_state = graph_collapse;
        graph->state = graph_spacer;
    }
}

// The line that separates two entries before the next commit's line: each
// line of history goes straight on.
void emit_padding(graph_state *graph, text_buf *buffer)
{
    int visible = 0;
    // Uses the lines above the commit, because its own line is still to come, and leaves the state
    // alone so that no pending line is lost.
    for (int i = 0; i < graph->num_columns; i++) {
        write_column(buffer, graph->columns[i], '|');
        tbuf_append_byte(buffer, ' ');
        visible += 2;
    }
    pad_line(graph, buffer, 0, visible);
}

void print_buffer(const text_buf &buffer)
{
    out_write(buffer.data, buffer.length);
}

} // namespace

// Keeps the pointer, so the table must outlive its use by graphs. It needs count colours followed
// by the reset sequence, and count must be at least 1 because colours are chosen modulo it.
void graph_set_colours(const char *const *table, uint16_t count)
{
    colour_table = table;
    colour_count = count;
}

// Also hooks the graph into the walk's diff settings, so diff lines get their graph part through
// graph_diff_line_prefix. The walk is borrowed, not owned, and must outlive the graph.
graph_state *graph_new(walk_state *walk)
{
    auto *graph = static_cast<graph_state *>(mem_alloc(sizeof(graph_state)));
    memset(static_cast<void *>(graph), 0, sizeof(graph_state));
    // The memory is raw, so the buffer needs its constructor run by hand; this must follow the
    // memset, which would overwrite it.
    new (&graph->prefix) text_buf();
    graph->walk = walk;
    graph->column_capacity = 30;
    graph->columns = static_cast<graph_column *>(mem_alloc(sizeof(graph_column) * 30));
    graph->new_columns = static_cast<graph_column *>(mem_alloc(sizeof(graph_column) * 30));
    graph->mapping = static_cast<int *>(mem_alloc(sizeof(int) * 60));
    graph->new_mapping = static_cast<int *>(mem_alloc(sizeof(int) * 60));
    // Colours set beforehand are kept; the built-in table only fills the gap.
    if (!colour_table)
        graph_set_colours(built_in_colours, built_in_colour_count);
    graph->default_colour = static_cast<uint16_t>(colour_count - 1);
    graph->state = graph_spacer;
    graph->prev_state = graph_spacer;
    walk->diff_options.line_prefix_fn = graph_diff_line_prefix;
    walk->diff_options.line_prefix_data = graph;
    return graph;
}

// Accepts null. The walk's diff settings still point at the graph, so no diff may be written
// through them afterwards.
void graph_free(graph_state *graph)
{
    if (!graph)
        return;
    free(graph->columns);
    free(graph->new_columns);
    free(graph->mapping);
    free(graph->new_mapping);
    tbuf_free_data(&graph->prefix);
    free(graph);
}

// Starts a new commit: counts its parents, rebuilds the columns and mapping, and picks the first
// state. Call it once per commit in the order shown, before any of that commit's lines are drawn.
void graph_take_commit(graph_state *graph, commit_rec *commit)
{
    graph->commit = commit;
    graph->num_parents = 0;
    for (commit_chain *parent = graph_first_parent(graph); parent;
         parent = graph_next_parent(graph, parent))
        graph->num_parents++;
    // Must be saved before the loop below sets the new commit_index.
    graph->prev_commit_index = graph->commit_index;

    // What lay below the previous commit now lies above this one; the other array is refilled from
    // the start.
    std::swap(graph->columns, graph->new_columns);
    graph->num_columns = graph->num_new_columns;
    graph->num_new_columns = 0;
    // Existing lines plus parents is the most that new_columns can hold, as each of them adds at
    // most one entry.
    grow_arrays(graph, graph->num_columns + graph->num_parents);

    graph->mapping_size = 2 * (graph->num_columns + graph->num_parents);
    for (int i = 0; i < graph->mapping_size; i++)
        graph->mapping[i] = -1;

    bool colour = colour_wanted(graph);
    int mapping_index = 0;
    bool seen_commit = false;
    bool commit_in_columns = true;
    // Runs one step past the last column: a commit that no line leads to, such as a branch tip, is
    // placed there on the right.
    for (int i = 0; i <= graph->num_columns; i++) {
        commit_rec *column_commit;
        uint16_t column_colour = colour_count;
        if (i == graph->num_columns) {
            if (seen_commit)
                break;
            commit_in_columns = false;
            column_commit = commit;
        } else {
            column_commit = graph->columns[i].commit;
            column_colour = graph->columns[i].colour;
        }
        if (column_commit != commit) {
            insert_new_column(graph, column_commit, column_colour, &mapping_index);
            continue;
        }
        seen_commit = true;
        graph->commit_index = i;
        int before = mapping_index;
        for (commit_chain *parent = graph_first_parent(graph); parent;
             parent = graph_next_parent(graph, parent)) {
            uint16_t parent_colour = column_colour;
            // An only parent carries on the colour of the line it continues. Merges and commits
            // without a line take the next colour per parent, and the counter moves on even when
            // colour is off.
            if (graph->num_parents > 1 || !commit_in_columns) {
                graph->default_colour = static_cast<uint16_t>((graph->default_colour + 1) %
                                                              colour_count);
                parent_colour = colour ? graph->default_colour : colour_count;
            }
            insert_new_column(graph, parent->item, parent_colour, &mapping_index);
        }
        // A commit without parents still takes up its two places, so the lines right of it start
        // from where they are really drawn. With a second line to its right, mapping is -1, -1, 0,
        // and that line then collapses left.
        if (mapping_index == before)
            mapping_index += 2;
    }
    while (graph->mapping_size > 1 && graph->mapping[graph->mapping_size - 1] < 0)
        graph->mapping_size--;

    graph->width = 2 * (graph->num_columns + graph->num_parents + (commit_in_columns ? 0 : 1) -
                        (graph->num_parents > 0 ? 1 : 0));
    graph->expansion_row = 0;

    // Anything but a spacer means the previous commit still had lines to draw, which the skip line
    // stands in for.
    if (graph->state != graph_spacer)
        graph->state = graph_skip;
    else if (graph->num_parents > 2 && graph->commit_index < graph->num_columns - 1)
        graph->state = graph_expansion;
    else
        graph->state = graph_commit;
}

int graph_at_spacer(const graph_state *graph)
{
    return graph->state == graph_spacer;
}

void graph_emit_line(graph_state *graph, text_buf *buffer)
{
    switch (graph->state) {
    case graph_spacer:
        emit_spacer(graph, buffer);
        return;
    case graph_skip:
        emit_skip(graph, buffer);
        return;
    case graph_expansion:
        emit_expansion(graph, buffer);
        return;
    case graph_commit:
        emit_commit(graph, buffer);
        return;
    case graph_after_merge:
        emit_after_merge(graph, buffer);
        return;
    case graph_collapse:
        emit_collapse(graph, buffer);
        return;
    default:
        fatal_exit("internal error: the graph is in state %d", graph->state);
    }
}

// Leaves the commit line without a newline so the caller's text can follow it. Needs a commit
// whose line is still to be drawn: past it, the machine comes to rest at spacers and the loop
// would not end.
void graph_print_to_commit_line(graph_state *graph)
{
    if (!graph || !graph->commit)
        return;
    text_buf line;
    tbuf_scope release(line);
    for (;;) {
        // Noted before drawing, since emit_commit already moves the state on.
        bool commit_line = graph->state == graph_commit;
        tbuf_clear(&line);
        graph_emit_line(graph, &line);
        print_buffer(line);
        if (commit_line)
            return;
        out_byte('\n');
    }
}

void graph_print_spacer_part(graph_state *graph)
{
    if (!graph)
        return;
    text_buf line;
    tbuf_scope release(line);
    graph_emit_line(graph, &line);
    print_buffer(line);
}

// Without a graph the text goes out unchanged. A newline at the very end starts no further graph
// part, and empty text prints nothing.
void graph_print_text_beside(graph_state *graph, const text_buf *text)
{
    if (!graph) {
        out_write(text->data, text->length);
        return;
    }
    // The first line goes on where the caller's graph part ended; each
    // later one starts behind a graph part of its own.
    text_buf line;
    tbuf_scope release(line);
    const char *at = text->data;
    const char *end = text->data + text->length;
    bool first = true;
    while (at < end) {
        const char *newline = static_cast<const char *>(memchr(at, '\n', end - at));
        const char *stop = newline ? newline + 1 : end;
        if (!first) {
            tbuf_clear(&line);
            graph_emit_line(graph, &line);
            print_buffer(line);
        }
        first = false;
        out_write(at, stop - at);
        at = stop;
    }
}

void graph_print_separator_part(graph_state *graph)
{
    if (!graph || !graph->commit)
        return;
    text_buf line;
    tbuf_scope release(line);
    // The commit's own lines are still pending in these states, so plain columns are drawn in
    // place of the next line.
    if (graph->state == graph_skip || graph->state == graph_expansion ||
        graph->state == graph_commit)
        emit_padding(graph, &line);
    else
        graph_emit_line(graph, &line);
    print_buffer(line);
}

// Draws until the machine reaches a spacer, with newlines between lines but none after the last,
// which the caller must end. The result is 1 if a line was drawn and 0 if there was nothing left.
int graph_print_rest(graph_state *graph)
{
    if (!graph || !graph->commit)
        return 0;
    text_buf line;
    tbuf_scope release(line);
    int printed = 0;
    while (graph->state != graph_spacer) {
        if (printed)
            out_byte('\n');
        tbuf_clear(&line);
        graph_emit_line(graph, &line);
        print_buffer(line);
        printed = 1;
    }
    return printed;
}

// Each call draws the next line, so it must be called once per diff line. The buffer returned
// belongs to the graph and is overwritten by the next call; it is empty before the first commit.
text_buf *graph_diff_line_prefix(diff_settings *settings, void *data)
{
    (void)settings;
    auto *graph = static_cast<graph_state *>(data);
    tbuf_clear(&graph->prefix);
    if (graph->commit)
        graph_emit_line(graph, &graph->prefix);
    return &graph->prefix;
}
