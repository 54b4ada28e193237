// Making branches and recording what they follow.
//
// branch_create_ref makes (or, when forced, resets) a local branch at the
// commit a start point names: the name must obey the branch name rules, an
// existing branch is replaced only on request and never while it is the
// current branch of a work tree, and the new branch may record an upstream
// in the configuration (branch.NAME.remote, branch.NAME.merge and, as
// branch.autosetuprebase asks, branch.NAME.rebase): the remote whose fetch
// mappings produce the start reference, or the start reference itself as a
// local upstream (remote "."). The upstream is written before the branch
// itself. branch_clear_operation_state removes the state files that merges
// and similar operations leave in the repository directory.
//
// A plain C-style interface, shared by the branch command and by the
// command that switches branches (which makes a new branch on request).
// Every failure of branch_create_ref but a tracking problem ends the
// program. Requires the reference store and updates, revision names,
// branch names, commits and the configuration writers.
#pragma once

// Track modes of branch_create_ref.
constexpr int branch_track_never = 0;    // no upstream
constexpr int branch_track_remote = 1;   // only from a remote's fetch mapping
constexpr int branch_track_always = 2;   // else the start reference as a local upstream
constexpr int branch_track_explicit = 3; // as 2; the start point must be a reference
constexpr int branch_track_existing = 4; // as 3; an existing branch only gets the upstream

// Flag bit of branch_write_upstream_config: print the sentence saying what
// the branch now follows.
constexpr int branch_upstream_verbose = 1;

// The remote name that stands for this repository.
extern const char branch_local_remote[]; // "."

// Makes the branch name (short form, shorthands allowed) at the commit of
// the start expression. current is the current branch's short name,
// "HEAD" when the head is detached, or null; force replaces an existing
// branch; log makes the branch's reference log.
void branch_create_ref(const char *current, const char *name, const char *start, int force,
                       int log, int track);

// Ends the program, as branch_create_ref would, when start names no object,
// is an ambiguous reference name, or (track modes from explicit on) is no
// reference other than the head; for callers that must refuse before they
// change anything else.
void branch_check_start(const char *start, int track);

// Records upstream (a full reference name) of the remote (null: a local
// upstream) as what the local branch follows. A local branch as its own
// upstream is only warned about.
void branch_write_upstream_config(int flags, const char *branch, const char *remote,
                                  const char *upstream);

// The remote reference (new text) that the remote's fetch mappings store
// into the local reference tracking, or null.
char *branch_remote_source_of(const char *remote, const char *tracking);

// Removes the files that a merge or a similar operation in progress left in
// the repository directory; a missing file is fine. The result of the last
// removal.
int branch_clear_operation_state();
