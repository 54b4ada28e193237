// Taking back a repository creation that did not finish.
//
// While a repository is being made, every file, link and directory that
// the run creates is noted here. When the run ends before the creation is
// finished (a fatal error, any exit, a termination signal), what was noted
// is removed again, newest first, so that no half-made repository is left
// behind; what existed before the run (a repository being re-initialised,
// a directory that was already there) is never touched. At exit, a noted
// directory goes with everything inside it, as all of that is the run's
// own; on a signal only the noted paths themselves are removed, with no
// allocation. Requires the platform layer, base/files/path.h and
// base/files/signal_cleanup.h.
#pragma once

// Starts noting (again, harmlessly) and registers the clean-ups once.
void repo_undo_begin();
// Notes a path that this run has just created, or is about to create.
// Nothing happens when no creation is under way.
void repo_undo_note(const char *path);
// The creation is finished: the notes are dropped and nothing is removed.
void repo_undo_finish();
// Removes what was noted, newest first, and drops the notes; what the
// clean-ups at exit call.
void repo_undo_now();
