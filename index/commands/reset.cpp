// The reset command.
#include "index/commands/reset.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/env/env_var.h"
#include "base/files/lock_file.h"
#include "base/locations/repo_locations.h"
#include "base/options/options.h"
#include "base/repo/setup.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "diff/interactive/interactive_staging.h"
#include "index/commands/add.h"
#include "index/entry/entry_refresh.h"
#include "index/file/index_lock.h"
#include "index/file/staging_index.h"
#include "index/preload/preload.h"
#include "index/switch/head_report.h"
#include "index/unpack/unpack.h"
#include "index/unpack/unpack_rules.h"
#include "index/worktree/dir_scan.h"
#include "index/worktree/worktree_ops.h"
#include "objects/commit/commit.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"
#include "refs/names/merge_state_names.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"
#include "refs/update/ref_update.h"

namespace {

const char *const usage_lines[] = {
    "vok reset [--mixed | --soft | --hard | --merge | --keep] [-q] [<commit>]",
    "vok reset [-q] <commit> [--] <paths>...",
    nullptr,
};

// These numbers index mode_words, so their order must match it. mode_none is 5, one past the last
// word, and must be replaced or ruled out before a mode is named in a message.
constexpr int mode_mixed = 0;
constexpr int mode_soft = 1;
constexpr int mode_hard = 2;
constexpr int mode_merge = 3;
constexpr int mode_keep = 4;
constexpr int mode_none = 5;
const char *const mode_words[] = {"mixed", "soft", "hard", "merge", "keep"};

const char saved_head_name[] = "ORIG_HEAD";
const char action_variable[] = "VOK_REFLOG_ACTION";
// The null at the end stops the removal loop in reset_command, so a new name goes before it.
const char *const operation_state_files[] = {merge_heads_file, merge_message_file, merge_mode_file,
                                             nullptr};

staging_index *const the_index = &default_staging_index;

// Exits when a merge is under way, shown either by the merge heads file or by unmerged entries.
// The index is loaded just when the file is absent, and the file is tested again afterwards, so
// one that turns up during the load counts too.
void refuse_in_merge(int mode)
{
    std::string path = std::string(repo_dir_path()) + "/" + merge_heads_file;
    bool unmerged = false;
    if (!wt_path_exists(path.c_str())) {
        idx_load(the_index);
        unmerged = idx_has_unmerged(the_index);
    }
    if (unmerged || wt_path_exists(path.c_str()))
        fatal_exit("cannot do a %s reset in the middle of a merge", mode_words[mode]);
}

// Resets the index (and by mode the working tree) to the target: 0, -1
// on failure with nothing written, -2 when the index was written but some
// files of the working tree could not be.
int reset_index_to(const content_id &target, int mode, int quiet)
{
    // Static, so the two calls that a keep reset makes share this one record, one after the other.
    static lock_record lock;
    unpack_settings settings;
    unpack_settings_init(&settings);
    settings.merge = 1;
    settings.head_index = 1;
    // Source and destination are the same index, so the merge result replaces what was loaded.
    settings.src_index = the_index;
    settings.dst_index = the_index;
    settings.merge_fn = unpack_merge_one_tree;
    settings.verbose_update = !quiet;
    // Hard sets both switches, merge and keep set just update, and mixed sets just reset. The
    // update switch also decides below whether the working files are looked at in advance.
    if (mode == mode_hard) {
        settings.update = 1;
        settings.reset = 1;
    } else if (mode == mode_merge || mode == mode_keep) {
        settings.update = 1;
    } else {
        settings.reset = 1;
    }
    // The lock comes before the load, so no other command that takes it can write the index
    // between this read and the write at the end.
    int fd = lock_take_index(&lock, 1);
    if (idx_load_flatten_unmerged(the_index) < 0)
        return -1;
    // Unchanged files are known up to date before the one-tree rule looks.
    if (settings.update)
        preload_run_threads(the_index, nullptr);

    // A keep reset fills both readers, HEAD's tree in slot 0 and the target's in slot 1; the other
    // modes put the target in slot 0 and leave the second unused.
    tree_reader readers[2];
    // Holds just the memory that treerd_init_from_id returned, to be freed after the merge. The
    // target's bytes belong to its tree record and must not be put here; slots left null are
    // harmless to free.
    void *buffers[2] = {};
    int count = 0;
    // The two-tree rule needs the old state first and the new one second. The old state is read
    // from HEAD, which is why reset_command moves HEAD after this call and not before it.
    if (mode == mode_keep) {
        content_id head;
        if (revname_to_id("HEAD", &head))
            return report_error("you do not have a valid HEAD"), -1;
        buffers[count] = treerd_init_from_id(&readers[count], &head);
        count++;
        settings.merge_fn = unpack_merge_two_trees;
    }
    tree_rec *tree = tree_peel_from_id(target);
    if (!tree || tree_load(tree)) {
        report_error("failed to find tree of %s", hex_from_content_id(target));
        return -1;
    }
    treerd_init(&readers[count++], tree->buffer, tree->size);
    int result = unpack_into_index(count, readers, &settings);
    for (void *buffer : buffers)
        free(buffer);
    // A result of -2 goes on: files that could not be written are no reason to drop the index,
    // which has to record those that were.
    if (result == -1)
        return -1;
    // Files that could not be written: the index says what was written.
    if (lock_write_index(&lock, fd, the_index)) {
        report_error("could not write new index file");
        return -1;
    }
    return result;
}

// Refreshes the index under a lock of its own: 1 when paths were listed,
// 0, or -1 after an error.
int refresh_index(lock_record *held, int fd, int flags)
{
    static lock_record own;
    // With a held lock the caller has already loaded and changed the index, so loading it again
    // here would lose that work. Without one, fd is ignored and replaced, which is why
    // reset_command can pass -1.
    if (!held) {
        held = &own;
        fd = lock_take_index(held, 1);
        if (idx_load(the_index) < 0) {
            report_error("index file corrupt");
            return -1;
        }
    }
    int result = idx_refresh_all(the_index, flags, nullptr, nullptr,
                                 "Unstaged changes after reset:");
    // The content has to reach the lock file before the commit puts it in place; a failed write
    // skips the commit and leaves the old index standing.
    if (idx_write_fd(the_index, fd) || lock_commit_index(held)) {
        report_error("could not write new index file");
        return -1;
    }
    return result ? 1 : 0;
}

// Puts the action from the environment before the text: with "reset v1" set there, "updating HEAD"
// becomes "reset v1: updating HEAD". A message of 1024 characters or more is cut to 1023 with a
// warning.
std::string log_message(const char *text)
{
    const char *action = win_env_get(action_variable);
    std::string message = action ? std::string(action) + ": " + text : text;
    if (message.size() >= 1024) {
        report_warning("reference log message cut: %.50s", message.c_str());
        message.resize(1023);
    }
    return message;
}

// One non-directory entry of the target tree, with its own copy of the path so that it does not
// depend on the walk's buffers.
struct tree_entry {
    std::string path;
    uint32_t mode;
    content_id id;
};

// Stores files and answers 1 for directories, so the list holds no directory. No slash is added
// between base and name, so base has to end in one: "src/" and "a.c" give "src/a.c".
int collect_entry(const content_id &id, const char *base, size_t base_length, const char *name,
                  uint32_t mode, int, void *data)
{
    if (tree_mode_is_dir(mode))
        return 1;
    auto *list = static_cast<std::vector<tree_entry> *>(data);
    list->push_back({std::string(base, base_length) + name, mode, id});
    return 0;
}

// Resets the entries the patterns match to the tree's: 0 or 1.
int reset_paths(tree_rec *tree, const char *const *patterns, int quiet)
{
    static lock_record lock;
    int fd = lock_take_index(&lock, 1);
    if (idx_load(the_index) < 0) {
        report_error("index file corrupt");
        return 1;
    }
    std::vector<tree_entry> wanted;
    if (tree_visit_entries(tree, "", 0, 0, patterns, collect_entry, &wanted))
        return 1;
    // Runs parallel to wanted: a 1 marks a tree entry whose equal is already in the index, so the
    // second pass leaves it alone. Say the tree has a and b, and the index has a unchanged, b
    // changed and c new, all matched: a stays, b and c are removed, and b is added again from the
    // tree.
    std::vector<char> kept(wanted.size(), 0);
    // Entries the tree holds alike stay, stat data and all; the others go.
    for (uint32_t i = 0; i < the_index->count;) {
        staged_entry *entry = the_index->entries[i];
        if (ign_pathlist_best_match(patterns, entry->path, idx_entry_path_length(entry), 0,
                                    nullptr) == pattern_match_none) {
            i++;
            continue;
        }
        bool same = false;
        // The stage test keeps unmerged entries out of this search, so they are never the same and
        // all stages of a matched conflict are dropped. The tree's version, if there is one, then
        // takes their place.
        for (size_t j = 0; j < wanted.size() && !idx_entry_stage(entry); j++) {
            if (wanted[j].path != entry->path)
                continue;
            // Built just for the comparison, so that the tree's mode is compared in the form that
            // an index entry gives it.
            staged_entry *fresh = idx_entry_new(wanted[j].mode, wanted[j].id,
                                                wanted[j].path.c_str(), 0, 0);
            if (fresh && fresh->mode == entry->mode &&
                !memcmp(fresh->id.hash, entry->id.hash, content_id_size)) {
                same = true;
                kept[j] = 1;
            }
            free(fresh);
            break;
        }
        // Removal moves the next entry into slot i, so i advances just when the entry stays;
        // advancing in both cases would skip an entry.
        if (same)
            i++;
        else
            idx_remove_at(the_index, static_cast<int>(i));
    }
    for (size_t j = 0; j < wanted.size(); j++) {
        if (kept[j])
            continue;
        staged_entry *entry =
            idx_entry_new(wanted[j].mode, wanted[j].id, wanted[j].path.c_str(), 0, 0);
        if (!entry)
            fatal_exit("make_cache_entry failed for path '%s'", wanted[j].path.c_str());
        if (idx_insert_entry(the_index, entry, idx_insert_may_add | idx_insert_may_replace) < 0)
            return 1;
    }
    // The refresh returns 1 when it merely listed changed paths, so just a negative result becomes
    // exit status 1. It also writes the index under the lock taken above.
    return refresh_index(&lock, fd, quiet ? idx_refresh_all_quiet : idx_refresh_all_short) < 0;
}

} // namespace

// Settles the revision and the paths, then takes one of three ways: interactive selection, a reset
// of single index entries, or a full reset. The full one changes the index and files first, then
// ORIG_HEAD, then HEAD, and at last clears the merge state. An index failure on the way exits
// before a reference has moved.
int reset_command(int argc, const char **argv, const char *prefix)
{
    // Starting from mode_none tells an absent mode from an explicit --mixed, which the patch and
    // path branches treat differently.
    int quiet = 0, patch = 0, mode = mode_none;
    const opt_desc options[] = {
        opt_entry_count('q', "quiet", &quiet, "be quiet, only report errors"),
        opt_entry_set_int(0, "mixed", &mode, "reset HEAD and index", mode_mixed),
        opt_entry_set_int(0, "soft", &mode, "reset only HEAD", mode_soft),
        opt_entry_set_int(0, "hard", &mode, "reset HEAD, index and working tree", mode_hard),
        opt_entry_set_int(0, "merge", &mode, "reset HEAD, index and working tree", mode_merge),
        opt_entry_set_int(0, "keep", &mode, "reset HEAD but keep local changes", mode_keep),
        opt_entry_count('p', "patch", &patch, "select hunks interactively"),
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    // The "--" has to survive parsing, because the code below uses its position to tell revision
    // from paths.
    argc = opt_parse_args(argc, argv, prefix, options, usage_lines, opt_parse_keep_dashdash);

    std::string action = "reset";
    // Options are already taken out of argv here, so "reset --hard v1" is logged as "reset v1".
    for (int i = 0; i < argc; i++)
        action += std::string(" ") + argv[i];
    // An action that is already set stays, so a command that runs this one keeps its own name in
    // the reference log.
    if (!win_env_get(action_variable))
        env_set_var(action_variable, action.c_str(), 0);

    const char *revision = "HEAD";
    int first_path = 0;
    // "-- a" leaves HEAD as the revision, "v1 -- a" takes v1, and "v1 a" takes v1 when it
    // resolves. In "a b" with a not resolving, a must be a path and both are paths.
    if (argc) {
        if (!strcmp(argv[0], "--")) {
            first_path = 1;
        } else if (argc >= 2 && !strcmp(argv[1], "--")) {
            revision = argv[0];
            first_path = 2;
        } else {
            content_id probe;
            if (!revname_to_id(argv[0], &probe)) {
                revision = argv[0];
                first_path = 1;
                if (argc > 1)
                    repo_check_not_path(prefix, argv[0]);
            } else {
                repo_check_is_path(prefix, argv[0]);
            }
        }
    }
    // The list ends in a null pointer, so a null first element means that no paths were given.
    const char **paths = argv + first_path;

    content_id id;
    if (revname_to_id(revision, &id))
        fatal_exit("failed to resolve '%s' as a valid ref", revision);
    commit_rec *commit = commit_from_id_or_error(id);
    if (!commit)
        fatal_exit("could not parse object '%s'", revision);
    // HEAD receives the id of the commit itself and not the id the name resolved to, which may be
    // that of a tag.
    content_id target = commit->object.id;

    if (patch) {
        if (mode != mode_none)
            fatal_exit("--patch is incompatible with --{hard,mixed,soft}");
        return stage_run_interactive_program(revision, interactive_reset_word,
                                             *paths ? repo_prefix_args(prefix, paths) : nullptr);
    }

    // With paths just the index entries change: this branch returns before HEAD, ORIG_HEAD or the
    // merge state is touched. That is what mixed means, hence a mere warning for it and a refusal
    // for the other modes.
    if (*paths) {
        if (mode == mode_mixed)
            report_warning("--mixed with paths is not needed");
        else if (mode != mode_none)
            fatal_exit("cannot do %s reset with paths", mode_words[mode]);
        const char **patterns = repo_prefix_args(prefix, paths);
        if (commit_load(commit) || !commit->tree)
            fatal_exit("could not read the tree of '%s'", revision);
        return reset_paths(commit->tree, patterns, quiet);
    }

    if (mode == mode_none)
        mode = mode_mixed;
    if (mode == mode_hard || mode == mode_merge || mode == mode_keep)
        repo_enter_work_tree();
    // Soft also gets by in a bare repository, since it touches neither index nor files.
    if (mode == mode_mixed && repo_is_bare_mode())
        fatal_exit("%s reset is not allowed in a bare repository", mode_words[mode]);

    int written = 0;
    if (mode == mode_soft) {
        refuse_in_merge(mode);
    } else if (mode == mode_keep) {
        refuse_in_merge(mode);
        // The first pass carries index and files from HEAD to the target by the two-tree rule. The
        // second sets the index alone to the target, so that local changes kept in the files show
        // up as unstaged.
        int result = reset_index_to(target, mode_keep, quiet);
        if (result == -1)
            fatal_exit("could not reset index file to revision '%s'", revision);
        written |= result;
        result = reset_index_to(target, mode_mixed, quiet);
        if (result == -1)
            fatal_exit("could not reset index file to revision '%s'", revision);
    } else {
        int result = reset_index_to(target, mode, quiet);
        if (result == -1)
            fatal_exit("could not reset index file to revision '%s'", revision);
        written |= result;
    }

    content_id saved{};
    content_id old_head{};
    bool has_saved = !ref_read_id(saved_head_name, &saved);
    bool has_head = !revname_to_id("HEAD", &old_head);
    // ORIG_HEAD gets the commit being left. When HEAD does not resolve there is nothing to save,
    // and an older value is removed so that it cannot pass for the previous head.
    if (has_head) {
        std::string message = log_message("updating ORIG_HEAD");
        ref_update_or_report(message.c_str(), saved_head_name, old_head,
                             has_saved ? &saved : nullptr, 0, ref_policy_report);
    } else if (has_saved) {
        ref_remove(saved_head_name, &saved, 0);
    }
    std::string message = log_message("updating HEAD");
    // The old id goes along as the expected value, or null when HEAD did not resolve.
    int result = ref_update_or_report(message.c_str(), "HEAD", target,
                                      has_head ? &old_head : nullptr, 0, ref_policy_report);

    // The refresh result is dropped on purpose: listing unstaged changes does not make the reset
    // fail.
    if (mode == mode_mixed)
        refresh_index(nullptr, -1, quiet ? idx_refresh_all_quiet : idx_refresh_all_short);
    else if (mode == mode_hard && !result && !quiet)
        head_report_commit(stdout, "HEAD is now at", target);

    // The merge ends with the reset. As long as the heads file exists, refuse_in_merge turns down
    // soft and keep resets and the status command reports a merge.
    for (const char *const *name = operation_state_files; *name; name++) {
        std::string path = std::string(repo_dir_path()) + "/" + *name;
        win_remove_file(path.c_str());
    }
    // HEAD and the index have moved by now; the status of 1 tells that the working tree did not
    // follow completely.
    if (written == -2) {
        report_error("some files of the working tree could not be written");
        return 1;
    }
    return result;
}
