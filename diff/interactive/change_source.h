// The comparisons the interactive staging program chooses changes from.
//
// The work tree against the staging index, and a tree against the index
// or against the work tree, produced by the index diffs of
// diff/index_diff/ and written in the patch format: as a text to read into
// files and hunks (plain, without renames, with the usual side prefixes
// whatever the configuration says, optionally with the sides swapped), or
// shown on standard output as the diff command shows it. The text is
// written to a temporary file in the repository directory and read back;
// the file does not outlive the process. The staging index is read afresh
// for every comparison. Requires the diff settings, the index diffs, the
// staging index and the temporary files of base/files/.
#pragma once

#include <string>

#include "base/text/hex.h"

enum class compared {
    worktree_to_index, // the index's content on the old side
    tree_to_index,     // the tree's content on the old side
    tree_to_worktree,
};

// The patch text of the comparison within the path limits (null-terminated
// prefixes, or null for everything), the sides swapped when reversed. The
// tree is used by the comparisons with a tree only. Fatal when the text
// cannot be written or read back.
std::string changes_patch_text(compared what, const content_id &tree,
                               const char *const *limits, bool reversed);
// Shows the comparison on standard output, in colour when asked.
void changes_show(compared what, const content_id &tree, const char *const *limits,
                  bool colour);
