// The three-way text merge.
//
// Merges two descendants of one text (ours and theirs) against their common
// ancestor. Both sides are compared with the ancestor by the line-diff
// engine (diff/engine/line_diff.h); a change that only one side made is
// taken, changes that both sides made identically are taken once, and
// changes whose ancestor ranges overlap or touch become one conflicting
// region. A conflicting region is written between marker lines: N '<' and
// our label, our lines, (in the base style) N '|' and the ancestor label
// and the ancestor's lines, N '=', their lines, N '>' and their label.
// A favour code settles conflicting regions without markers instead: our
// lines, their lines, or ours followed by theirs. Where a side's last line
// has no newline and more lines follow it in the result, a newline is
// added, so that marker lines always start a line. Requires the engine and
// base/report/memory.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diff/engine/line_diff.h"

// Favour codes: how a conflicting region is settled without markers.
constexpr int tmerge_favour_none = 0;
constexpr int tmerge_favour_ours = 1;
constexpr int tmerge_favour_theirs = 2;
constexpr int tmerge_favour_union = 3; // our lines, then theirs

// Conflict styles.
constexpr int tmerge_style_two_sides = 0;
constexpr int tmerge_style_with_base = 1;

// The marker size when the parameters give 0.
constexpr int tmerge_default_marker_size = 7;

struct tmerge_params {
    uint32_t flags;            // line-diff engine flags (ldiff_ignore_ws ...)
    int marker_size;           // 0: tmerge_default_marker_size
    int level;                 // callers pass 2 (or more); every level merges the same way
    int favour;                // tmerge_favour_*
    int style;                 // tmerge_style_*
    const char *ancestor_label; // null: the marker line carries no label
    const char *our_label;
    const char *their_label;
};

// Merges the three texts into result (a new allocation, freed with
// tmerge_free_result; never null data, even when empty). The number of
// conflicting regions left in the text (0 when clean; regions settled by a
// favour code do not count), or -1 for parameters out of range.
int tmerge_texts(const mem_file *ancestor, const mem_file *ours, const mem_file *theirs,
                 const tmerge_params *params, mem_file *result);

// Frees a result of tmerge_texts and empties it.
void tmerge_free_result(mem_file *result);
