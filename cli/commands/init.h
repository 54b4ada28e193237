// The init command (also init-db): creates an empty repository or
// re-initialises an existing one, in the current directory or in a named
// one that it creates. Requires the repository creation module.
#pragma once

// Options, an optional directory to create and enter, then
// repo_create_or_reinit. The exit status.
int repo_create_command(int argc, const char **argv, const char *prefix);
