// The 107 rows of the built-in command table, grouped by subject. The command
// words live here and nowhere else. Each group names the folder that holds
// its handlers: a command's handler is in that folder's file named by the
// command word, with '-' written as '_' (verify-pack: verify_pack.cpp).
#include "cli/command_table.h"

#include "cli/commands/config.h"
#include "cli/commands/help.h"
#include "cli/commands/init.h"
#include "cli/commands/stripspace.h"
#include "cli/commands/var.h"
#include "cli/commands/version.h"
#include "diff/commands/apply.h"
#include "diff/commands/cherry_pick.h"
#include "diff/commands/diff.h"
#include "diff/commands/diff_files.h"
#include "diff/commands/diff_index.h"
#include "diff/commands/diff_tree.h"
#include "diff/commands/grep.h"
#include "diff/commands/mailinfo.h"
#include "diff/commands/mailsplit.h"
#include "diff/commands/merge.h"
#include "diff/commands/merge_base.h"
#include "diff/commands/merge_file.h"
#include "diff/commands/merge_index.h"
#include "diff/commands/merge_ours.h"
#include "diff/commands/merge_recursive.h"
#include "diff/commands/merge_tree.h"
#include "diff/commands/patch_id.h"
#include "diff/commands/rerere.h"
#include "diff/commands/revert.h"
#include "exchange/commands/archive.h"
#include "exchange/commands/bundle.h"
#include "exchange/commands/fetch.h"
#include "exchange/commands/fetch_pack.h"
#include "exchange/commands/push.h"
#include "exchange/commands/send_pack.h"
#include "exchange/commands/get_tar_commit_id.h"
#include "exchange/commands/clone.h"
#include "exchange/commands/ls_remote.h"
#include "exchange/commands/remote.h"
#include "exchange/commands/tar_tree.h"
#include "exchange/commands/update_server_info.h"
#include "exchange/commands/receive_pack.h"
#include "exchange/commands/upload_archive.h"
#include "history/commands/annotate.h"
#include "history/commands/bisect__helper.h"
#include "history/commands/blame.h"
#include "history/commands/cherry.h"
#include "history/commands/describe.h"
#include "history/commands/fast_export.h"
#include "history/commands/fmt_merge_msg.h"
#include "history/commands/format_patch.h"
#include "history/commands/log.h"
#include "history/commands/name_rev.h"
#include "history/commands/notes.h"
#include "history/commands/rev_list.h"
#include "history/commands/rev_parse.h"
#include "history/commands/shortlog.h"
#include "history/commands/show.h"
#include "history/commands/show_branch.h"
#include "history/commands/show_reflog.h"
#include "history/commands/whatchanged.h"
#include "index/commands/add.h"
#include "index/commands/check_attr.h"
#include "index/commands/checkout.h"
#include "index/commands/checkout_index.h"
#include "index/commands/clean.h"
#include "index/commands/commit.h"
#include "index/commands/ls_files.h"
#include "index/commands/mv.h"
#include "index/commands/read_tree.h"
#include "index/commands/reset.h"
#include "index/commands/rm.h"
#include "index/commands/status.h"
#include "index/commands/update_index.h"
#include "index/commands/write_tree.h"
#include "objects/commands/cat_file.h"
#include "objects/commands/commit_tree.h"
#include "objects/commands/count_objects.h"
#include "objects/commands/fsck.h"
#include "objects/commands/gc.h"
#include "objects/commands/hash_object.h"
#include "objects/commands/index_pack.h"
#include "objects/commands/ls_tree.h"
#include "objects/commands/mktag.h"
#include "objects/commands/mktree.h"
#include "objects/commands/pack_objects.h"
#include "objects/commands/pack_redundant.h"
#include "objects/commands/prune.h"
#include "objects/commands/prune_packed.h"
#include "objects/commands/unpack_file.h"
#include "objects/commands/unpack_objects.h"
#include "objects/commands/verify_pack.h"
#include "refs/commands/branch.h"
#include "refs/commands/check_ref_format.h"
#include "refs/commands/for_each_ref.h"
#include "refs/commands/pack_refs.h"
#include "refs/commands/reflog.h"
#include "refs/commands/replace.h"
#include "refs/commands/show_ref.h"
#include "refs/commands/symbolic_ref.h"
#include "refs/commands/tag.h"
#include "refs/commands/update_ref.h"
#include "refs/commands/verify_tag.h"

namespace {

// Short names keep each row on one line. The four flags are separate bits, so a row joins them
// with '|': S | W is 1 + 8 = 9, S | P is 1 + 4 = 5 and G | P is 2 + 4 = 6. A row of 0 asks
// dispatch for no set-up at all, which suits commands such as init and clone that must also work
// where no repository exists yet.
constexpr unsigned S = cmd_setup_strict;
// S and G are alternatives: no row joins them, since a repository cannot be both required and
// optional. Rows with G belong to commands that have something to do in either case; config, for
// one, can work on a file named on its command line, and diff, grep and apply are marked the same
// way.
constexpr unsigned G = cmd_setup_gentle;
// Stands in five rows, the four history viewers log, whatchanged, show-reflog and show with S, and
// shortlog with G. The bit gives the default for the command; a new row should carry it when the
// output is meant to be read at a terminal rather than by a program.
constexpr unsigned P = cmd_use_pager;
// Each row with W also has S, because there is no working tree to enter before a repository has
// been found. A new row that sets W should keep to this pairing.
constexpr unsigned W = cmd_work_tree;
constexpr command_fn pending = cli_command_pending;

} // namespace

// Rows are found by exact word, so neither the order of the groups nor one word being the start of
// another (diff and diff-files) matters, but each word must stand in one row alone. Several words
// may share a handler, as merge-recursive and merge-subtree do; the handler can tell them apart by
// the first word of its argument vector. A second word repeats the flags of the first, so a change
// to the flags of add, for example, has to be made to stage as well.
const command_entry command_table[] = {
    // Front end and runtime services: cli/commands/.
    {"config", config_command, G},
    {"help", help_command, 0},
    {"init", repo_create_command, 0},
    {"stripspace", message_tidy_command, 0},
    {"var", show_variables_command, G},
    {"version", version_command, 0},

    // Object store: objects/commands/.
    {"cat-file", object_inspect_command, S},
    {"commit-tree", commit_object_command, S},
    {"count-objects", loose_count_command, S},
    {"fsck", integrity_check_command, S},
    {"gc", housekeeping_command, S},
    {"hash-object", object_hash_command, 0},
    {"index-pack", pack_index_command, 0},
    {"ls-tree", tree_list_command, S},
    {"mktag", tag_create_checked_command, S},
    {"mktree", tree_create_command, S},
    {"pack-objects", pack_create_command, S},
    {"pack-redundant", pack_redundant_command, S},
    {"prune-packed", loose_prune_packed_command, S},
    {"prune", prune_command, S},
    {"unpack-file", blob_to_temp_file_command, S},
    {"unpack-objects", pack_unpack_command, S},
    {"verify-pack", pack_verify_command, 0},

    // References and revision names: refs/commands/.
    {"branch", branch_command, S},
    {"check-ref-format", ref_name_check_command, 0},
    {"for-each-ref", ref_listing_command, S},
    {"pack-refs", ref_pack_command, S},
    {"reflog", refhist_tool_command, S},
    {"replace", replace_command, S},
    {"show-ref", ref_list_command, S},
    {"symbolic-ref", ref_symbolic_command, S},
    {"tag", tag_command, S},
    {"update-ref", ref_update_command, S},
    {"verify-tag", tag_verify_command, S},

    // Index and working tree: index/commands/.
    {"add", stage_command, S | W},
    {"check-attr", attr_query_command, S},
    {"checkout-index", index_to_worktree_command, S | W},
    {"checkout", switch_command, S | W},
    {"clean", untracked_removal_command, S | W},
    {"status", status_command, S | W},
    {"commit", commit_command, S | W},
    {"ls-files", index_list_command, S},
    {"mv", move_command, S | W},
    {"read-tree", read_trees_command, S},
    {"reset", reset_command, S},
    {"rm", remove_command, S},
    {"update-index", index_update_command, S},
    {"write-tree", index_to_tree_command, S},

    // Diff, patch and merge: diff/commands/.
    {"apply", patch_apply_command, G},
    {"diff-files", index_worktree_diff_command, S | W},
    {"diff-index", index_tree_diff_command, S},
    {"diff-tree", tree_tree_diff_command, S},
    {"diff", diff_command, G},
    {"grep", search_command, G},
    {"mailinfo", mail_parse_command, 0},
    {"mailsplit", mbox_split_command, 0},
    {"merge", merge_command, S | W},
    {"merge-base", common_ancestors_command, S},
    {"merge-file", file_merge_command, G},
    {"merge-index", merge_per_path_command, S},
    {"merge-ours", keep_ours_strategy_command, S},
    {"merge-recursive", recursive_strategy_command, S | W},
    {"merge-subtree", recursive_strategy_command, S | W},
    {"merge-tree", tree_merge_show_command, S},
    {"patch-id", patchid_stream_command, 0},
    {"rerere", resolve_command, S},
    {"revert", revert_command, S | W},
    {"cherry-pick", reapply_command, S | W},

    // History: history/commands/.
    {"blame", line_origin_command, S},
    {"annotate", line_origin_compat_command, S},
    {"bisect--helper", bisect_step_command, S},
    {"describe", nearest_tag_command, S},
    {"fast-export", history_export_command, S},
    {"fmt-merge-msg", merge_message_command, S},
    {"cherry", branchcmp_command, S},
    {"log", loglist_command, S | P},
    {"whatchanged", logchanges_command, S | P},
    {"show-reflog", refhist_command, S | P},
    {"show", show_command, S | P},
    {"format-patch", patchmail_command, S},
    {"name-rev", name_by_ref_command, S},
    {"notes", notes_command, S},
    {"rev-list", commit_list_command, S},
    {"rev-parse", rev_args_command, 0},
    {"shortlog", author_summary_command, G | P},
    {"show-branch", branch_graph_command, S},

    // Repository exchange: exchange/commands/.
    {"archive", archive_command, 0},
    {"bundle", bundle_command, G},
    {"clone", repo_copy_command, 0},
    {"fetch-pack", fetch_pack_command, S},
    {"fetch", fetch_command, S},
    {"ls-remote", remote_list_refs_command, G},
    {"push", push_command, S},
    {"receive-pack", recv_pack_command, 0},
    {"remote", remote_command, S},
    {"send-pack", send_pack_command, S},
    {"tar-tree", tar_tree_command, 0},
    {"get-tar-commit-id", tar_commit_id_command, 0},
    {"update-server-info", server_info_command, S},
    {"upload-archive", archive_upload_command, 0},

    // Second words for commands above, with the same handlers (and files).
    {"init-db", repo_create_command, 0},
    {"repo-config", config_command, G},
    {"fsck-objects", integrity_check_command, S},
    {"stage", stage_command, S | W},
    {"pickaxe", line_origin_command, S},
    {"peek-remote", remote_list_refs_command, G},
    {"upload-tar", archive_upload_command, 0},
};

// The header declares the table without a length, so its users cannot apply sizeof to it and take
// the number of rows from here. There is no closing null row, which makes this count the one limit
// for a loop over the table. It is the size of the whole array divided by that of one row: with
// rows of 24 bytes, 2568 / 24 = 107. Both this and the table are const, and are visible to other
// sources because the included header declares them extern.
const size_t command_table_size = sizeof(command_table) / sizeof(command_table[0]);

// Stops the build when a row is added or lost without the number being changed on purpose: one
// more row gives 108 and the assertion fails. The same number stands in the comments at the top of
// this source and of the header, so all of them change together. A row exchanged for another keeps
// the count and passes, as does a word entered twice in place of a different one.
static_assert(sizeof(command_table) / sizeof(command_table[0]) == 107,
              "the built-in command table has 107 rows");
