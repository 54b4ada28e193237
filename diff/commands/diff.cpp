// The diff command: two paths of the file system, the working tree against
// the index, a tree against the index or the working tree, trees against
// each other, blobs against each other or against a file.
#include "diff/commands/diff.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "diff/settings/sublink_config.h"
#include "base/config/config.h"
#include "base/files/lock_file.h"
#include "base/output/color.h"
#include "base/repo/setup.h"
#include "base/report/report.h"
#include "diff/combined/combined_diff.h"
#include "diff/commands/diff_plumbing_setup.h"
#include "diff/index_diff/index_diff.h"
#include "diff/output/diff_emit.h"
#include "diff/paths/two_paths.h"
#include "diff/queue/diff_queue.h"
#include "diff/settings/diff_settings.h"
#include "diff/tree/tree_diff.h"
#include "history/walk/walk.h"
#include "index/entry/entry_refresh.h"
#include "index/file/index_lock.h"
#include "index/file/staging_index.h"
#include "index/preload/preload.h"
#include "objects/hash/content_id.h"
#include "objects/records/object_table.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

// Chooses one kind of comparison from the objects named on the command line and runs it.
// diff_command first offers the arguments to nodiff_run, then lets the walk parse them, peels what
// the walk found into trees and blobs, and branches on how many there are of each. The branches
// either queue pairs and emit them or call the index and combined comparisons, sharing the
// settings held inside the walk. The exit status is worked out before the walk is released, since
// the settings go with it.
const char diff_usage[] = "vok diff [<options>] [<commit> [<commit>]] [--] [<path>...]";
const char cached_words[][9] = {"--cached", "--staged"};
const char blob_old_prefix[] = "o/";
const char blob_new_prefix[] = "w/";
const size_t tree_limit = 100;
const size_t blob_limit = 2;

// A blob from the command line. The name is borrowed, and mode is 0 or obj_no_mode when the
// argument told no file mode; diff_command then puts another in its place.
struct blob_argument {
    content_id id;
    const char *name;
    unsigned mode;
};

bool is_cached_word(const char *word)
{
    for (const char *cached : cached_words)
        if (!strcmp(word, cached))
            return true;
    return false;
}

size_t path_count(const walk_state &walk)
{
    size_t count = 0;
    for (const char **path = walk.path_limits; path && *path; path++)
        count++;
    return count;
}

// Queues one pair from ids and modes, unless both sides are the same.
void diff_queue_blob_change(diff_settings *settings, unsigned old_mode, unsigned new_mode,
                            const content_id *old_id, const content_id *new_id,
                            const char *old_name, const char *new_name)
{
    // A pair with a null id on either side can't be proved equal here, so it is queued. Equal ids
    // with different modes are queued too, as a mode change.
    bool old_valid = !content_id_is_null(*old_id);
    bool new_valid = !content_id_is_null(*new_id);
    if (old_valid && new_valid && !content_id_compare(*old_id, *new_id) && old_mode == new_mode)
        return;
    // Mode, id and name are swapped together; swapping only some would pair one side's content
    // with the other's name.
    if (settings->flags & diff_flag_reverse) {
        std::swap(old_mode, new_mode);
        std::swap(old_id, new_id);
        std::swap(old_name, new_name);
    }
    // Both names must start with the relative prefix: with sub/, the pair sub/a and sub/b stays,
    // while sub/a and b is dropped.
    if (settings->relative_prefix) {
        size_t length = static_cast<size_t>(settings->relative_prefix_len);
        if (strncmp(old_name, settings->relative_prefix, length) ||
            strncmp(new_name, settings->relative_prefix, length))
            return;
    }
    diff_side *one = diff_side_new(old_name);
    diff_side *two = diff_side_new(new_name);
    diff_side_set_id(one, old_id, old_mode);
    diff_side_set_id(two, new_id, new_mode);
    diff_pair_make(&pending_diff_queue, one, two);
    settings->flags |= diff_flag_has_changes;
}

int read_index(const walk_state &walk)
{
    if (preload_load_index(&default_staging_index, walk.path_limits) < 0) {
        report_error("index file corrupt: %s", strerror(errno));
        return -1;
    }
    return 0;
}

int worktree_against_index(walk_state &walk, int left, const char **argv)
{
    int stage = 0;
    bool silent = false;
    // argv[0] is the command's own word, so the scan starts at 1. Paths are passed over, -- ends
    // the options, and of several stage words the last one wins.
    for (int i = 1; i < left; i++) {
        const char *word = argv[i];
        if (word[0] != '-')
            continue;
        if (!strcmp(word, "--"))
            break;
        int chosen = diff_stage_word(word, &silent);
        if (chosen > 0) {
            stage = chosen;
            continue;
        }
        if (chosen == 0)
            continue;
        if (!strcmp(word, "-h"))
            usage_exit(diff_usage);
        return report_error("invalid option: %s", word);
    }
    // Patch output shows unmerged paths as dense combined diffs unless a stage or a combined form
    // was asked for.
    if (!stage && !walk.combine_merges && (walk.diff_options.output_format & diff_output_patch)) {
        walk.combine_merges = 1;
        walk.dense_combined = 1;
    }
    repo_enter_work_tree();
    if (read_index(walk) < 0)
        return -1;
    idiff_choices choices{walk.path_limits, walk.combine_merges != 0, walk.dense_combined != 0,
                          stage, false};
    return idiff_worktree_index_run(&walk.diff_options, &choices,
                                    silent ? idiff_silent_on_removed : 0);
}

// The 0 returned says only that the comparison ran; diff_exit_status later works out the status
// from the settings. The queue has to be postprocessed before it is emitted.
int compare_trees(walk_state &walk, const content_id &old_id, const content_id &new_id)
{
    diff_settings *settings = &walk.diff_options;
    tdiff_trees(old_id, new_id, "", settings);
    diff_queue_postprocess(settings);
    diff_queue_emit(settings);
    return 0;
}

// Refreshes the index quietly when pairs were dropped as identical although
// their stat data differed; nothing happens when the index is locked.
void refresh_index_quietly()
{
    static lock_record lock;
    // The lock is taken before the index is discarded and read again, so no other holder of the
    // lock can write between this reading and the writing below.
    int fd = lock_take_index(&lock, 0);
    if (fd < 0)
        return;
    idx_discard(&default_staging_index);
    idx_load(&default_staging_index);
    idx_refresh_all(&default_staging_index, idx_refresh_all_quiet, nullptr, nullptr, nullptr);
    // Only a changed index is written. The commit runs only if the write succeeded, and a failure
    // of either rolls the lock back, which leaves the old index in place.
    if (default_staging_index.changed) {
        if (idx_write_fd(&default_staging_index, fd) || lock_commit_index(&lock))
            lock_rollback(&lock);
        return;
    }
    lock_rollback(&lock);
}

} // namespace

int diff_command(int argc, const char **argv, const char *prefix)
{
    bool inside = startup_record_ptr && startup_record_ptr->inside_repository == 1;
    sublink_load_config_file();
    cfg_read_all(diff_config_user_keys, nullptr);
    if (diff_colour_mode == -1)
        diff_colour_mode = default_colour_mode;
    {
        // This attempt has settings of its own, so the options it parses don't leak into the
        // walk's. When nodiff_run takes the job, its result is the command's.
        diff_settings settings;
        int result = 0;
        if (nodiff_run(&settings, argc, argv, !inside, prefix, &result))
            return result;
    }
    if (!inside)
        fatal_exit("not a vok repository; use 'vok diff --no-index <path> <path>' to compare "
                   "two paths");

    static walk_state walk;
    walk_init(&walk, prefix);
    diff_settings *settings = &walk.diff_options;
    // The counter starts at 1 when automatic refresh is on; the test for more than 1 at the end
    // then means that something was counted during the comparison.
    settings->skip_unchanged_count = diff_auto_refresh ? 1 : 0;
    settings->flags |= diff_flag_allow_external | diff_flag_text_conversion;
    int left = walk_parse_args(argc, argv, &walk, nullptr);
    if (!settings->output_format)
        settings->output_format = diff_output_patch;
    if (diff_settings_finish(settings) < 0)
        fatal_exit("diff setup failed");
    settings->flags |= diff_flag_recursive;

    // A cached word without a revision means the head against the index. Queueing the head makes
    // one pending object, so the run goes through the one-tree branch below.
    if (!walk.pending.count) {
        for (int i = 1; i < left; i++) {
            if (!strcmp(argv[i], "--"))
                break;
            if (is_cached_word(argv[i])) {
                walk_queue_head(&walk);
                if (!walk.pending.count)
                    fatal_exit("no head commit to compare with yet");
                break;
            }
        }
    }

    std::vector<object_vector_entry> trees;
    std::vector<blob_argument> blobs;
    for (uint32_t i = 0; i < walk.pending.count; i++) {
        object_vector_entry entry = walk.pending.entries[i];
        repo_object *object = entry.item;
        // The marks are taken from the object as named, because object is replaced below by what a
        // tag or commit leads to.
        unsigned marks = object->marks;
        const char *name = entry.name ? entry.name : hex_from_content_id(object->id);
        // Peels nested tags one at a time, loading what isn't parsed yet. A tag of a tag of a
        // commit takes three rounds: two step on and the third breaks out.
        for (;;) {
            if (!object->parsed) {
                object = obj_load_by_id(object->id);
                if (!object)
                    fatal_exit("invalid object '%s' given", name);
            }
            if (object->type != obj_type_tag)
                break;
            auto *tag = reinterpret_cast<tag_rec *>(object);
            if (!tag->tagged)
                fatal_exit("invalid object '%s' given", name);
            object = tag->tagged;
        }
        if (object->type == obj_type_commit) {
            tree_rec *tree = reinterpret_cast<commit_rec *>(object)->tree;
            if (!tree)
                fatal_exit("invalid object '%s' given", name);
            object = &tree->object;
        }
        if (object->type == obj_type_tree) {
            if (trees.size() == tree_limit)
                fatal_exit("more than %zu trees given: '%s'", tree_limit, name);
            entry.item = object;
            entry.name = name;
            // The excluded mark moves from the named object to its tree, as the branches below
            // look at the tree to tell the old side from the new.
            object->marks |= marks & walk_mark_excluded;
            trees.push_back(entry);
        } else if (object->type == obj_type_blob) {
            if (blobs.size() == blob_limit)
                fatal_exit("more than two blobs given: '%s'", name);
            blobs.push_back({object->id, name, entry.mode});
        } else {
            fatal_exit("unhandled object '%s' given", name);
        }
    }

    int result = 0;
    if (!trees.empty() && !blobs.empty()) {
        usage_exit(diff_usage);
    } else if (trees.size() == 1) {
        // Only the cached words and -- may be left over here. Age limits belong to a walk through
        // history and are refused.
        bool cached = false;
        for (int i = 1; i < left; i++) {
            if (!strcmp(argv[i], "--"))
                continue;
            if (!is_cached_word(argv[i]))
                usage_exit(diff_usage);
            cached = true;
        }
        if (walk.max_age != walk_no_age || walk.min_age != walk_no_age)
            usage_exit(diff_usage);
        if (!cached)
            repo_enter_work_tree();
        if (read_index(walk) < 0) {
            result = -1;
        } else {
            idiff_choices choices{walk.path_limits, walk.combine_merges != 0,
                                  walk.dense_combined != 0, 0, !walk.ignore_merges};
            result = idiff_walk_tree_run(settings, &choices, trees[0].item->id, cached);
        }
    } else if (trees.size() == 2) {
        if (left > 2)
            usage_exit(diff_usage);
        object_vector_entry *one = &trees[0];
        object_vector_entry *two = &trees[1];
        // An excluded second tree is the old side: B ^A compares A with B, the same as ^A B.
        if (two->item->marks & walk_mark_excluded)
            std::swap(one, two);
        result = compare_trees(walk, one->item->id, two->item->id);
    } else if (trees.size() > 2 && (trees[0].item->marks & walk_mark_excluded)) {
        // With the first tree excluded, only the first and the last are compared; those between
        // are ignored.
        result = compare_trees(walk, trees[0].item->id, trees.back().item->id);
    } else if (trees.size() > 2) {
        if (left > 2)
            usage_exit(diff_usage);
        if (!walk.combine_merges) {
            walk.combine_merges = 1;
            walk.dense_combined = 1;
        }
        // The first tree is the result and the rest are its parents: A B C shows A against B and C
        // at once.
        std::vector<content_id> parents;
        for (size_t i = 1; i < trees.size(); i++)
            parents.push_back(trees[i].item->id);
        cdiff_caller caller{settings, nullptr, nullptr};
        cdiff_compare_trees(trees[0].item->id, parents.data(), static_cast<int>(parents.size()),
                            walk.dense_combined, &caller);
    } else if (blobs.size() == 1) {
        // Exactly one path is required, which also makes path_limits[0] below valid.
        if (path_count(walk) != 1 || left > 1)
            usage_exit(diff_usage);
        const char *path = walk.path_limits[0];
        repo_enter_work_tree();
        file_status st;
        if (win_stat_nofollow(path, &st) < 0)
            fatal_exit("cannot stat '%s': %s", path, strerror(errno));
        unsigned type = st.mode & file_type_mask;
        if (type != file_type_regular && type != file_type_symlink)
            fatal_exit("'%s' is not a regular file or symlink", path);
        diff_set_mnemonic_prefixes(settings, blob_old_prefix, blob_new_prefix);
        // Of the permission bits only the owner's execute bit counts: 0755 gives
        // diff_mode_executable, 0644 gives diff_mode_file.
        unsigned file_mode = type == file_type_symlink ? diff_mode_symlink
                             : (st.mode & 0100)        ? diff_mode_executable
                                                       : diff_mode_file;
        // A blob named without a mode borrows the file's, so that no mode change appears.
        unsigned blob_mode = blobs[0].mode && blobs[0].mode != obj_no_mode ? blobs[0].mode
                                                                             : file_mode;
        // The file's id isn't computed here. The null id makes diff_queue_blob_change go past its
        // test for equal sides, whatever the modes.
        content_id null_id{};
        diff_queue_blob_change(settings, blob_mode, file_mode, &blobs[0].id, &null_id, path,
                               path);
        diff_queue_postprocess(settings);
        diff_queue_emit(settings);
    } else if (blobs.size() == 2) {
        if (walk.path_limits || left > 1)
            usage_exit(diff_usage);
        unsigned old_mode =
            blobs[0].mode && blobs[0].mode != obj_no_mode ? blobs[0].mode : diff_mode_file;
        unsigned new_mode =
            blobs[1].mode && blobs[1].mode != obj_no_mode ? blobs[1].mode : diff_mode_file;
        diff_queue_blob_change(settings, old_mode, new_mode, &blobs[0].id, &blobs[1].id,
                               blobs[0].name, blobs[1].name);
        diff_queue_postprocess(settings);
        diff_queue_emit(settings);
    } else {
        result = worktree_against_index(walk, left, argv);
    }

    result = diff_exit_status(settings, result);
    // Comes after the output has been emitted, because it discards and reloads the index that the
    // comparison used.
    if (settings->skip_unchanged_count > 1)
        refresh_index_quietly();
    diff_settings_close_output(settings);
    walk_release(&walk);
    return result;
}
