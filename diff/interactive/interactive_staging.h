// The interactive staging program's command: a person chooses, hunk by hunk
// or path by path, what goes into the index or comes back from it, and what
// the work tree gives up or takes from a tree.
//
// The staging, commit, switch and reset commands start it (as the program
// vok-interactive-staging of the exec directory) with these arguments,
// the paths relative to the top of the work tree:
//   -- [PATH...]                          the menu (diff/interactive/staging_menu.h)
//   --patch -- [PATH...]                  hunks of the work tree to stage
//   --patch=reset REVISION -- [PATH...]   hunks of the index to take back to
//                                         the revision: unstaged when it is
//                                         the head, else applied from it
//   --patch=checkout [REVISION] -- [PATH...]
//                                         hunks of the work tree to discard
//                                         (against the index; against the
//                                         head also from the index), or to
//                                         take from another revision into
//                                         the index and the work tree
// The sessions are those of diff/interactive/patch_session.h. Answers are
// read line by line from standard input. Exit status: 0, 1 when chosen
// changes did not apply, 129 for a bad argument vector. Requires the menu,
// the patch mode, the comparisons, the revision parser and the repository
// set-up of base/repo.
#pragma once

// The mode words of the argument vector.
extern const char interactive_stage_word[];
extern const char interactive_reset_word[];
extern const char interactive_checkout_word[];

int interactive_staging_command(int argc, const char **argv, const char *prefix);
