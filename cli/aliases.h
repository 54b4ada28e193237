// Alias expansion in the front door's command loop.
//
// An alias names either a shell command ('!' first), which runs with the
// arguments that followed the alias word appended shell-quoted and ends the
// process with its status, or a command line that replaces the alias word.
// Leading global options of that line are applied, except those that change
// the environment, which are refused; an empty or recursive alias is fatal.
// Requires the alias lookup and splitting of base/process/alias.h, repository
// discovery, the global options and child processes.
#pragma once

// Expands argv[0] when it names an alias: 0 when there is none, 1 when *argv
// and *argc now hold the expanded command line. A shell alias does not
// return.
int cli_expand_alias(int *argc, const char ***argv);
