// The show-ref command: lists references with their ids for scripts, checks
// exact names, or filters standard input down to the references the
// repository lacks. Requires the option parser, the reference store, the
// object store, tag peeling and revision abbreviations.
#pragma once

int ref_list_command(int argc, const char **argv, const char *prefix);
