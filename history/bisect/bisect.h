// Bisection: finding the commit that introduced a change between a bad
// commit and good ones.
//
// The verdicts live as references below refs/bisect/: "bad", any number
// of "good-*" and "skip-*". bisect_step reads them, checks once that the
// good commits are ancestors of the bad one (through their merge bases),
// walks the candidates, picks the commit that splits them most evenly
// while keeping away from skipped ones, and either names the first bad
// commit or checks the next candidate out. The weight computation
// bisect_find is shared with the commit listing, which can print the
// chosen commit, every candidate with its distance, or the state as shell
// variables.
//
// Commit marks used: the walk's excluded and same-tree marks and
// bisect_mark_counted, which is set and cleared within bisect_find. While
// bisect_find runs, the candidates' extra pointers point at their weights;
// they are null afterwards. Program-wide, single-threaded state. Requires
// the commit walk (history/walk/walk.h), the log output
// (history/log_output/log_output.h), decorations
// (history/decorate/decorations.h), merge bases (objects/commit/commit.h),
// the reference store and the runner of vok's own commands.
#pragma once

#include "objects/records/object_table.h"

struct walk_state;

// Marks-field bit of the reach count; clear outside bisect_find.
constexpr unsigned bisect_mark_counted = 1u << 21;

// The references and repository files of a bisection.
extern const char bisect_ref_namespace[];   // "refs/bisect/"
extern const char bisect_paths_file[];      // saved path limits, shell-quoted
extern const char bisect_ancestors_file[];  // empty marker: the ancestry was checked
extern const char bisect_expected_file[];   // the candidate checked out last

// Exit statuses of a step that ends the process.
constexpr int bisect_exit_no_candidate = 1;
constexpr int bisect_exit_only_skipped = 2;
constexpr int bisect_exit_base_is_bad = 3;
constexpr int bisect_exit_no_testable = 4;
constexpr int bisect_exit_found = 10;

// Reads the verdicts (fatal without a bad one) into the program-wide sets;
// a second call does nothing.
void bisect_read_verdicts();
// One step; the status of the checkout when a next candidate is checked
// out, otherwise it exits with the statuses above.
int bisect_step(const char *prefix);

// The best commit of the walk's list (a one-element list), or with
// find_all every tree-changing candidate, farthest from both ends first
// (each decorated with its distance). *reaches gets the weight of the
// first result, *all the number of tree-changing candidates. Takes the
// list; its excluded commits are dropped.
commit_chain *bisect_find(commit_chain *list, int *reaches, int *all, bool find_all);
// Moves the skipped commits of list to *tried (in order) and returns the
// others. Without show_all the rest of the list from the first commit that
// is not skipped is returned as it is, unless the head was skipped.
// *count gets the number of commits kept in the returned list when it was
// filtered through; *skipped_first is 1 when the head of list was skipped.
commit_chain *bisect_filter_skipped(commit_chain *list, commit_chain **tried, bool show_all,
                                    int *count, int *skipped_first);
// The expected number of further steps for all candidates.
int bisect_estimate_steps(int all);
// The index that keeps away from skipped commits among count candidates.
int bisect_skip_away_index(int count);
// The integer square root as the skip-away step computes it.
int bisect_sqrt(int value);
