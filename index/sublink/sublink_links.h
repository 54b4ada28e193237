// The nested-repository links a tree or the staging index records.
//
// A link is an entry of mode 0160000: the path of a nested repository in
// the work tree and the commit of it that the superproject records. The
// lists come out in path order; the index's leaves out unmerged entries.
// Path patterns are those of index/worktree/path_args.h (null: every
// link), matched as ign_pathlist_best_match matches them. Requires the
// staging index, the tree reader and index/worktree/dir_scan.h.
#pragma once

#include <string>
#include <vector>

#include "base/text/hex.h"

struct sublink_link {
    std::string path;
    content_id id;
};

// The links of the index that match the patterns; seen, when given, gets
// the best kind of match of each pattern (one byte per pattern).
std::vector<sublink_link> sublink_links_of_index(const char *const *patterns,
                                                 unsigned char *seen);
// The links of the tree that treeish peels to that match the patterns; 0,
// or -1 when a tree cannot be read.
int sublink_links_of_tree(const content_id &treeish, const char *const *patterns,
                          std::vector<sublink_link> *links);
