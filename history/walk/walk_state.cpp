// The walk record's initial values and the calls that queue named objects.
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/name_list.h"
#include "base/text/text_buf.h"
#include "diff/tree/tree_diff.h"
#include "history/graph/graph.h"
#include "history/reflog_walk/reflog_walk.h"
#include "history/walk/walk.h"
#include "history/walk/walk_internal.h"
#include "objects/commit/commit.h"
#include "objects/store/object_store.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"

// Sets up and tears down the state of a history walk, and puts its starting objects on the pending
// list. A walk begins with walk_init; walk_queue_head and walk_queue_commit_chain then go through
// walk_queue_named, which may also register a start with the reflog walk. Names built on the fly
// are handed to walk_own_text so that they live as long as the walk. walk_release frees what the
// walk holds and initialises it again, and walk_visit_objects feeds the commits from walk_next and
// the pending list to the reachability traversal.
walk_early_output_fn walk_early_output_hook;

void walk_init(walk_state *walk, const char *prefix)
{
    // Earlier contents are overwritten, not freed, so a walk already in use must go through
    // walk_release instead. The assignments below cover fields whose starting value is not zero.
    memset(static_cast<void *>(walk), 0, sizeof *walk);
    walk->prefix = prefix;
    walk->dense = 1;
    walk->follow_same_parent = 1;
    walk->stack_order = 1;
    walk->ignore_merges = 1;
    walk->abbrev = 7;
    walk->commit_format = 1;
    walk->skip_count = -1;
    walk->max_count = -1;
    walk->max_age = walk_no_age;
    walk->min_age = walk_no_age;
    msgfilter_init(&walk->message_filter);
    diff_settings_init(&walk->diff_options);
    // The prefix is borrowed, not copied, so its text must outlive the walk. A relative prefix
    // already present after diff_settings_init is kept.
    if (prefix && !walk->diff_options.relative_prefix) {
        walk->diff_options.relative_prefix = prefix;
        walk->diff_options.relative_prefix_len = static_cast<int>(strlen(prefix));
    }
    diff_settings_init(&walk->prune_options);
    // Pruning has its own settings, so these flags and callbacks leave diff_options untouched.
    walk->prune_options.flags |= diff_flag_recursive | diff_flag_quiet;
    walk->prune_options.change_fn = walk_record_change;
    walk->prune_options.add_remove_fn = walk_record_add_remove;
}

namespace {

// Frees each value of the map (through release) and the map's table.
void release_map(object_map *map, void (*release)(void *value))
{
    // A slot with a null item is empty and has no value to release.
    for (unsigned i = 0; i < map->size; i++)
        if (map->entries[i].item)
            release(map->entries[i].value);
    free(map->entries);
    *map = object_map{};
}

void release_chain_value(void *value)
{
    commit_chain_release(static_cast<commit_chain *>(value));
}

} // namespace

void walk_drop_path_limits(walk_state *walk)
{
    // When the flag is set, the array must be non-null and end with a null pointer, and both it
    // and its strings are freed. Otherwise the walk merely forgets the pointer.
    if (walk->path_limits_owned) {
        for (const char **path = walk->path_limits; *path; path++)
            free(const_cast<char *>(*path));
        free(walk->path_limits);
    }
    walk->path_limits = nullptr;
    walk->path_limits_owned = false;
}

void walk_release(walk_state *walk)
{
    commit_chain_release(walk->commits);
    // This frees the array alone; names made through walk_own_text are freed with owned_texts
    // below.
    free(walk->pending.entries);
    free(walk->boundary_parents.entries);
    walk_drop_path_limits(walk);
    tdiff_free_path_limits(&walk->prune_options);
    tdiff_free_path_limits(&walk->diff_options);
    msgfilter_release(&walk->message_filter);
    release_map(&walk->children, release_chain_value);
    release_map(&walk->simplify_slots, free);
    if (walk->reflog_walk)
        rlwalk_release(walk->reflog_walk);
    if (walk->graph)
        graph_free(walk->graph);
    if (name_list *refs = walk->notes_options.refs) {
        // The list lives in storage that is returned with free, so its destructor has to be run by
        // hand first.
        nlist_clear(refs, 0);
        refs->~name_list();
        free(refs);
    }
    for (size_t i = 0; i < walk->owned_count; i++)
        free(walk->owned_texts[i]);
    free(walk->owned_texts);
    // The prefix is passed by value and so survives the clearing. The reset also drops the freed
    // pointers, so a second release does not free them again.
    walk_init(walk, walk->prefix);
}

const char *walk_own_text(walk_state *walk, char *text)
{
    // Capacity grows from 0 to 16, then 48, then 112, so appends rarely resize.
    if (walk->owned_count == walk->owned_capacity) {
        walk->owned_capacity = (walk->owned_capacity + 8) * 2;
        walk->owned_texts = static_cast<char **>(
            mem_resize(walk->owned_texts, walk->owned_capacity * sizeof(char *)));
    }
    // The walk now owns the text: it must come from the heap, and the caller must not free it.
    walk->owned_texts[walk->owned_count++] = text;
    return text;
}

void walk_queue_object(walk_state *walk, repo_object *object, const char *name)
{
    obj_vector_append_entry(object, name, &walk->pending, obj_no_mode);
}

void walk_queue_named(walk_state *walk, repo_object *object, const char *name, unsigned mode)
{
    // An excluded start only makes sense when history is followed, so it turns no_walk off.
    if (walk->no_walk && (object->marks & walk_mark_excluded))
        walk->no_walk = 0;
    if (walk->reflog_walk && object->type == obj_type_commit) {
        // The start names the log: a branch shorthand at its front is
        // expanded, the selector behind it kept.
        text_buf start;
        tbuf_scope release(start);
        size_t length = strlen(name);
        // A positive result is the number of leading bytes already expanded into start: with 6 of
        // 10 consumed, the last 4 are appended. Otherwise the whole name is used.
        int consumed = revname_expand_branch_shorthand(name, length, &start);
        if (consumed > 0)
            tbuf_append_text(&start, name + consumed);
        else
            tbuf_append_text(&start, name);
        if (rlwalk_add_start(walk->reflog_walk, reinterpret_cast<commit_rec *>(object),
                             start.data) < 0) {
            // A commit without a log is reported and left off the pending list, but the program
            // goes on.
            report_error("no reference log for '%s'", name);
            return;
        }
    }
    obj_vector_append_entry(object, name, &walk->pending, mode);
}

void walk_queue_head(walk_state *walk)
{
    content_id id;
    // An unresolved head, like a missing object below, queues nothing and raises no error.
    if (ref_read_id(ref_head_name, &id))
        return;
    repo_object *object = obj_load_by_id(id);
    if (!object)
        return;
    walk_queue_named(walk, object, ref_head_name, obj_no_mode);
}

void walk_queue_commit_chain(walk_state *walk, commit_chain *list, unsigned marks)
{
    for (; list; list = list->next) {
        commit_rec *commit = list->item;
        // The marks go on before queueing because walk_queue_named tests them for
        // walk_mark_excluded.
        commit->object.marks |= marks;
        walk_queue_named(walk, &commit->object,
                         walk_own_text(walk, mem_dup_text(hex_from_content_id(commit->object.id))),
                         obj_no_mode);
    }
}

repo_object *walk_load_marked(const char *text, const content_id &id, unsigned marks)
{
    repo_object *object = obj_load_by_id(id);
    if (!object)
        fatal_exit("bad object %s", text);
    object->marks |= marks;
    return object;
}

void walk_collect_object_path(repo_object *object, object_vector *vector,
                              const name_path_link *path, const char *name)
{
    obj_vector_append(object, reach_path_text(path, name), vector);
}

walk_simplify_slot *walk_simplify_slot_of(walk_state *walk, commit_rec *commit)
{
    auto *slot = static_cast<walk_simplify_slot *>(obj_map_get(&walk->simplify_slots, &commit->object));
    // The first request for a commit creates a zeroed slot, and later ones return the same slot.
    // walk_release frees it through the map, so callers must not.
    if (!slot) {
        slot = static_cast<walk_simplify_slot *>(mem_alloc_zeroed(1, sizeof *slot));
        obj_map_put(&walk->simplify_slots, &commit->object, slot);
    }
    return slot;
}

namespace {

commit_rec *next_of_walk(void *source)
{
    return walk_next(static_cast<walk_state *>(source));
}

} // namespace

void walk_visit_objects(walk_state *walk, reach_commit_fn commit_callback,
                        reach_object_fn object_callback, void *data)
{
    reach_walk source{next_of_walk, walk, &walk->pending, static_cast<bool>(walk->list_trees),
                      static_cast<bool>(walk->list_blobs)};
    reach_visit_objects(&source, commit_callback, object_callback, data);
}
