// Cherry-pick marking: commits whose change is found on the other side of a
// symmetric range are marked shown, so that neither copy is listed.
#include <cstdlib>

#include "history/patch_id/patch_id.h"
#include "history/walk/walk.h"
#include "history/walk/walk_internal.h"

void walk_cherry_pick_marks(walk_state *walk, commit_chain *list)
{
    int left_count = 0;
    int right_count = 0;
    for (commit_chain *node = list; node; node = node->next) {
        unsigned marks = node->item->object.marks;
        if (marks & walk_mark_boundary)
            continue;
        if (marks & walk_mark_left)
            left_count++;
        else
            right_count++;
    }
    if (!left_count || !right_count)
        return;

    patchid_table table;
    if (patchid_table_init(&table) < 0)
        return;
    if (walk->diff_options.path_count)
        patchid_table_limit(&table, walk->diff_options.paths);

    // The smaller side goes into the table, the other side probes it. The
    // entries are remembered in a map of their own: the commits' extra
    // pointers may hold the names they were reached through.
    unsigned smaller = left_count < right_count ? walk_mark_left : 0;
    object_map entries{};
    for (commit_chain *node = list; node; node = node->next) {
        commit_rec *commit = node->item;
        unsigned marks = commit->object.marks;
        if ((marks & walk_mark_boundary) || (marks & walk_mark_left) != smaller)
            continue;
        if (patchid_entry *entry = patchid_add(commit, &table))
            obj_map_put(&entries, &commit->object, entry);
    }
    for (commit_chain *node = list; node; node = node->next) {
        commit_rec *commit = node->item;
        unsigned marks = commit->object.marks;
        if ((marks & walk_mark_boundary) || (marks & walk_mark_left) == smaller)
            continue;
        patchid_entry *entry = patchid_find(commit, &table);
        if (!entry)
            continue;
        entry->mark = 1;
        commit->object.marks |= walk_mark_shown;
    }
    for (commit_chain *node = list; node; node = node->next) {
        commit_rec *commit = node->item;
        auto *entry = static_cast<patchid_entry *>(obj_map_get(&entries, &commit->object));
        if (entry && entry->mark)
            commit->object.marks |= walk_mark_shown;
    }
    free(entries.entries);
    patchid_table_release(&table);
}
