// Reachability marking from everything a repository holds on to.
//
// The roots are the staging index (a record for every blob it stages and
// its valid cached trees), every reference and the head, and optionally
// the old and new values of every reference-log entry. From them every
// commit, tree, blob and tag that can be reached gets a record in the
// object table, marked seen (blobs that only the index names get a record
// but no mark). Pruning and the expiry of reference logs then treat an
// object as reachable when the table holds a record of it. References
// whose objects are missing are fatal; missing log objects are passed
// over. Requires the commit walk (history/walk/walk.h), the object-level
// marking (objects/reach/reach.h), the references and their logs (refs/)
// and the staging index (index/file/).
#pragma once

struct walk_state;

// Marks from the roots through a walk set up by the caller (walk_init);
// the walk is run and used up.
void reach_mark_from_roots(walk_state *walk, bool include_logs);
