// Patch identities: a set of the changes that commits introduce.
//
// A commit's patch id is the identity hash of its diff against its first
// parent (against the empty tree for a root), so two commits that make the
// same change have the same id whatever their history. A table collects
// the ids of the commits on one side of a comparison and is probed with
// those of the other, to find changes applied on both. Entries live in
// blocks and never move, so an entry pointer stays valid until the table
// is released; lookups bisect a sorted array of entry pointers. Each entry
// has a mark byte of its own for the callers (0 when added). Requires the
// tree diff (diff/tree/tree_diff.h), the diff queue and its identity hash
// (diff/output/diff_emit.h) and the commit records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "diff/settings/diff_settings.h"
#include "objects/records/object_table.h"

struct patchid_entry {
    content_id id;
    unsigned char mark;
};

// Entries are carved from blocks of this many.
constexpr size_t patchid_block_entries = 190;

struct patchid_block {
    patchid_block *next;
    uint32_t used;
    patchid_entry entries[patchid_block_entries];
};

struct patchid_table {
    diff_settings settings;   // recursive: the diff of every commit
    uint32_t count;
    uint32_t capacity;
    patchid_entry **sorted;   // by id
    patchid_block *blocks;    // newest first
};

// 0, or -1 after an error when the diff settings cannot be set up.
int patchid_table_init(patchid_table *table);
// Limits the diffs of the table to the null-terminated paths (kept).
void patchid_table_limit(patchid_table *table, const char **paths);
// The entry of the commit's patch id, added when new; null when the id
// cannot be computed.
patchid_entry *patchid_add(commit_rec *commit, patchid_table *table);
// The entry of the commit's patch id, or null when the table does not hold
// it (or it cannot be computed).
patchid_entry *patchid_find(commit_rec *commit, patchid_table *table);
void patchid_table_release(patchid_table *table);
