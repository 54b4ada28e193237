// The name hash of a staging index: entries by path, letter case folded.
//
// Buckets chain entries through staged_entry::hash_next. The hash is built
// from the entry array on the first lookup and then kept up to date by
// idx_name_hash_add; an entry carries idx_flag_hashed exactly while it is
// linked into the current table. Entries marked idx_flag_unhashed stay
// linked but are never returned. The hash folds ASCII letter case, so that
// a lookup that ignores case finds its candidates in the same chain.
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "index/file/staging_index.h"

namespace {

constexpr uint32_t min_bucket_count = 64;

unsigned char fold(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c | 0x20) : c;
}

uint32_t hash_path(const char *path, size_t length)
{
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; i++) {
        hash ^= fold(static_cast<unsigned char>(path[i]));
        hash *= 16777619u;
    }
    return hash;
}

void link_entry(idx_name_hash *table, staged_entry *entry)
{
    uint32_t bucket = hash_path(entry->path, idx_entry_path_length(entry)) &
                      (table->bucket_count - 1);
    entry->hash_next = table->buckets[bucket];
    table->buckets[bucket] = entry;
    entry->flags |= idx_flag_hashed;
    table->entry_count++;
}

void unlink_all(idx_name_hash *table)
{
    for (uint32_t i = 0; i < table->bucket_count; i++) {
        for (staged_entry *entry = table->buckets[i]; entry;) {
            staged_entry *next = entry->hash_next;
            entry->flags &= ~idx_flag_hashed;
            entry->hash_next = nullptr;
            entry = next;
        }
    }
    free(table->buckets);
    *table = idx_name_hash{};
}

// Makes a table of at least twice the index's entries from the array.
void build(staging_index *index)
{
    unlink_all(&index->name_hash);
    uint32_t buckets = min_bucket_count;
    while (buckets < UINT32_MAX / 4 && buckets / 2 < index->count)
        buckets *= 2;
    index->name_hash.buckets =
        static_cast<staged_entry **>(mem_alloc_zeroed(buckets, sizeof(staged_entry *)));
    index->name_hash.bucket_count = buckets;
    for (uint32_t i = 0; i < index->count; i++) {
        staged_entry *entry = index->entries[i];
        if (!(entry->flags & idx_flag_unhashed))
            link_entry(&index->name_hash, entry);
    }
    index->state |= idx_state_name_hash;
}

bool same_name(const char *a, const char *b, size_t length, int fold_case)
{
    if (!fold_case)
        return !memcmp(a, b, length);
    for (size_t i = 0; i < length; i++)
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

void idx_name_hash_add(staging_index *index, staged_entry *entry)
{
    if (!(index->state & idx_state_name_hash))
        return; // built from the array on the first lookup
    if (entry->flags & idx_flag_hashed) {
        entry->flags &= ~idx_flag_unhashed; // still linked: findable again
        return;
    }
    entry->flags &= ~idx_flag_unhashed;
    if (index->name_hash.entry_count >= index->name_hash.bucket_count &&
        index->name_hash.bucket_count < UINT32_MAX / 4) {
        build(index); // links every entry of the array, this one included
        if (entry->flags & idx_flag_hashed)
            return;
    }
    link_entry(&index->name_hash, entry);
}

staged_entry *idx_name_hash_find(staging_index *index, const char *path, size_t length,
                                 int fold_case)
{
    if (!(index->state & idx_state_name_hash))
        build(index);
    uint32_t bucket = hash_path(path, length) & (index->name_hash.bucket_count - 1);
    for (staged_entry *entry = index->name_hash.buckets[bucket]; entry; entry = entry->hash_next) {
        if (entry->flags & idx_flag_unhashed)
            continue;
        if (idx_entry_path_length(entry) == length && same_name(entry->path, path, length, fold_case))
            return entry;
    }
    return nullptr;
}

staged_entry *idx_name_hash_find_stage(staging_index *index, const char *path, size_t length,
                                       int stage)
{
    if (!(index->state & idx_state_name_hash))
        build(index);
    uint32_t bucket = hash_path(path, length) & (index->name_hash.bucket_count - 1);
    for (staged_entry *entry = index->name_hash.buckets[bucket]; entry; entry = entry->hash_next) {
        if ((entry->flags & idx_flag_unhashed) || idx_entry_stage(entry) != stage)
            continue;
        if (idx_entry_path_length(entry) == length && !memcmp(entry->path, path, length))
            return entry;
    }
    return nullptr;
}

void idx_name_hash_free(staging_index *index)
{
    unlink_all(&index->name_hash);
    index->state &= ~idx_state_name_hash;
}
