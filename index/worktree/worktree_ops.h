// Small working-tree operations shared by the commands.
//
// Whether a path exists or a directory is empty, where the current
// directory lies below another, removing a file together with the leading
// directories it leaves empty, removing a directory tree, and the removal
// of directories that tree unpacking empties, remembered one directory at a
// time and pruned when the unpacking moves on. The scheduled-removal state
// belongs to the main thread. Requires the platform's file calls, the
// repository set-up (absolute paths) and nested-repository lookups of the
// reference store.
#pragma once

#include <cstddef>

struct text_buf;

// 1 when lstat of the path succeeds, else 0.
int wt_path_exists(const char *path);
// 1 when the directory holds nothing but "." and "..", 0 when it holds
// more or cannot be opened.
int wt_dir_is_empty(const char *path);

// The current directory (read into buffer) past directory and its '/' (the
// end of the text when they are equal), or null when the current directory
// is not inside it. A relative directory is made absolute first; a current
// directory that cannot be read is fatal.
const char *wt_cwd_below(char *buffer, size_t size, const char *directory);
int wt_cwd_is_inside(const char *directory);

// Removes a file (a missing one is fine) and then its leading directories
// from the deepest up, until one cannot be removed. 0, or -1 when the file
// could not be removed.
int wt_unlink_and_prune(const char *path);

// Flag bits of wt_remove_tree.
constexpr int wt_remove_only_empty = 1; // any file makes the removal fail
constexpr int wt_remove_keep_repos = 2; // a directory holding a repository stays

// Removes the directory in path and everything in it: 0 / -1. The buffer's
// length is restored afterwards.
int wt_remove_tree(text_buf *path, int flags);

// Remembers the leading directory of path (length bytes) for removal once
// emptied, first removing the remembered directories it does not share.
void wt_schedule_dir_removal(const char *path, size_t length);
// Removes remembered directories deeper than length, from the deepest up,
// stopping at the first that cannot be removed.
void wt_prune_scheduled_dirs_to(size_t length);
void wt_prune_scheduled_dirs();
