// The working-tree status: what differs between the head commit's tree, the
// staging index and the working tree, sorted into one change list by path,
// with the untracked and ignored paths beside it; and its three printers
// (the long format, every line a comment line so that it can stand in a
// commit message file; the short format of two letters and a path; the
// machine format, short without colour or relative paths).
//
// Shared by the status and commit commands. Requires the index diffs
// (diff/index_diff), the queue, the working-tree scan and ignore rules,
// the reference store, the colour and quoting helpers and the advice
// switches.
#pragma once

#include <cstdio>

#include "base/text/name_list.h"

// One path that differs somewhere.
struct status_change {
    int worktree_letter; // 0 none
    int index_letter;    // 0 none
    int stage_mask;      // bit 0 stage 1, bit 1 stage 2, bit 2 stage 3
    char *source;        // rename or copy source, or null
    unsigned char nested; // bits 0-1 dirty bits of the work-tree side, bit 2 new commits
};

// Colour slots.
constexpr int status_slot_header = 0;
constexpr int status_slot_staged = 1;
constexpr int status_slot_unstaged = 2;
constexpr int status_slot_untracked = 3;
constexpr int status_slot_no_branch = 4;
constexpr int status_slot_unmerged = 5;
constexpr int status_slot_local_branch = 6;
constexpr int status_slot_upstream = 7;
constexpr int status_slot_count = 8;

struct status_report {
    int initial;
    char *branch;              // what HEAD resolves to; null when nothing
    const char *reference;     // revision compared with the index
    const char **patterns;
    int verbose;
    int quiet;                 // no warning from rename detection
    int rewrite;
    int in_merge;
    int comment_mode;
    int colour;                // 1, 0, or -1 undecided
    int relative_paths;
    int nested_summary_limit;
    int show_ignored;
    int untracked_mode;        // 0 none, 1 normal, 2 all
    const char *nested_ignore_mode;
    char colours[status_slot_count][40];
    int commitable;
    int worktree_changed;
    const char *index_file;
    FILE *stream;
    const char *prefix;
    name_list changes;         // path -> status_change
    name_list untracked;
    name_list ignored;
};

void status_report_init(status_report *report);
void status_report_release(status_report *report);
// The three collections: work tree, index, untracked and ignored paths.
void status_collect(status_report *report);
// The untracked-files mode of a word: 0, 1 or 2; -1 for another word.
int status_parse_untracked_mode(const char *word);
// config_fn of the status settings (colours, relative paths, untracked
// mode); other keys go to the user diff settings.
int status_config(const char *key, const char *value, void *data);

void status_print_long(status_report *report);
void status_print_short(status_report *report, bool nul, bool branch_line);
void status_print_machine(status_report *report, bool nul);
