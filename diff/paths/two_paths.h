// The diff of two paths of the file system.
//
// The diff command compares two files or two directories without objects
// or the index when it runs outside a repository, when it is given
// "--no-index", or when one of its two paths lies outside the work tree.
// Directories are walked side by side in byte order of their names; a name
// on one side only is an added or removed file. "-" stands for standard
// input and "/dev/null" (or "nul") for a missing file. Paths have no length
// limit. The exit status tells whether anything differs (1) or not (0).
// Requires diff/settings, diff/queue, diff/output, base/repo and the
// platform's directory listing.
#pragma once

#include <string>
#include <vector>

#include "diff/settings/diff_settings.h"

// 1 when the path is absolute and lies outside the work tree (or there is
// none).
int nodiff_path_outside_repo(const char *path);
// The mode of a path without following a last symbolic link (0 for the
// null device and no path, a regular file's for standard input). 0, or -1
// after an error naming the path.
int nodiff_path_mode(const char *path, unsigned *mode);
// The entries of a directory without "." and "..", sorted by bytes. 0, or
// -1 after an error naming it.
int nodiff_list_dir(const char *path, std::vector<std::string> *names);
// Queues the pairs of two paths (either may be null). 0, or -1.
int nodiff_queue_paths(diff_settings *settings, const char *a, const char *b);
// Runs the two-path diff when it applies: returns true with the exit
// status in *result. Otherwise returns false with *result the argument
// count that the two-path form would need, or 0.
bool nodiff_run(diff_settings *settings, int argc, const char **argv, int outside_repository,
                const char *prefix, int *result);
