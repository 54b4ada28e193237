// The object table: one in-memory record per object met during a run.
//
// Every commit, tree, blob and tag that the program mentions is represented
// by exactly one record, found by its id in one process-wide open-addressed
// table. Records are created on first mention (often before the object is
// read, with type 0), take their kind in place once it is known, are parsed
// at most once and live until the process ends: nothing here is ever freed.
// The flags word carries the parsed bit, the used bit, the type and the
// marks with which walks paint the graph (marks-field bit 0 is flags-word
// bit 5). Also here: the small containers that hold records
// (object_vector, object_list, object_map). Single-threaded program-wide
// state. Requires base/report/memory.h, base/report/report.h, base/text/hex.h, the object
// store (objects/store/object_store.h) and the commit and tag parsers
// (objects/commit/commit.h, objects/records/tag.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text/hex.h"

// The header that starts every record.
struct repo_object {
    unsigned parsed : 1;
    unsigned used : 1;
    unsigned type : 3;    // 0 unknown, 1 commit, 2 tree, 3 blob, 4 tag
    unsigned marks : 27;
    content_id id;
};

struct commit_rec;
struct tree_rec;

// A list of commits; lists own their nodes, never the commits.
struct commit_chain {
    commit_rec *item;
    commit_chain *next;
};

struct blob_rec {
    repo_object object;
};

struct tree_rec {
    repo_object object;
    void *buffer;          // the raw tree object, owned once attached
    uint32_t size;
};

struct commit_rec {
    repo_object object;
    void *extra;           // free for the commit's user
    int32_t in_degree;     // used by the topological sort
    uint32_t date;         // committer date, seconds since 1970
    commit_chain *parents; // in text order
    tree_rec *tree;
    char *text;            // the whole object text when kept, else null
};

struct tag_rec {
    repo_object object;
    repo_object *tagged;   // typed by the tag's type line; null when unknown
    char *name;            // own copy
    uint32_t date;         // tagger date, 0 when absent
};

// The walk marks (marks-field bits) that the object-level traversals share
// with the commit walk, which keeps the rest of its marks beside these.
constexpr unsigned obj_mark_seen = 1u << 0;
constexpr unsigned obj_mark_excluded = 1u << 1;
constexpr unsigned obj_mark_shown = 1u << 3;

// The mode of an object_vector entry that has none.
constexpr unsigned obj_no_mode = 0x3000;

struct object_vector_entry {
    repo_object *item;
    const char *name;      // not owned
    unsigned mode;
};

struct object_vector {
    uint32_t count;
    uint32_t capacity;
    object_vector_entry *entries;
};

struct object_list {
    repo_object *item;
    object_list *next;
};

struct object_map_entry {
    const repo_object *item; // null: empty slot
    void *value;
};

struct object_map {
    void *owner_word;      // the owner's; never touched here
    unsigned size;
    unsigned count;
    object_map_entry *entries;
};

// The table.
repo_object *obj_table_find(const content_id &id);
repo_object *obj_table_insert(const content_id &id, int type, void *record);
repo_object *obj_find_or_make_untyped(const content_id &id);
unsigned obj_table_size();
repo_object *obj_table_slot(unsigned index);

// Zeroed records of each kind; the first is of the largest kind so that it
// can become any of them in place.
void *obj_alloc_any();
commit_rec *obj_alloc_commit();
tree_rec *obj_alloc_tree();
blob_rec *obj_alloc_blob();
tag_rec *obj_alloc_tag();

// Find-or-make of one kind: null (with an error naming the id and its
// current type) when the record exists as another kind.
blob_rec *blob_find_or_make(const content_id &id);
tree_rec *tree_find_or_make(const content_id &id);
commit_rec *commit_find_or_make(const content_id &id);
tag_rec *tag_find_or_make(const content_id &id);
int blob_mark_parsed(blob_rec *blob);

// The type names of types 1-4, else null; the type of a name (fatal when
// it names none).
const char *obj_type_name(int type);
int obj_type_from_name(const char *name);

// Parses an object handed over as data of that type and size; *data_kept
// tells whether a record took the buffer (a tree's content, or a commit's
// text, which must then have a NUL after its size bytes, as the store's
// buffers do). Null when it cannot be built.
repo_object *obj_build_from_data(const content_id &id, int type, unsigned long size, void *data,
                                 int *data_kept);
// Reads, verifies and parses the object: its record, or null.
repo_object *obj_load_by_id(const content_id &id);
// The record when it is parsed already (it was read and checked then),
// else obj_load_by_id.
repo_object *obj_parsed_or_load(const content_id &id);
// 1 when the object is here: its record is parsed (so it was read and
// checked in this process), or the store holds it; else 0.
int obj_present(const content_id &id);

// Containers.
object_vector_entry *obj_vector_append_entry(repo_object *item, const char *name,
                                             object_vector *vector, unsigned mode);
object_vector_entry *obj_vector_append(repo_object *item, const char *name,
                                       object_vector *vector);
void obj_vector_drop_name_duplicates(object_vector *vector);
object_list *obj_list_push(repo_object *item, object_list **list);
int obj_list_contains(const object_list *list, const repo_object *item);
void *obj_map_get(const object_map *map, const repo_object *item);
void *obj_map_put(object_map *map, const repo_object *item, void *value);
