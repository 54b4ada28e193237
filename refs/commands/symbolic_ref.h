// The symbolic-ref: reads or writes a symbolic reference. Requires the option
// parser, the configuration reader and the reference store.
#pragma once

int ref_symbolic_command(int argc, const char **argv, const char *prefix);
