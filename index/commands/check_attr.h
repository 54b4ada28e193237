// The attribute query command: prints the values of named attributes for
// paths given as arguments or read from standard input, one line per path
// and attribute: the path, the attribute's name and its value ("set",
// "unset", "unspecified" or its text). Paths are taken relative to the
// current directory and must pass the path rule; a refused path is
// reported and skipped, and makes the exit status 1. Requires the
// attributes (index/attributes/attributes.h), the staging index (attribute
// files may come from it), the option parser and C-quoting.
#pragma once

int attr_query_command(int argc, const char **argv, const char *prefix);
