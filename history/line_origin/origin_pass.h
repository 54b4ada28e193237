// Passing lines of an annotation to the parents of their commits.
//
// origin_assign_all takes the first unsettled entry of the board, finds
// the same file in each parent commit (by path, with the answer cached per
// parent commit and path, then by rename detection), line-diffs the texts
// and hands every unchanged run to the parent; with the detection bits it
// also looks for runs moved within the parent's file and copied from other
// files of the parent. What an origin keeps is settled on it. In reverse
// mode children take the place of parents. Requires the tree diff, the
// index diff, the queue with rename detection and the line-diff glue
// (diff/), the walk (history/walk) and the records (origin_board.h).
#pragma once

#include "history/line_origin/origin_board.h"

struct commit_chain;
struct opt_desc;

// Detection bits.
constexpr unsigned origin_detect_move = 1;        // moved within the parent's file
constexpr unsigned origin_detect_copy = 2;        // copied from files the parent changed
constexpr unsigned origin_detect_copy_new = 4;    // ... or any file, when the path is new there
constexpr unsigned origin_detect_copy_any = 8;    // ... or any file of the parent

constexpr unsigned origin_default_move_score = 20;
constexpr unsigned origin_default_copy_score = 40;

// The settings of one annotation run.
struct origin_settings {
    unsigned detect;
    unsigned move_score;
    unsigned copy_score;
    unsigned line_diff_flags;
    bool reverse;
    bool show_root;
    bool streaming;
};
extern origin_settings origin_run;

// Prints one settled entry at once in streaming mode (origin_output.h).
using origin_settled_fn = void (*)(origin_board *board, origin_entry *entry);
extern origin_settled_fn origin_settled_hook;

// Option callbacks of the move and copy switches: value is unused; an
// optional decimal argument sets the score.
int origin_move_option(const opt_desc *option, const char *argument, int unset);
int origin_copy_option(const opt_desc *option, const char *argument, int unset);

void origin_assign_all(origin_board *board, unsigned detect);
void origin_pass_to_parents(origin_board *board, origin_record *origin, unsigned detect);
commit_chain *origin_first_link(walk_state *walk, commit_rec *commit);
origin_record *origin_find_in_parent(origin_board *board, commit_rec *parent,
                                     origin_record *origin);
origin_record *origin_find_rename(origin_board *board, commit_rec *parent, origin_record *origin);
// Frees the per-parent path-lookup cache kept in commits' extra pointers.
void origin_forget_parent_cache();
