// Small working-tree operations shared by the commands.
//
// Whether a path exists or a directory is empty, where the current
// directory lies below another, opening files of the working tree for
// reading and writing, removing a file together with the leading
// directories it leaves empty, removing a directory tree, and the removal
// of directories that tree unpacking empties, remembered one directory at a
// time and pruned when the unpacking moves on. Nothing here follows a
// symbolic link out of the working tree: a link in the leading directories
// stops the operation, a link at the end of a path is itself removed (never
// what it points at), and files are opened without following a link in
// the last component where the platform can. What this module removes is
// dropped from the shared leading-path cache (index/worktree/leading_path.h).
// The scheduled-removal state belongs to the main thread. Requires the
// platform's file calls, the repository set-up (absolute paths) and
// nested-repository lookups of the reference store.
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

// Opens a file of the working tree for reading when it is a regular file
// (lstat and the open descriptor agree) and no leading directory is a
// symbolic link: the descriptor, or -1 with errno set (EINVAL for a link,
// a pipe or anything else that is not a regular file, ENOENT behind a
// link).
int wt_open_tree_file(const char *path);

// Removes a file (a missing one is fine) and then its leading directories
// from the deepest up, until one cannot be removed. The leading directories
// are examined afresh first: when one is missing, is a symbolic link or is
// not a directory, the path is not in the working tree and nothing is
// removed. 0, or -1 when the file could not be removed or a leading
// directory could not be examined.
int wt_unlink_and_prune(const char *path);

// Flag bits of wt_remove_tree.
constexpr int wt_remove_only_empty = 1; // any file makes the removal fail
constexpr int wt_remove_keep_repos = 2; // a directory holding a repository stays

// Removes the directory in path and everything in it: 0 / -1. A symbolic
// link, at the top or inside, is removed as a file and never listed; a
// leading directory that is a link (or cannot be examined) fails the
// removal with ENOTDIR before anything is removed. The buffer's length is
// restored afterwards.
int wt_remove_tree(text_buf *path, int flags);

// Remembers the leading directory of path (length bytes) for removal once
// emptied, first removing the remembered directories it does not share.
void wt_schedule_dir_removal(const char *path, size_t length);
// Removes remembered directories deeper than length, from the deepest up,
// stopping at the first that cannot be removed; nothing when a directory on
// the way is no longer a real directory.
void wt_prune_scheduled_dirs_to(size_t length);
void wt_prune_scheduled_dirs();
