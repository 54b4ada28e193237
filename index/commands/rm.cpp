// The remove command.
#include "index/commands/rm.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/config/config.h"
#include "base/files/lock_file.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/repo/setup.h"
#include "base/report/report.h"
#include "index/entry/entry_refresh.h"
#include "index/entry/entry_status.h"
#include "index/file/index_lock.h"
#include "index/file/staging_index.h"
#include "index/worktree/dir_scan.h"
#include "index/worktree/leading_path.h"
#include "index/worktree/path_args.h"
#include "index/worktree/worktree_ops.h"
#include "objects/hash/content_id.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"
#include "refs/names/ref_names.h"
#include "refs/store/ref_store.h"

namespace {

const char *const rm_usage[] = {
    "vok rm [options] [--] <file>...",
    nullptr,
};

// Whether the entry differs from the head commit's version of its path.
bool staged_differs(const staged_entry *entry, bool have_head, const content_id &head)
{
    // Without a head commit there is no committed copy to fall back on, so each entry counts as
    // staged content.
    if (!have_head)
        return true;
    content_id id;
    uint32_t mode = 0;
    // A path that the head lacks is newly added, and its content is in no version there.
    if (tree_find_path_entry(head, entry->path, &id, &mode))
        return true;
    return mode != entry->mode || content_id_compare(id, entry->id) != 0;
}

// The content checks of every listed path: 1 when any path is refused.
int check_paths(staging_index *index, const std::vector<const char *> &paths, int cached)
{
    content_id head{};
    bool have_head = !ref_read_id(ref_head_name, &head) && !content_id_is_null(head);
    int refused = 0;
    for (const char *path : paths) {
        int position = idx_find_pos(index, path, idx_make_flags(strlen(path), 0));
        // A negative position holds the insertion point: -4 means slot 3. An unmerged path has no
        // plain entry, and since the paths were taken from this index, that slot holds its first
        // stage.
        if (position < 0)
            position = -position - 1;
        const staged_entry *entry = index->entries[position];
        file_status st;
        if (wt_path_crosses_symlink(path, strlen(path)))
            continue; // not in the working tree: nothing of it is lost
        if (win_stat_nofollow(path, &st)) {
            // A file that is already gone has nothing to lose and passes silently; other errors
            // are reported, but do not refuse the path either.
            if (errno != ENOENT)
                report_warning("'%s': %s", path, strerror(errno));
            continue;
        }
        if ((st.mode & file_type_mask) == file_type_directory)
            continue;
        bool local = idx_entry_check_stat(index, entry, st, 0) != 0;
        bool staged = staged_differs(entry, have_head, head);
        // When the entry differs from both file and head, its content would be lost even with
        // --cached, so just a placeholder entry gets by there. When it differs from one of them,
        // --cached is enough, because the file stays. A refusal does not end the loop, so one run
        // reports all refused paths.
        if (local && staged) {
            if (!cached || !(entry->flags & idx_flag_placeholder))
                refused = 1, report_error("'%s' has staged content different from both the file "
                                       "and the head (-f removes it)", path);
        } else if (!cached && staged) {
            refused = 1, report_error("'%s' has changes staged in the index (--cached keeps the "
                                   "file, -f removes it)", path);
        } else if (!cached && local) {
            refused = 1, report_error("'%s' has local modifications (--cached keeps the file, "
                                   "-f removes it)", path);
        }
    }
    return refused;
}

} // namespace

// Collects the matching paths, checks them, removes their entries in memory, then deletes the
// files and writes the index. The lock is held from before the load, and each refusal comes before
// the first file is deleted.
int remove_command(int argc, const char **argv, const char *prefix)
{
    int cached = 0, ignore_unmatch = 0, recursive = 0, force = 0, quiet = 0, dry_run = 0;
    const opt_desc options[] = {
        opt_entry_bool('n', "dry-run", &dry_run, "only say what would be removed"),
        opt_entry_bool('q', "quiet", &quiet, "do not list the removed files"),
        opt_entry_bool(0, "cached", &cached, "remove from the index only"),
        opt_entry_bool('f', "force", &force, "skip the checks that keep content"),
        opt_entry_bool('r', nullptr, &recursive, "remove directories recursively"),
        opt_entry_bool(0, "ignore-unmatch", &ignore_unmatch,
                       "succeed even when a pattern matches nothing"),
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, rm_usage, 0);
    if (!argc)
        opt_usage_exit(rm_usage, options);
    // The content checks read the files from the top of the work tree,
    // --cached too when there is one.
    if (!cached || !repo_is_bare_mode())
        repo_enter_work_tree();

    static lock_record lock;
    int lock_fd = lock_take_index(&lock, lock_die_on_error);
    staging_index *index = &default_staging_index;
    if (idx_load(index) < 0)
        fatal_exit("the index file is corrupt");

    const char **patterns = wt_checked_path_args(prefix, argv);
    // Brings the stat data up to date, so that check_paths does not take a merely touched file for
    // a modified one.
    idx_refresh_all(index, idx_refresh_all_quiet, patterns, nullptr, nullptr);

    size_t pattern_count = 0;
    while (patterns[pattern_count])
        pattern_count++;
    // Records for each pattern the kind of its best match, with 0 for none.
    std::vector<unsigned char> seen(pattern_count + 1, 0);
    std::vector<const char *> paths;
    for (uint32_t i = 0; i < index->count; i++) {
        const staged_entry *entry = index->entries[i];
        if (!ign_pathlist_best_match(patterns, entry->path, idx_entry_path_length(entry), 0,
                                     seen.data()))
            continue;
        // An unmerged path has several entries, one beside the other, so comparing with the last
        // path collected is enough to list it once.
        if (!paths.empty() && !strcmp(paths.back(), entry->path))
            continue;
        paths.push_back(entry->path);
    }
    for (size_t i = 0; i < pattern_count; i++) {
        if (!seen[i]) {
            if (!ignore_unmatch)
                fatal_exit("the path '%s' matches no file", patterns[i]);
            continue;
        }
        // The pattern matched just as a directory above the files, as "src" does for "src/a.c". An
        // empty pattern stands for the whole tree and gets a readable name in the message.
        if (seen[i] == pattern_match_leading_dir && !recursive)
            fatal_exit("not removing '%s' recursively without -r",
                       *patterns[i] ? patterns[i] : "the top of the work tree");
    }
    // Reached with an empty list when --ignore-unmatch let every pattern pass; that counts as
    // success.
    if (paths.empty())
        return 0;

    if (!force && check_paths(index, paths, cached))
        exit(1);

    // The entries go; their path texts stay held by the entries themselves.
    for (const char *path : paths) {
        if (!quiet)
            out_printf("rm '%s'\n", path);
        if (idx_remove_path(index, path))
            fatal_exit("could not remove '%s' from the index", path);
    }
    // So far just the index in memory has changed, so a dry run prints the same list and leaves
    // the disk alone.
    if (dry_run)
        return 0;

    int failed = 0;
    if (!cached) {
        for (const char *path : paths) {
            // A failure here is remembered for the exit status but stops neither the other files
            // nor the index write.
            if (wt_unlink_and_prune(path)) {
                report_warning("could not remove '%s': %s", path, strerror(errno));
                failed = 1;
            }
        }
    }
    if (index->changed) {
        if (idx_write_fd(index, lock_fd) || lock_commit_index(&lock))
            fatal_exit("the new index file cannot be written");
    }
    return failed;
}
