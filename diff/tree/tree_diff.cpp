// Comparing two trees entry by entry within path limits.
#include "diff/tree/tree_diff.h"

#include <cstdlib>
#include <cstring>
#include <vector>
#include <string>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "diff/queue/diff_queue.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"

namespace {

// The names that following a path moved the limits to, and the names they
// replaced: each lives as long as the run, held here (the limits are the
// caller's array, which may or may not free what it holds at the end).
std::vector<char *> &followed_names()
{
    // (Never destroyed, so that the names stay reachable until the end.)
    static auto *names = new std::vector<char *>;
    return *names;
}

} // namespace

namespace {

// Keeps only what the comparison counts as a mode change. Of a regular file's permission bits just
// the owner's execute bit matters, so 0100664 and 0100644 give the same mode. A type that matches
// none of the cases counts as a nested repository.
unsigned canonical_mode(unsigned mode)
{
    switch (mode & tree_mode_type_mask) {
    case tree_mode_dir:
        return tree_mode_dir;
    case tree_mode_symlink:
        return tree_mode_symlink;
    case tree_mode_regular:
        return (mode & tree_mode_owner_execute) ? tree_mode_executable : tree_mode_file;
    default:
        return tree_mode_nested;
    }
}

// A size of zero marks the end of the tree. tdiff_skip_unwanted sets it to end a reader early, so
// this one test covers both ways of ending.
bool has_entry(const tree_reader &reader)
{
    return reader.size != 0;
}

size_t name_length(const tree_reader &reader)
{
    return tree_item_name_length(reader.entry);
}

// No separator is added here, so base must be empty or end in '/': "d/" and the entry "x" give
// "d/x".
std::string joined(const char *base, const tree_reader &reader)
{
    return std::string(base) + std::string(reader.entry.path, name_length(reader));
}

// The comparison itself does not set the changes flag; the producer callbacks must do so, or a
// quiet walk runs to the end.
bool quiet_and_changed(const diff_settings *settings)
{
    return (settings->flags & diff_flag_has_changes) && (settings->flags & diff_flag_quiet);
}

// The path that the entries of the subtree id at path (in the directory
// base) have below them: the path and a '/'. Fatal when that is deeper
// than readers go.
std::string directory_below(const char *base, const std::string &path, const content_id &id)
{
    std::string below = path + "/";
    if (tree_directory_too_deep(tree_path_depth(below.data(), below.size()), below.size()))
        tree_die_too_deep(id, base, strlen(base));
    return below;
}

// A subtree's content, which must be a tree: the caller frees it.
void *read_subtree(tree_reader *reader, const content_id &id)
{
    int type = 0;
    unsigned long size = 0;
    void *buffer = odb_read_object(id, &type, &size, nullptr);
    // The id comes from a directory entry and must name a tree directly, so another object type
    // ends the run, just as a failed read does.
    if (!buffer || type != obj_type_tree)
        fatal_exit("corrupt tree: %s is not a tree", hex_from_content_id(id));
    treerd_init(reader, buffer, static_cast<uint32_t>(size));
    return buffer;
}

// Reached only when the two current entries compare equal in tree order, so the path built from
// the old side serves for both. The readers are not moved; the caller advances them afterwards.
void compare_entries(tree_reader *old_reader, tree_reader *new_reader, const char *base,
                     diff_settings *settings)
{
    const tree_item &old_entry = old_reader->entry;
    const tree_item &new_entry = new_reader->entry;
    unsigned old_mode = canonical_mode(old_entry.mode);
    unsigned new_mode = canonical_mode(new_entry.mode);
    // Equal ids mean equal content, and for a directory that covers everything below it, so an
    // unchanged subtree is passed over without being read. With diff_flag_copies_harder unchanged
    // entries go on to the callback, since they may be the source of a copy.
    if (!(settings->flags & diff_flag_copies_harder) && old_mode == new_mode &&
        !memcmp(old_entry.id->hash, new_entry.id->hash, content_id_size))
        return;
    bool old_dir = tree_mode_is_dir(old_mode);
    bool new_dir = tree_mode_is_dir(new_mode);
    if (old_dir != new_dir) {
        size_t length = strlen(base);
        tdiff_report_entry(settings, '-', old_reader, base, length);
        tdiff_report_entry(settings, '+', new_reader, base, length);
        return;
    }
    std::string path = joined(base, *old_reader);
    if (old_dir && (settings->flags & diff_flag_recursive)) {
        if (settings->flags & diff_flag_tree_in_recursive)
            settings->change_fn(settings, old_mode, new_mode, old_entry.id, new_entry.id,
                                path.c_str(), 0, 0);
        std::string below = directory_below(base, path, *new_entry.id);
        // The base passed down is not empty, which keeps the follow step at the end of tdiff_trees
        // from running for a subtree.
        tdiff_trees(*old_entry.id, *new_entry.id, below.c_str(), settings);
        return;
    }
    settings->change_fn(settings, old_mode, new_mode, old_entry.id, new_entry.id, path.c_str(),
                        0, 0);
}

// Compares two whole trees below the top (follow mode's search).
void compare_whole(const content_id &old_id, const content_id &new_id, diff_settings *settings)
{
    // Goes to tdiff_compare_readers directly, because tdiff_trees with an empty base could start
    // the follow step again from within its own search.
    tree_reader old_reader, new_reader;
    void *old_buffer = treerd_init_from_id(&old_reader, &old_id);
    void *new_buffer = treerd_init_from_id(&new_reader, &new_id);
    tdiff_compare_readers(&old_reader, &new_reader, "", settings);
    free(old_buffer);
    free(new_buffer);
}

bool is_creation(const diff_pair *pair)
{
    return !diff_side_exists(pair->one) && diff_side_exists(pair->two);
}

// Follow mode: the only change is the creation of the followed path; find
// where it came from and aim the first path limit there.
void follow_renames(const content_id &old_id, const content_id &new_id, diff_settings *settings)
{
    // The creation is taken out of the queue without being freed, so that the search fills an
    // empty queue. Later it is either freed or pushed back.
    diff_pair *creation = pending_diff_queue.items[0];
    pending_diff_queue.items[0] = nullptr;
    pending_diff_queue.count = 0;

    // The search has settings of its own: the source may lie outside the caller's limits, and
    // unchanged files must be reported too, as possible sources of a copy.
    diff_settings search;
    diff_settings_init(&search);
    search.flags |= diff_flag_recursive | diff_flag_copies_harder;
    search.output_format = diff_output_none;
    search.follow_path = settings->paths[0];
    search.break_score = settings->break_score;
    if (diff_settings_finish(&search) < 0)
        fatal_exit("unable to set up the search for renames");
    compare_whole(old_id, new_id, &search);
    diff_queue_postprocess(&search);
    tdiff_free_path_limits(&search);
    settings->follow_found = 0;

    diff_pair *found = nullptr;
    for (int i = 0; i < pending_diff_queue.count; i++) {
        diff_pair *pair = pending_diff_queue.items[i];
        // The first rename or copy that ends at the followed path is kept. The other pairs are
        // freed here, and the count is then set to zero so that the queue no longer refers to
        // them.
        if (!found && (pair->status == 'R' || pair->status == 'C') &&
            !strcmp(pair->two->path, settings->paths[0])) {
            found = pair;
            continue;
        }
        diff_pair_free(pair);
    }
    pending_diff_queue.count = 0;
    if (found) {
        // The limits are the caller's array: its first entry now names the
        // source, in a copy that lives as long as the run.
        char *copy = mem_dup_text(found->one->path);
        followed_names().push_back(copy);
        followed_names().push_back(const_cast<char *>(settings->paths[0]));
        settings->paths[0] = copy;
        // The lengths must be measured again for the new name: moving from "a.c" to "src/a.c"
        // changes the first from 3 to 7. The array is passed by value, so the function may clear
        // settings->paths before it installs it again.
        tdiff_set_path_limits(settings->paths, settings);
        settings->follow_found = 1;
        // The found pair takes the place of the creation, so the queue again holds exactly one
        // pair, now with its source.
        diff_pair_free(creation);
        diff_queue_push(&pending_diff_queue, found);
    } else {
        // Without a source the creation goes back as it was, the limits stay unchanged and
        // follow_found stays 0.
        diff_queue_push(&pending_diff_queue, creation);
    }
}

} // namespace

// The old lengths are freed first, so settings must already be initialized: path_lengths has to be
// null or an earlier allocation from here.
void tdiff_set_path_limits(const char **paths, diff_settings *settings)
{
    tdiff_free_path_limits(settings);
    settings->paths = nullptr;
    settings->path_count = 0;
    if (!paths || !paths[0])
        return;
    int count = 0;
    while (paths[count])
        count++;
    settings->paths = paths;
    settings->path_count = count;
    settings->path_lengths = static_cast<int *>(mem_alloc(sizeof(int) * static_cast<size_t>(count)));
    for (int i = 0; i < count; i++)
        settings->path_lengths[i] = static_cast<int>(strlen(paths[i]));
}

void tdiff_free_path_limits(diff_settings *settings)
{
    free(settings->path_lengths);
    // Clearing the pointer makes a second call harmless. path_count is kept, so new limits must be
    // set before these settings are used for matching again.
    settings->path_lengths = nullptr;
}

// Tries the limits in turn and returns at the first that matches. all_past stays true while no
// limit can still match a later entry, and decides between done and skip at the end.
int tdiff_match_entry(const tree_reader *reader, const char *base, size_t base_length,
                      const diff_settings *settings)
{
    if (!settings->path_count)
        return tdiff_match_entry_wanted;
    const char *name = reader->entry.path;
    size_t length = name_length(*reader);
    bool is_dir = tree_mode_is_dir(reader->entry.mode);
    bool all_past = true;
    for (int i = 0; i < settings->path_count; i++) {
        const char *limit = settings->paths[i];
        size_t limit_length = static_cast<size_t>(settings->path_lengths[i]);
        // The limit can only be the base directory itself or one above it. Limit "d" covers base
        // "d/" because base[1] is '/', but not base "dir/", where base[1] is 'i'. An empty limit
        // covers everything.
        if (limit_length <= base_length) {
            if (!strncmp(base, limit, limit_length) &&
                (limit_length == 0 || base[limit_length] == '/' ||
                 limit[limit_length - 1] == '/'))
                return tdiff_match_rest;
            continue;
        }
        // A limit that lies outside this directory cannot match here, so it leaves all_past alone
        // and does not keep the walk going.
        if (strncmp(limit, base, base_length))
            continue;
        const char *rest = limit + base_length;
        size_t rest_length = limit_length - base_length;
        size_t common = rest_length < length ? rest_length : length;
        // Entries come in ascending order, so a limit that sorts before this name cannot match a
        // later one: limit "b" is past once the reader is at "c". Equal common bytes do not count
        // as past, since the directory "d" comes after "d.txt".
        if (all_past && memcmp(rest, name, common) < 0)
            continue;
        // Either the names are equal, or the limit goes on below this entry, which must then be a
        // directory. Limit "d/inner.txt" accepts the directory d so that it can be entered, but
        // not a file named d.
        if (rest_length >= length &&
            (rest_length == length || (rest[length] == '/' && is_dir)) &&
            !memcmp(rest, name, length))
            return tdiff_match_entry_wanted;
        all_past = false;
    }
    return all_past ? tdiff_match_done : tdiff_match_skip;
}

void tdiff_skip_unwanted(tree_reader *reader, const char *base, size_t base_length,
                         const diff_settings *settings)
{
    while (has_entry(*reader)) {
        int match = tdiff_match_entry(reader, base, base_length, settings);
        // Positive covers both tdiff_match_entry_wanted and tdiff_match_rest.
        if (match > 0)
            return;
        if (match < 0) {
            reader->size = 0;
            return;
        }
        treerd_advance(reader);
    }
}

// Merges two sorted lists. The entry that sorts first exists on one side only, so it is reported
// and its reader alone moves on; equal entries are compared and both readers move.
int tdiff_compare_readers(tree_reader *old_reader, tree_reader *new_reader, const char *base,
                          diff_settings *settings)
{
    size_t base_length = strlen(base);
    while (!quiet_and_changed(settings)) {
        // Repeated in every round, because each advance may land on an entry outside the limits.
        if (settings->path_count) {
            tdiff_skip_unwanted(old_reader, base, base_length, settings);
            tdiff_skip_unwanted(new_reader, base, base_length, settings);
        }
        bool old_left = has_entry(*old_reader);
        bool new_left = has_entry(*new_reader);
        if (!old_left && !new_left)
            break;
        if (!new_left) {
            tdiff_report_entry(settings, '-', old_reader, base, base_length);
            treerd_advance(old_reader);
            continue;
        }
        if (!old_left) {
            tdiff_report_entry(settings, '+', new_reader, base, base_length);
            treerd_advance(new_reader);
            continue;
        }
        // The modes take part in the order, since a directory sorts as if its name ended in '/':
        // "d.txt" comes before the directory d because '.' is less than '/'.
        int order = idx_cmp_tree_order(old_reader->entry.path, name_length(*old_reader),
                                       old_reader->entry.mode, new_reader->entry.path,
                                       name_length(*new_reader), new_reader->entry.mode);
        if (order < 0) {
            tdiff_report_entry(settings, '-', old_reader, base, base_length);
            treerd_advance(old_reader);
            continue;
        }
        if (order > 0) {
            tdiff_report_entry(settings, '+', new_reader, base, base_length);
            treerd_advance(new_reader);
            continue;
        }
        compare_entries(old_reader, new_reader, base, settings);
        treerd_advance(old_reader);
        treerd_advance(new_reader);
    }
    return 0;
}

void tdiff_report_entry(diff_settings *settings, int add_remove, const tree_reader *reader,
                        const char *base, size_t base_length)
{
    (void)base_length;
    unsigned mode = canonical_mode(reader->entry.mode);
    const content_id *id = reader->entry.id;
    std::string path = joined(base, *reader);
    if (!tree_mode_is_dir(mode) || !(settings->flags & diff_flag_recursive)) {
        settings->add_remove_fn(settings, add_remove, mode, id, path.c_str(), 0);
        return;
    }
    if (settings->flags & diff_flag_tree_in_recursive)
        settings->add_remove_fn(settings, add_remove, mode, id, path.c_str(), 0);
    content_id subtree = *id;
    std::string below = directory_below(base, path, subtree);
    tree_reader inner;
    void *buffer = read_subtree(&inner, subtree);
    // Once a limit covers this whole directory, the answer holds for its remaining entries, and
    // they are no longer tested.
    bool all_wanted = !settings->path_count;
    while (has_entry(inner)) {
        if (!all_wanted) {
            int match = tdiff_match_entry(&inner, below.c_str(), below.size(), settings);
            if (match == tdiff_match_done)
                break;
            if (match == tdiff_match_skip) {
                treerd_advance(&inner);
                continue;
            }
            if (match == tdiff_match_rest)
                all_wanted = true;
        }
        tdiff_report_entry(settings, add_remove, &inner, below.c_str(), below.size());
        treerd_advance(&inner);
    }
    // The inner reader walks this buffer, so it must stay until the loop and the nested reports
    // are done.
    free(buffer);
}

int tdiff_trees(const content_id &old_id, const content_id &new_id, const char *base,
                diff_settings *settings)
{
    tree_reader old_reader, new_reader;
    void *old_buffer = treerd_init_from_id(&old_reader, &old_id);
    void *new_buffer = treerd_init_from_id(&new_reader, &new_id);
    tdiff_compare_readers(&old_reader, &new_reader, base, settings);
    free(old_buffer);
    free(new_buffer);
    // Following runs only for the top-level call, after the whole comparison, and only if the
    // queue holds a single pair that is a creation. A followed path that was merely modified needs
    // no search.
    if (!*base && (settings->flags & diff_flag_follow) && settings->path_count &&
        pending_diff_queue.count == 1 && is_creation(pending_diff_queue.items[0]))
        follow_renames(old_id, new_id, settings);
    return 0;
}

int tdiff_against_empty_tree(const content_id &id, const char *base, diff_settings *settings)
{
    tree_reader empty, reader;
    // A null id gives a reader with no entries, so the merge finds each wanted entry on the new
    // side alone and reports it with '+'.
    void *empty_buffer = treerd_init_from_id(&empty, nullptr);
    void *buffer = treerd_init_from_id(&reader, &id);
    tdiff_compare_readers(&empty, &reader, base, settings);
    free(empty_buffer);
    free(buffer);
    return 0;
}
