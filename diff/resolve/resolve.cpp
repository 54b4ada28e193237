// Recorded conflict resolutions: the records, the merge-state file, the
// post-merge pass and forgetting.
#include "diff/resolve/resolve.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/files/io.h"
#include "base/files/lock_file.h"
#include "base/files/real_path.h"
#include "base/locations/path_buffers.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "base/text/text_buf.h"
#include "diff/glue/ldiff.h"
#include "diff/merge/merge_driver.h"
#include "diff/resolve/conflict_regions.h"
#include "index/entry/entry_stage.h"
#include "index/file/index_lock.h"
#include "index/file/resolve_undo.h"
#include "index/file/staging_index.h"
#include "index/worktree/dir_scan.h"
#include "index/worktree/leading_path.h"
#include "platform/platform.h"

// A record is a directory named by a conflict id. Its preimage is the normalised conflict, its
// postimage the whole resolved file, and thisimage the normalised form of the conflict being
// replayed, rewritten at each replay.
const char resolve_record_dir[] = "rr-cache";
const char resolve_pre_image[] = "preimage";
const char resolve_post_image[] = "postimage";
const char resolve_this_image[] = "thisimage";

namespace {

int enabled_setting = -1; // -1 unset, 0 off, 1 on
int auto_stage = 0;
// Taken by resolve_setup and ended by resolve_write_state or resolve_rollback_state, so it stays
// held between these calls.
lock_record state_lock;
lock_record file_lock;
lock_record index_lock;

int resolve_config(const char *key, const char *value, void *data)
{
    if (!strcmp(key, "rerere.enabled")) {
        enabled_setting = cfg_parse_bool(key, value);
        return 0;
    }
    if (!strcmp(key, "rerere.autoupdate")) {
        auto_stage = cfg_parse_bool(key, value);
        return 0;
    }
    return cfg_default_handler(key, value, data);
}

// Whether the feature is on; creates the record directory when it is
// switched on and missing.
bool feature_enabled()
{
    const char *dir = path_in_repo("%s", resolve_record_dir);
    // With no setting, an existing record directory switches the feature on, and a missing one is
    // not created.
    if (enabled_setting < 0)
        return path_is_directory(dir);
    if (!enabled_setting)
        return false;
    if (win_make_dir(dir, 0777) && errno != EEXIST)
        fatal_errno_exit("could not create directory %s", dir);
    return true;
}

// The item owns a heap copy of its id, so the old one is freed here. A null id marks the path as
// settled: resolve_write_state leaves it out.
void set_entry_id(name_list_item *item, const char *id_hex)
{
    free(item->extra);
    item->extra = id_hex ? mem_dup_text(id_hex) : nullptr;
}

// Returns an owned string, so that several record paths can be held at once, as replay_resolution
// does with three.
std::string record_path(const char *id_hex, const char *file_name)
{
    return resolve_record_path(id_hex, file_name);
}

bool file_exists(const std::string &path)
{
    file_status st;
    return win_stat_nofollow(path.c_str(), &st) == 0;
}

// Whether the working-tree file may be read and replaced: not when a
// leading directory is a symbolic link, which would lead outside the tree.
bool worktree_path_usable(const char *path)
{
    if (!wt_path_crosses_symlink(path, strlen(path)))
        return true;
    report_error("'%s' is beyond a symbolic link; left alone", path);
    return false;
}

// Writes the merged text over the working-tree file through a lock file
// beside it, so that a failure leaves the file as it was: 0 / -1.
int replace_worktree_file(const char *path, const mem_file &text)
{
    int fd = lock_take_file(&file_lock, path, lock_no_follow);
    if (fd < 0)
        return report_error("could not open %s: %s", path, strerror(errno));
    if (io_write_full(fd, text.data, text.size) != static_cast<long>(text.size)) {
        // errno is saved before the rollback, which may change it. A short write can leave it at
        // 0; ENOSPC is reported then.
        int error = errno ? errno : ENOSPC;
        lock_rollback(&file_lock);
        return report_error("could not write %s: %s", path, strerror(error));
    }
    // The descriptor is closed before the commit, and a failed close skips the commit, so text
    // that may be incomplete does not replace the file.
    if (lock_close_fd(&file_lock) || lock_commit(&file_lock)) {
        int error = errno;
        lock_rollback(&file_lock);
        return report_error("writing %s failed: %s", path, strerror(error));
    }
    return 0;
}

// Replays the recorded resolution of the entry's conflict onto its file:
// true when the file now holds the resolution.
bool replay_resolution(const char *path, const char *id_hex)
{
    // The recorded change from preimage to postimage is applied as one side of a three-way merge,
    // with the current conflict as the other side and the preimage as the base. Differences
    // elsewhere in the file can thus survive while the recorded text replaces the conflict.
    std::string this_image = record_path(id_hex, resolve_this_image);
    std::string pre_image = record_path(id_hex, resolve_pre_image);
    std::string post_image = record_path(id_hex, resolve_post_image);
    if (resolve_hash_file(path, nullptr, this_image.c_str()) < 0)
        return false;
    mem_file current{}, pre{}, post{};
    bool replayed = false;
    if (!ldiff_read_file(&current, this_image.c_str()) &&
        !ldiff_read_file(&pre, pre_image.c_str()) && !ldiff_read_file(&post, post_image.c_str())) {
        mem_file result{};
        int conflicts = fmerge_run_driver(&result, path, &pre, "", &current, "", &post, "", 0);
        // Only a result of exactly 0 is used; conflicts and driver errors leave the working-tree
        // file untouched.
        if (!conflicts) {
            int64_t now = time(nullptr);
            if (win_set_file_times(post_image.c_str(), now, now))
                report_warning("failed utime() on %s: %s", post_image.c_str(), strerror(errno));
            replayed = replace_worktree_file(path, result) == 0;
        }
        fmerge_free_result(&result);
    }
    ldiff_free_buffer(&current);
    ldiff_free_buffer(&pre);
    ldiff_free_buffer(&post);
    return replayed;
}

// Stages the paths from the working tree; the index is rolled back when
// any of them fails.
void stage_paths(const std::vector<std::string> &paths)
{
    staging_index *index = &default_staging_index;
    // The lock comes before the load, so that no other holder of the lock can change the index
    // between reading and writing it.
    int fd = lock_take_index(&index_lock, 0);
    if (fd < 0)
        return;
    if (idx_load(index) < 0) {
        lock_rollback(&index_lock);
        return;
    }
    bool failed = false;
    for (const std::string &path : paths)
        if (idx_stage_worktree_path(index, path.c_str(), idx_stage_verbose))
            failed = true;
    if (failed || !index->changed) {
        lock_rollback(&index_lock);
        return;
    }
    if (idx_write_fd(index, fd) || lock_commit_index(&index_lock))
        fatal_exit("unable to write new index file");
}

} // namespace

const char *resolve_record_path(const char *id_hex, const char *file_name)
{
    if (!*file_name)
        return path_in_repo("%s/%s", resolve_record_dir, id_hex);
    return path_in_repo("%s/%s/%s", resolve_record_dir, id_hex, file_name);
}

// Takes only lower-case digits, 40 of them for the 20 bytes of a SHA-1. It reads no further than
// length, so the text needs no terminator.
int resolve_is_record_name(const char *text, size_t length)
{
    if (length != 40)
        return 0;
    for (size_t i = 0; i < length; i++)
        if (!((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f')))
            return 0;
    return 1;
}

int resolve_has_resolution(const char *id_hex)
{
    return file_exists(record_path(id_hex, resolve_post_image));
}

void resolve_drop_record(const char *id_hex)
{
    // The files go first, because a directory must be empty to be removed. Results are ignored, so
    // a record that lacks some of the files is dropped as well.
    for (const char *name : {resolve_pre_image, resolve_post_image, resolve_this_image})
        win_remove_file(resolve_record_path(id_hex, name));
    win_remove_dir(resolve_record_path(id_hex, ""));
}

// Each record is 40 hex digits, a tab, the path and a NUL. A missing file means no entries; any
// other read error or a malformed record ends the process.
void resolve_read_state(name_list *state)
{
    text_buf text;
    tbuf_scope release(text);
    const char *path = path_in_repo("%s", resolve_state_file);
    if (tbuf_read_path(&text, path, 0) < 0) {
        if (errno == ENOENT)
            return;
        fatal_errno_exit("could not read %s", path);
    }
    size_t at = 0;
    while (at < text.length) {
        const char *record = text.data + at;
        size_t left = text.length - at;
        // 42 is the 40 digits, the tab and at least one more byte. The length test comes first
        // because the other two read up to record[40].
        if (left < 42 || !resolve_is_record_name(record, 40) || record[40] != '\t')
            fatal_exit("corrupt %s", resolve_state_file);
        const char *name = record + 41;
        // The search stays within the text read, so a last path without its NUL is refused instead
        // of being read past the end.
        const char *end = static_cast<const char *>(memchr(name, '\0', left - 41));
        if (!end)
            fatal_exit("corrupt %s", resolve_state_file);
        // Paths of any length: whatever the writer wrote is read back. The
        // writer takes its paths from the index; anything else is damage.
        if (!idx_path_is_valid(name))
            fatal_exit("corrupt %s: bad path '%s'", resolve_state_file, name);
        std::string id(record, 40);
        name_list_item *item = nlist_insert_sorted(state, name);
        set_entry_id(item, id.c_str());
        // A record for "a.c" at offset 0 has its NUL at 44, so the next one starts at 45.
        at = static_cast<size_t>(end - text.data) + 1;
    }
}

// fd must be the one resolve_setup returned, as committing state_lock is what puts the written
// text in place. The commit runs only after a full write, and a failure of either ends the
// process.
int resolve_write_state(name_list *state, int fd)
{
    text_buf text;
    tbuf_scope release(text);
    for (uint32_t i = 0; i < state->count; i++) {
        const name_list_item &item = state->items[i];
        if (!item.extra)
            continue;
        tbuf_append_text(&text, static_cast<const char *>(item.extra));
        tbuf_append_byte(&text, '\t');
        tbuf_append(&text, item.text, strlen(item.text) + 1);
    }
    if (io_write_full(fd, text.data, text.length) != static_cast<long>(text.length) ||
        lock_commit(&state_lock))
        fatal_errno_exit("unable to write %s", resolve_state_file);
    return 0;
}

void resolve_release_state(name_list *state)
{
    nlist_clear(state, 1);
}

void resolve_rollback_state()
{
    lock_rollback(&state_lock);
}

// Returns the descriptor of the locked state file, or -1 when the feature is off, in which case no
// lock is taken and no state is read.
int resolve_setup(name_list *state, int flags)
{
    state->owns_texts = 1;
    cfg_read_all(resolve_config, nullptr);
    if (!feature_enabled())
        return -1;
    // The flags come after the configuration and so win over it; with both set,
    // resolve_no_auto_stage wins.
    if (flags & resolve_auto_stage)
        auto_stage = 1;
    if (flags & resolve_no_auto_stage)
        auto_stage = 0;
    // Reading under the lock keeps the later rewrite from losing another process's entries.
    int fd = lock_take(&state_lock, path_in_repo("%s", resolve_state_file), lock_die_on_error);
    resolve_read_state(state);
    return fd;
}

int resolve_find_conflicts(name_list *paths)
{
    paths->owns_texts = 1;
    staging_index *index = &default_staging_index;
    if (idx_load(index) < 0)
        return report_error("could not read index");
    // Testing i + 1 also covers an empty index, where count - 1 would wrap round to a huge
    // unsigned value.
    for (uint32_t i = 0; i + 1 < index->count; i++) {
        // Index entries are ordered by path and then stage, so stages 2 and 3 of a path are
        // neighbours. For a path with stages 1, 2 and 3 the pair (1, 2) is passed over and (2, 3)
        // matches; a file deleted on one side has no such pair.
        const staged_entry *ours = index->entries[i];
        const staged_entry *theirs = index->entries[i + 1];
        if (idx_entry_stage(ours) != 2 || idx_entry_stage(theirs) != 3 ||
            strcmp(ours->path, theirs->path))
            continue;
        if ((ours->mode & file_type_mask) != file_type_regular ||
            (theirs->mode & file_type_mask) != file_type_regular)
            continue;
        if (!nlist_has(paths, ours->path))
            nlist_insert_sorted(paths, ours->path);
    }
    return 0;
}

int resolve_regions_from_stages(const char *path, content_id *id, const char *output_path)
{
    staging_index *index = &default_staging_index;
    size_t length = strlen(path);
    int position = idx_find_pos(index, path, idx_make_flags(length, 0));
    if (position >= 0)
        return -1;
    // A miss encodes the insertion point p as -p - 1: a result of -6 gives 5, the place where
    // entries of this path with a higher stage would begin.
    position = -position - 1;
    mem_file versions[3] = {};
    for (int stage = 1; stage <= 3 && position < static_cast<int>(index->count); stage++) {
        const staged_entry *entry = index->entries[position];
        if (strcmp(entry->path, path) || idx_entry_stage(entry) != stage)
            break;
        ldiff_read_blob_buffer(&versions[stage - 1], entry->id);
        position++;
    }
    mem_file result{};
    int status = fmerge_run_driver(&result, path, &versions[0], nullptr, &versions[1], "stage2",
                                   &versions[2], "stage3", 0);
    for (mem_file &version : versions)
        ldiff_free_buffer(&version);
    int regions = -1;
    if (status >= 0)
        regions = resolve_hash_text(path, result.data ? result.data : "", result.size, id,
                                    output_path);
    fmerge_free_result(&result);
    return regions;
}

// Works in three passes under the state lock: new conflicts are noted by id, known resolutions are
// replayed, and files whose markers are gone are recorded as resolutions. Entries left with an id
// wait in the state file for the next call.
int resolve_after_merge(int flags)
{
    name_list state;
    int fd = resolve_setup(&state, flags);
    if (fd < 0)
        return 0;

    name_list conflicts;
    resolve_find_conflicts(&conflicts);
    for (uint32_t i = 0; i < conflicts.count; i++) {
        const char *path = conflicts.items[i].text;
        // A path already in the state keeps its first id, because its file may have been edited
        // since and would now hash differently.
        if (nlist_has(&state, path) || !worktree_path_usable(path))
            continue;
        content_id id;
        if (resolve_hash_file(path, &id, nullptr) < 1)
            continue;
        std::string id_hex = hex_from_content_id(id);
        set_entry_id(nlist_insert_sorted(&state, path), id_hex.c_str());
        std::string dir = record_path(id_hex.c_str(), "");
        // Creating the directory tells new conflicts from known ones: EEXIST means this id already
        // has a record, which is left as it is.
        if (win_make_dir(dir.c_str(), 0755)) {
            if (errno != EEXIST)
                report_error("could not create directory %s: %s", dir.c_str(), strerror(errno));
            continue;
        }
        std::string pre_image = record_path(id_hex.c_str(), resolve_pre_image);
        if (resolve_hash_file(path, nullptr, pre_image.c_str()) >= 0)
            con_print_stream(stderr, "Recorded preimage for '%s'\n", path);
    }
    nlist_clear(&conflicts, 0);

    std::vector<bool> replayed(state.count, false);
    std::vector<std::string> to_stage;
    for (uint32_t i = 0; i < state.count; i++) {
        name_list_item &item = state.items[i];
        const char *id_hex = static_cast<const char *>(item.extra);
        if (!id_hex || !resolve_has_resolution(id_hex))
            continue;
        if (!worktree_path_usable(item.text) || !replay_resolution(item.text, id_hex))
            continue;
        replayed[i] = true;
        if (auto_stage) {
            to_stage.push_back(item.text);
            con_print_stream(stderr, "Staged '%s' using previous resolution.\n", item.text);
        } else {
            con_print_stream(stderr, "Resolved '%s' using previous resolution.\n", item.text);
        }
        set_entry_id(&item, nullptr);
    }

    for (uint32_t i = 0; i < state.count; i++) {
        name_list_item &item = state.items[i];
        const char *id_hex = static_cast<const char *>(item.extra);
        if (!id_hex || replayed[i])
            continue;
        // With no id and no output this call only counts. 0 means the markers are gone and the
        // file is taken as resolved; remaining regions or an error keep the entry for later.
        if (!worktree_path_usable(item.text) || resolve_hash_file(item.text, nullptr, nullptr) != 0)
            continue;
        std::string post_image = record_path(id_hex, resolve_post_image);
        win_remove_file(post_image.c_str());
        // The file is copied as it stands, not normalised, because a replay merges whole files.
        if (copy_file(post_image.c_str(), item.text, 0666)) {
            report_error("could not record the resolution of '%s'", item.text);
            continue;
        }
        con_print_stream(stderr, "Recorded resolution for '%s'.\n", item.text);
        set_entry_id(&item, nullptr);
    }

    if (!to_stage.empty())
        stage_paths(to_stage);
    int status = resolve_write_state(&state, fd);
    resolve_release_state(&state);
    return status;
}

int resolve_forget(const char *const *patterns)
{
    staging_index *index = &default_staging_index;
    if (idx_load(index) < 0)
        return report_error("could not read index");
    name_list state;
    int fd = resolve_setup(&state, resolve_no_auto_stage);
    if (fd < 0)
        return 0;
    // Has to come before the search, which only sees paths that have stages 2 and 3 in the index.
    undo_restore_matching(index, patterns);

    name_list conflicts;
    resolve_find_conflicts(&conflicts);
    for (uint32_t i = 0; i < conflicts.count; i++) {
        const char *path = conflicts.items[i].text;
        if (!ign_pathlist_best_match(patterns, path, strlen(path), 0, nullptr))
            continue;
        content_id id;
        // The id comes from the index stages, not the working-tree file, whose markers may already
        // be gone.
        if (resolve_regions_from_stages(path, &id, nullptr) < 1) {
            report_error("could not parse conflict hunks in '%s'", path);
            continue;
        }
        std::string id_hex = hex_from_content_id(id);
        std::string post_image = record_path(id_hex.c_str(), resolve_post_image);
        // Without a postimage there is nothing to forget, and this pass does not put the path into
        // the state.
        if (win_remove_file(post_image.c_str())) {
            if (errno == ENOENT)
                report_error("no remembered resolution for '%s'", path);
            else
                report_error("cannot unlink '%s': %s", post_image.c_str(), strerror(errno));
            continue;
        }
        std::string dir = record_path(id_hex.c_str(), "");
        win_make_dir(dir.c_str(), 0755);
        std::string pre_image = record_path(id_hex.c_str(), resolve_pre_image);
        resolve_regions_from_stages(path, nullptr, pre_image.c_str());
        con_print_stream(stderr, "Updated preimage for '%s'\n", path);
        // With the id back in the state, the next resolve_after_merge can record a new resolution
        // for the path.
        set_entry_id(nlist_insert_sorted(&state, path), id_hex.c_str());
        con_print_stream(stderr, "Forgot resolution for '%s'\n", path);
    }
    nlist_clear(&conflicts, 0);
    int status = resolve_write_state(&state, fd);
    resolve_release_state(&state);
    return status;
}
