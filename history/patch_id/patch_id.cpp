// The patch identity table.
#include "history/patch_id/patch_id.h"

#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "diff/output/diff_emit.h"
#include "diff/queue/diff_queue.h"
#include "diff/tree/tree_diff.h"
#include "objects/commit/commit.h"

namespace {

// The index of the entry holding id, or -(insert position) - 1.
long search_sorted(const patchid_table *table, const content_id &id)
{
    long low = 0, high = static_cast<long>(table->count);
    while (low < high) {
        long middle = low + (high - low) / 2;
        int order = memcmp(table->sorted[middle]->id.hash, id.hash, content_id_size);
        if (!order)
            return middle;
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    // low is now the place where id would go. The extra -1 keeps a miss at the front apart from a
    // hit at index 0: insert position 0 gives -1 and position 3 gives -4.
    return -low - 1;
}

// Diffs the commit's tree against its first parent's and hashes the resulting queue into out; the
// later parents of a merge play no part. The commit's parents are read without loading it here, so
// callers pass a loaded commit. After false, out must not be used.
bool commit_patch_id(commit_rec *commit, patchid_table *table, content_id *out)
{
    diff_settings *settings = &table->settings;
    if (commit->parents) {
        commit_rec *parent = commit->parents->item;
        if (commit_load(parent) < 0)
            return false;
        tdiff_trees(parent->object.id, commit->object.id, "", settings);
    } else {
        tdiff_against_empty_tree(commit->object.id, "", settings);
    }
    diff_queue_postprocess(settings);
    return diff_queue_identity_hash(settings, out) == 0;
}

patchid_entry *find_or_add(commit_rec *commit, patchid_table *table, bool lookup_only)
{
    content_id id;
    if (!commit_patch_id(commit, table, &id))
        return nullptr;
    long position = search_sorted(table, id);
    if (position >= 0)
        return table->sorted[position];
    if (lookup_only)
        return nullptr;

    // Only the head block can have room, so it is the only one checked. Its 190th entry fills it
    // and the next add puts a new block in front.
    if (!table->blocks || table->blocks->used >= patchid_block_entries) {
        auto *block = static_cast<patchid_block *>(mem_alloc_zeroed(1, sizeof(patchid_block)));
        block->next = table->blocks;
        table->blocks = block;
    }
    patchid_entry *entry = &table->blocks->entries[table->blocks->used++];
    entry->id = id;
    entry->mark = 0;

    // Undoes the encoding of a miss: -4 becomes 3.
    size_t insert = static_cast<size_t>(-position - 1);
    // The growth works on a size_t while the table stores 32 bits, so the capacity goes through a
    // local and is copied back.
    if (table->count == table->capacity) {
        size_t capacity = table->capacity;
        mem_grow_array(table->sorted, size_t{table->count} + 1, capacity);
        table->capacity = static_cast<uint32_t>(capacity);
    }
    // With 5 entries and insert at 3, two pointers move up one slot; at the end none do. The
    // ranges overlap, which memmove allows.
    memmove(table->sorted + insert + 1, table->sorted + insert,
            (table->count - insert) * sizeof *table->sorted);
    table->sorted[insert] = entry;
    table->count++;
    return entry;
}

} // namespace

int patchid_table_init(patchid_table *table)
{
    // The first add relies on these zeroes: a null block list makes it allocate, and a capacity
    // equal to the count makes it grow the array.
    memset(static_cast<void *>(table), 0, sizeof *table);
    diff_settings_init(&table->settings);
    table->settings.flags |= diff_flag_recursive;
    if (diff_settings_finish(&table->settings) < 0)
        return report_error("diff settings for patch identities cannot be set up");
    return 0;
}

void patchid_table_limit(patchid_table *table, const char **paths)
{
    tdiff_set_path_limits(paths, &table->settings);
}

patchid_entry *patchid_add(commit_rec *commit, patchid_table *table)
{
    return find_or_add(commit, table, false);
}

patchid_entry *patchid_find(commit_rec *commit, patchid_table *table)
{
    return find_or_add(commit, table, true);
}

void patchid_table_release(patchid_table *table)
{
    free(table->sorted);
    while (patchid_block *block = table->blocks) {
        // The link is read before its block is freed.
        table->blocks = block->next;
        free(block);
    }
    tdiff_free_path_limits(&table->settings);
    table->sorted = nullptr;
    table->count = table->capacity = 0;
}
