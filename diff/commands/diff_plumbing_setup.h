// The set-up the low-level diff commands share, on a walk the command has
// initialised (and given its own flags): the configuration read with the basic diff keys, full ids, the arguments
// parsed by the walk (those it leaves are the command's to check) and raw
// output when no format was chosen.
#pragma once

struct walk_state;
struct walk_setup;

// The count of arguments the walk left (argv[0] included).
int diff_plumbing_setup(walk_state *walk, int argc, const char **argv, walk_setup *setup);
// The stage words of the working-tree comparison: the stage chosen (1 to
// 3), 0 for another word; *silent is set by the word that hides removed
// files. -1 for a word that is none of them.
int diff_stage_word(const char *word, bool *silent);
