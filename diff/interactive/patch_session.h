// Choosing changes hunk by hunk: the patch mode of the interactive staging
// program.
//
// A session goes through the files of one comparison in order. Each file's
// header is shown, then each of its items with a prompt: the change of the
// file as a whole first when there is one (a mode change, or the creation
// or deletion of a file without lines), then its hunks. The answers: y
// takes the item, n leaves it, a and d take or leave it and the rest of
// the file, q leaves it and everything after and ends the session, s
// splits a hunk at the unchanged lines between its changes, e edits a
// hunk in the editor (the edited hunk must still apply, or it can be
// edited again), ? explains the keys. Binary files are skipped, saying
// so. Once a file is decided, what was taken is applied at once through
// diff/interactive/chosen_apply.h, so that quitting keeps the files
// before. The end of the input counts as q.
//
// The kinds of session differ in the comparison shown, the side its
// changes are applied to and the words of the prompts:
//   stage               the work tree against the index; taken hunks go
//                       into the index
//   unstage             a tree (the head) against the index; taken hunks
//                       are taken back out of the index
//   index_from_tree     the index against another tree; taken hunks go
//                       into the index
//   discard             the work tree against the index; taken hunks are
//                       taken back out of the work tree
//   discard_with_index  the work tree against the head; taken hunks are
//                       taken back out of the work tree and the index
//   worktree_from_tree  the work tree against another tree; taken hunks go
//                       into the work tree and the index
// Where the index is a second target it follows when the hunks fit it and
// is left as it is, saying so, when they do not.
//
// Dialogue goes to standard output, coloured with the diff colours when
// asked; notices and failures to standard error. Requires the hunk model,
// the comparisons, chosen_apply.h, answer_input.h, the editor of
// base/process/editor.h and the diff colour slots.
#pragma once

#include <vector>

#include "diff/interactive/change_source.h"
#include "diff/interactive/hunk_model.h"

enum class patch_kind {
    stage,
    unstage,
    index_from_tree,
    discard,
    discard_with_index,
    worktree_from_tree,
};

// What a session of the kind chooses from: the comparison, and whether its
// sides are swapped.
struct patch_source {
    compared what;
    bool reversed;
};
patch_source patch_kind_source(patch_kind kind);

// Runs a session over the files (whose hunks it may split and edit): 0, or
// 1 when the taken changes of some file did not apply.
int patch_session_run(patch_kind kind, std::vector<change_file> &files, bool colour);
