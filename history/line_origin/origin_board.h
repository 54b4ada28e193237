// The records of line-origin annotation: which commit and path every line
// of one file came from.
//
// The annotated text (of a commit, or of the working tree) is covered by a
// list of origin_entry ranges ordered by their first line. Each range gives
// its lines, for the time being, to one origin_record (a commit and a path,
// reference-counted); the passing engine (origin_pass.h) splits ranges and
// hands their parts to origins in parent commits until every range is
// settled, and the output (origin_output.h) prints them. This module keeps
// the records: making, sharing and releasing origins (a long chain of
// previous origins is released in a loop), scoring a range by its letters
// and digits, splitting a range around a run of lines that another origin
// also has, keeping the better of two splits, joining neighbours at the
// end, the line-start table of the annotated text and loading an origin's
// text (through a text-conversion driver when one applies). Single-
// threaded. Requires the object store, the diff sides and text conversion
// (diff/queue, diff/output) and base/report.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text/hex.h"

struct commit_rec;
struct walk_state;
struct diff_settings;

struct origin_record {
    int32_t refs;
    origin_record *previous; // the first parent's origin that took lines; one reference
    commit_rec *commit;
    char *text;              // loaded on demand, or null
    size_t text_size;
    content_id blob;         // all zeros: not known yet
    char path[1];            // the path, stored behind the record
};

struct origin_entry {
    origin_entry *prev;
    origin_entry *next;
    int32_t final_line;      // first line in the annotated text, from 0
    int32_t count;
    origin_record *origin;   // one reference
    uint8_t settled;
    uint8_t copy_searched;
    int32_t origin_line;     // first line in the origin's text, from 0
    uint32_t score;          // 0: not computed
};

// Three parts of one entry: the lines before a run, the run that goes to
// another origin, the lines after it. A part without origin is absent.
struct origin_split {
    origin_entry part[3];
};
constexpr int origin_before = 0;
constexpr int origin_middle = 1;
constexpr int origin_after = 2;

struct origin_board {
    commit_rec *final_commit;
    walk_state *walk;
    const char *path;
    char *final_text;
    size_t final_size;
    origin_entry *entries;
    int32_t line_count;
    size_t *line_starts;     // line_count + 1 offsets
};

// Counters of one run, for the statistics output.
struct origin_counters {
    unsigned long texts_read;
    unsigned long line_diffs;
    unsigned long commits_examined;
};
extern origin_counters origin_stats;

// 1 for the commit record that stands for the working tree (all-zero id).
bool origin_is_worktree_commit(const commit_rec *commit);
// 1 when a and b are the same origin: one record, or one commit and equal
// paths.
bool origin_same(const origin_record *a, const origin_record *b);

origin_record *origin_new(commit_rec *commit, const char *path);
// The origin of the first entry with this commit and path (one more
// reference), else a new one.
origin_record *origin_get(origin_board *board, commit_rec *commit, const char *path);
origin_record *origin_ref(origin_record *origin);
// Drops one reference; at zero frees the text and the record and goes on
// with the previous origin. Null is ignored.
void origin_release(origin_record *origin);

uint32_t origin_entry_score(const origin_board *board, origin_entry *entry);
void origin_split_entry(origin_split *split, const origin_entry *entry, int32_t target,
                        int32_t parent_line, int32_t same_end, origin_record *parent);
void origin_split_apply(origin_board *board, origin_split *split, origin_entry *entry);
void origin_split_pick_higher(const origin_board *board, origin_split *best,
                              origin_split *candidate);
void origin_split_release(origin_split *split);
// Overwrites entry with part, keeping entry's list links: entry's next.
origin_entry *origin_entry_replace(origin_entry *entry, const origin_entry *part);
// Links a new entry holding a copy of part (one more reference) in order.
origin_entry *origin_entry_insert(origin_board *board, const origin_entry *part);
// Joins neighbours of one origin, settledness and contiguous origin lines.
void origin_merge_neighbours(origin_board *board);
// Builds the line-start table of the board's final text.
void origin_build_line_starts(origin_board *board);
// Frees the entries (releasing their origins), the table and the text.
void origin_board_free(origin_board *board);

// Loads the origin's text once; fatal when it cannot be read.
void origin_load_text(const diff_settings *settings, origin_record *origin);
// Frees a loaded text.
void origin_drop_text(origin_record *origin);
// The text of the blob at path through its text-conversion driver: 1 with
// *text (free()) and *size, 0 when the path has no such driver.
int origin_converted_blob_text(const char *path, const content_id &blob, char **text,
                               size_t *size);
