// What the merge command and the commands that re-apply or revert commits
// share: the merge-state files, the strategies a merge may use and how
// they run, moving the index and working tree forward to a commit, and a
// hard reset to one.
//
// A strategy is either built in (the recursive and subtree merges inside
// the merge command, the keep-ours command, and the resolve and octopus
// helper programs of the exec directory, run as commands of this program)
// or a program named "vok-merge-NAME" found in the exec directory or in an
// absolute directory of the program search path; such a program is run by
// the path it was found at, so that a relative or "." entry of the search
// path never chooses what a merge runs. Strategy programs read their
// argument vector back with merge_strategy_call_parse. Requires the staging
// index, tree unpacking, child processes, revision names and the exec path.
#pragma once

#include <string>
#include <vector>

#include "objects/records/object_table.h"
#include "refs/names/merge_state_names.h"

// Merge-mode word: keep every parent, also those reachable from others.
extern const char merge_keep_all_word[];
// Prefix of the variables, one per merged commit and named by the prefix
// and its 40 hex digits, that hold the name the commit was given by.
extern const char merge_head_name_prefix[];

// Attribute bits of a strategy.
constexpr unsigned merge_strategy_default_one = 1;  // default for one remote head
constexpr unsigned merge_strategy_default_many = 2; // default for several
constexpr unsigned merge_strategy_no_fast_forward = 4;
constexpr unsigned merge_strategy_no_trivial = 8;

struct merge_strategy {
    const char *name;
    unsigned attributes;
    const char *command; // own command word; null: internal or external program
    const char *program; // external program's full path, or null
};

// Tells merge_strategy_find which "merge-NAME" words are commands of this
// program (their links in the exec directory are no strategies).
using merge_command_word_fn = int (*)(const char *word);
void merge_strategy_set_command_filter(merge_command_word_fn is_own_command);

// The strategy of that name; null for a null name. A name that is neither
// built in nor found lists the available strategies on standard error and
// exits with status 129, as for a bad option.
const merge_strategy *merge_strategy_find(const char *name);
// 1 when the strategy runs inside this process (recursive, subtree).
int merge_strategy_is_internal(const merge_strategy *strategy);

// Runs a strategy as a separate program: options each prefixed by "--",
// the 40-hex ids of the bases, "--", the head argument, the 40-hex ids of
// the remote heads. Afterwards the default index is read again. The
// child's exit status (-1 when it could not start).
int merge_run_strategy_command(const merge_strategy *strategy, const char *const *options,
                               commit_chain *bases, const char *head_argument,
                               commit_chain *remotes);

// The argument vector a strategy program gets, read back.
struct merge_strategy_call {
    std::vector<std::string> options; // the "--OPTION" words, without "--"
    std::vector<content_id> bases;
    bool separated = false;           // the "--" that ends the bases was there
    const char *head = nullptr;       // the head argument, as given
    std::vector<const char *> remotes;
};

// Reads argv (argument 0 is the command word) into call. A base that does
// not resolve is fatal; with base_limit above 0, bases beyond it are
// ignored with a warning.
void merge_strategy_call_parse(int argc, const char **argv, int base_limit,
                               merge_strategy_call *call);

// The name the merge command gave a commit that reaches a strategy as 40
// hex digits (its per-head variable), else the argument itself.
const char *merge_name_from_env(const char *argument);

// Moves the index and the working tree from the head commit's tree to the
// new one with the two-tree rule; local changes that do not collide stay.
// 0, or -1 when either side is no tree or the move is refused.
int merge_fast_forward_checkout(const content_id &head, const content_id &target);

// Resets index and working tree to the tree of id (fatal on failure).
void merge_reset_hard(const content_id &id, int verbose);

// Writes the default index's trees and gives the root tree's id: 0, or -1
// when the index holds conflicts or a tree cannot be written.
int merge_write_index_tree(content_id *out);
