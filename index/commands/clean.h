// The untracked-file removal command: deletes the working-tree files that
// the staging index does not track (within path patterns when given),
// ignored files too or only ignored ones on request, and whole untracked
// directories with -d or when a pattern names them. It refuses to run
// unless forced (-f) or asked for a dry run (-n), as long as
// clean.requireforce (true by default) says so; a directory that holds a
// repository of its own is removed only when -f is given twice on the
// command line. Nothing is removed through a symbolic link in a leading
// directory. Requires the working-tree scan with its ignore rules, the
// staging index, the working-tree operations, the option parser, the
// configuration and path quoting.
#pragma once

int untracked_removal_command(int argc, const char **argv, const char *prefix);
