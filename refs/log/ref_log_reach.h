// Which commits of a reference log are still part of the history, and which
// are complete.
//
// An expiry judges old log entries by whether their commits can still be
// reached from the reference's tip (or, for the head, from every
// reference). Reachability is marked lazily: the marking stops at commits
// older than a date limit and keeps them pending, and only a question about
// a commit that is not marked yet makes it go all the way. A commit is
// complete when it, its ancestors and all their trees and blobs are in the
// object store; a record that carries the complete mark already (a
// reachability marking from the references and the index paints it) is
// not looked into again. A tree with a directory deeper than readers go
// (tree_directory_too_deep) ends the program. Both leave marks on the
// commit and tree records (reachable, complete, incomplete, being
// examined); the caller clears the reachable marks with
// refhist_reach_clear. Requires the object table and records, commits and
// trees (objects/).
#pragma once

#include <cstdint>

#include "base/text/hex.h"
#include "objects/records/object_table.h"

struct commit_chain;

// Marks-field bits of the records. Complete is the walk's seen mark: what
// a reachability marking from the references has painted counts as
// complete.
constexpr unsigned refhist_mark_complete = obj_mark_seen;
constexpr unsigned refhist_mark_incomplete = 1u << 10;
constexpr unsigned refhist_mark_examined = 1u << 11;
constexpr unsigned refhist_mark_reachable = 1u << 12;

struct refhist_reach {
    commit_chain *tips;     // the starting commits (kept for clearing)
    commit_chain *pending;  // commits whose parents are not followed yet
    uint32_t date_limit;    // commits older than this wait in pending
};

// Starts the marking from the tips (the chain is taken over), following
// parents down to the date limit.
void refhist_reach_start(refhist_reach *reach, commit_chain *tips, uint32_t date_limit);
// 1 when id names a commit that the marking cannot reach, else 0 (the zero
// id and objects that are no commits count as reachable).
int refhist_reach_is_unreachable(refhist_reach *reach, const content_id &id);
// Clears the reachable marks from the tips' ancestry and frees the lists.
void refhist_reach_clear(refhist_reach *reach);

// 1 when the commit of id (the zero id too) and all it holds and descends
// from are present; 0 otherwise.
int refhist_commit_is_complete(const content_id &id);
