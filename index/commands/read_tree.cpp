// The read-trees command.
#include "index/commands/read_tree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/config/config.h"
#include "base/files/lock_file.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/repo/setup.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "index/file/cached_tree.h"
#include "index/file/index_lock.h"
#include "index/file/resolve_undo.h"
#include "index/file/staging_index.h"
#include "index/unpack/unpack.h"
#include "index/unpack/unpack_rules.h"
#include "index/worktree/dir_scan.h"
#include "objects/tree/tree.h"
#include "refs/revision/revision.h"

namespace {

// Reads one or more trees into the index, either plainly or merged with what it holds. Option
// parsing fills the file-wide settings, partly through callbacks, so they are initialised before
// it. The command then locks the index, loads it if a merging mode was given, resolves the tree
// names and picks a merge rule by the number of trees. The unpacker works on the index in memory,
// and committing the lock file puts the result in place.
const char *const usage_lines[] = {
    "vok read-tree [(-m [--trivial] [--aggressive] | --reset | --prefix=<prefix>) "
    "[-u [--exclude-per-directory=<file>] | -i]] [--no-sparse-checkout] "
    "[--index-output=<file>] <tree-ish1> [<tree-ish2> [<tree-ish3>]]",
    nullptr,
};

unpack_settings settings;
dir_scan untracked;

int index_output_option(const opt_desc *, const char *argument, int unset)
{
    if (unset || !argument)
        fatal_exit("--index-output needs a file name");
    lock_set_index_alt_target(argument);
    return 0;
}

// The scan pointer in settings also serves as the mark that the option was seen, which is how a
// second use is caught. The scan record has file scope because the unpacker uses it long after
// this callback returns.
int scan_option(const opt_desc *, const char *argument, int unset)
{
    if (unset || !argument)
        fatal_exit("--exclude-per-directory needs a file name");
    if (settings.untracked_scan)
        fatal_exit("more than one --exclude-per-directory given");
    untracked = dir_scan{};
    untracked.flags = scan_only_ignored;
    untracked.per_dir_file_name = argument;
    settings.untracked_scan = &untracked;
    return 0;
}

// Prints the slots of one path; records nothing.
int debug_rule(staged_entry *const *slots, unpack_settings *s)
{
    out_printf("* %d-way merge\n", s->merge_size);
    // Slot 0 is the index and the trees follow from 1, so there is one slot more than merge_size:
    // a 2-way merge prints the index, tree #1 and tree #2.
    for (int i = 0; i <= s->merge_size; i++) {
        const staged_entry *entry = slots[i];
        if (i)
            out_printf("tree #%d ", i);
        else
            out_printf("index ");
        // A null slot and the shared conflict placeholder are sorted out before any field is read
        // as that of a real entry.
        if (!entry)
            out_printf("(missing)\n");
        else if (entry == s->conflict_placeholder)
            out_printf("(directory conflict)\n");
        else
            out_printf("%06o #%d %s %.8s\n", entry->mode, idx_entry_stage(entry), entry->path,
                   hex_from_content_id(entry->id));
    }
    return 0;
}

} // namespace

int read_trees_command(int argc, const char **argv, const char *prefix)
{
    unpack_settings_init(&settings);
    staging_index *index = &default_staging_index;
    // Source and destination are the same index, so the unpacked result takes the place of the
    // loaded entries in memory.
    settings.src_index = index;
    settings.dst_index = index;
    int verbose = 0;
    const opt_desc options[] = {
        {opt_type_callback, 0, "index-output", nullptr, "file", "write resulting index to <file>",
         opt_flag_no_negate, index_output_option, 0},
        opt_entry_count('v', nullptr, &verbose, "show progress while updating files"),
        opt_entry_group("Merging"),
        opt_entry_bool('m', nullptr, &settings.merge, "perform a merge in addition to a read"),
        opt_entry_bool(0, "trivial", &settings.trivial_merges_only,
                       "3-way merge only when no file-level merge is needed"),
        opt_entry_bool(0, "aggressive", &settings.aggressive,
                       "3-way merge that also resolves removals"),
        opt_entry_bool(0, "reset", &settings.reset, "same as -m, but discard unmerged entries"),
        {opt_type_text, 0, "prefix", &settings.prefix, "<subdirectory>/",
         "read the tree into the index under <subdirectory>/",
         opt_flag_no_negate | opt_flag_literal_arg, nullptr, 0},
        opt_entry_bool('u', nullptr, &settings.update, "update the working tree with the result"),
        {opt_type_callback, 0, "exclude-per-directory", nullptr, "gitignore",
         "allow explicitly ignored files to be overwritten", opt_flag_no_negate, scan_option, 0},
        opt_entry_bool('i', nullptr, &settings.index_only, "do not check the working tree"),
        opt_entry_bool(0, "no-sparse-checkout", &settings.skip_sparse,
                       "skip applying the sparse checkout"),
        opt_entry_bool(0, "debug-unpack", &settings.debug_unpack, "debug the unpacking"),
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, usage_lines, 0);
    settings.verbose_update = verbose > 0;

    static lock_record lock;
    int fd = lock_take_index(&lock, 1);

    int modes = (settings.merge ? 1 : 0) + (settings.reset ? 1 : 0) + (settings.prefix ? 1 : 0);
    if (modes > 1)
        fatal_exit("only one of -m, --reset and --prefix may be given");
    // In a merging mode this ends up as the number of trees plus one: it starts at 1 and grows
    // with each tree, so two trees give 3. The choice of the merge rule below depends on that.
    int stage = 0;
    if (modes) {
        // A positive result means unmerged entries were found. Under --reset they may be
        // discarded; -m and --prefix refuse to go on.
        int flattened = idx_load_flatten_unmerged(index);
        if (flattened < 0)
            fatal_exit("index file corrupt");
        if (flattened > 0 && (settings.merge || settings.prefix))
            fatal_exit("the index holds unmerged entries: resolve them first");
        // The three modes all run as merges from here on. This must follow the test above, which
        // still needs to tell -m from --reset.
        settings.merge = 1;
        stage = 1;
    }
    undo_forget_all(index);

    tree_rec *trees[unpack_max_trees];
    int tree_count = 0;
    for (int i = 0; i < argc; i++) {
        content_id id;
        if (revname_to_id(argv[i], &id))
            fatal_exit("not a valid object name %s", argv[i]);
        // Tested before the store below, so the fixed array cannot overflow.
        if (tree_count >= unpack_max_trees)
            fatal_exit("at most %d trees can be read at once", unpack_max_trees);
        tree_rec *tree = tree_peel_from_id(id);
        if (!tree)
            fatal_exit("failed to unpack tree object %s", argv[i]);
        trees[tree_count++] = tree;
        stage++;
    }

    if (settings.update && settings.index_only)
        fatal_exit("-u and -i at the same time");
    // The merge flag is set for --reset and --prefix as well by now, so this one test covers the
    // three modes.
    if ((settings.update || settings.index_only) && !settings.merge)
        fatal_exit("%s is meaningless without -m, --reset or --prefix",
                   settings.update ? "-u" : "-i");
    if (settings.untracked_scan && !settings.update)
        fatal_exit("--exclude-per-directory is meaningless unless -u");

    if (settings.merge) {
        if (!settings.index_only)
            repo_enter_work_tree();
        if (stage < 2)
            fatal_exit("a merge needs at least one tree, %d given", stage - 1);
        // One tree is bound below the prefix or merged alone, two trees use the two-way rule, and
        // three or more the three-way rule.
        if (stage == 2) {
            settings.merge_fn = settings.prefix ? unpack_merge_bind : unpack_merge_one_tree;
        } else if (stage == 3) {
            settings.merge_fn = unpack_merge_two_trees;
            settings.initial_checkout = idx_is_unborn(index);
        } else {
            settings.merge_fn = unpack_merge_three_way;
        }
        // The number of the tree standing for the current side: 1 for one or two trees, otherwise
        // the last but one. Three trees give stage 4 and so tree 2; four give stage 5 and tree 3.
        settings.head_index = stage < 4 ? 1 : stage - 2;
    }
    // Placed after the selection so that it replaces whichever rule was picked.
    if (settings.debug_unpack)
        settings.merge_fn = debug_rule;

    // The cached tree describes the entries before the read and would be stale once they change.
    ctree_release(&index->cache_tree);
    tree_reader readers[unpack_max_trees];
    for (int i = 0; i < tree_count; i++) {
        if (tree_load(trees[i]))
            fatal_exit("unable to read tree %s", hex_from_content_id(trees[i]->object.id));
        // The reader is set on the tree's own buffer, so the trees have to stay loaded until the
        // unpacking is done.
        treerd_init(&readers[i], trees[i]->buffer, trees[i]->size);
    }
    int result = unpack_into_index(tree_count, readers, &settings);
    // This value stops the command before anything is written, so the index file stays as it was.
    // Other negative results go on to the write below and fail afterwards.
    if (result == -1)
        return 128;
    // The debug rule merely prints, so its outcome must not reach the index file.
    if (settings.debug_unpack)
        return 0;
    // After a clean read of a single tree without a prefix, the index matches that tree and its
    // ids can be reused. Several trees may have been mixed, and a prefix places the tree below the
    // top, so neither case qualifies.
    if (!result && tree_count == 1 && !settings.prefix)
        ctree_prime_from_tree(&index->cache_tree, trees[0]);
    // Files that could not be written leave the index saying what the trees
    // hold, so that it matches the files that were written.
    if (idx_write_fd(index, fd) || lock_commit_index(&lock))
        fatal_exit("unable to write new index file");
    if (result < 0) {
        report_error("some files could not be written to the working tree");
        return 128;
    }
    return 0;
}
