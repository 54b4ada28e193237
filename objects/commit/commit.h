// Commits: reading commit objects into records, writing new ones, date-
// ordered commit lists, the topological sort, grafts and shallow markers
// that replace a commit's parents, and merge bases.
//
// A commit object is a tree line, zero or more parent lines, an author and
// a committer line (identity lines), an optional encoding line, an empty
// line and the message. Parsing fills the commit_rec of the object table
// with its tree, parents (after grafts) and committer date; the parser
// never reads beyond the size it is given. Grafts come from the graft file
// and the shallow file, loaded on the first lookup, and live in one array
// sorted by id. Merge-base computations paint commits with marks 16-19 of
// the marks field. Program-wide, single-threaded state. Requires the
// object table (objects/records/object_table.h), the object store, base/ident/ident.h,
// base/utf8.h, base/text/text_buf.h, base/locations/repo_locations.h and objects/commit/shallow.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text/text_buf.h"
#include "objects/records/object_table.h"

// When set (the default), commit_load keeps the object text in the record.
extern int keep_commit_texts;
// When set (the default), a grafted commit gets only the graft's parents;
// when cleared, the graft's parents follow those of its text.
extern int graft_parents_override;

// The keywords of commit object lines, each with its trailing space.
extern const char commit_tree_keyword[];      // "tree "
extern const char commit_parent_keyword[];    // "parent "
extern const char commit_author_keyword[];    // "author "
extern const char commit_committer_keyword[]; // "committer "
extern const char commit_encoding_keyword[];  // "encoding "

// Marks of the merge-base computation, in marks-field units.
constexpr unsigned merge_mark_side_one = 1u << 16;
constexpr unsigned merge_mark_side_two = 1u << 17;
constexpr unsigned merge_mark_stale = 1u << 18;
constexpr unsigned merge_mark_result = 1u << 19;
constexpr unsigned merge_marks_all = 0xf0000;

// ---------------------------------------------------------------------------
// Records and parsing.

// The object when it is a commit, else null with an error naming the id and
// the object's type (unless quiet). Null gives null.
commit_rec *commit_check_type(repo_object *object, const content_id &id, int quiet);
// Parses size bytes of commit text into the record: 0, or -1 after an
// error naming the commit. A record is parsed once only.
int commit_parse_text(commit_rec *commit, const void *text, unsigned long size);
// Reads and parses the commit unless it is parsed already: 0 / -1.
int commit_load(commit_rec *commit);
// The commit named by id, tags peeled; null when there is none (messages
// only when quiet is 0).
commit_rec *commit_from_id_peeled(const content_id &id, int quiet);
commit_rec *commit_from_id_or_error(const content_id &id);
// The first line of the message body of a NUL-terminated commit text: its
// length, with *start at it; 0 when there is no blank line or the first body
// line is empty (*start then points at the end or at the empty line).
int commit_first_body_line(const char *text, const char **start);
// The date of the identity line that starts at line, in a text that ends at
// end: the decimal number after the line's first '>' (white space skipped),
// the largest 32-bit value when it does not fit; 0 when the line has no
// '>', or when no byte follows the '\n' that ends it.
uint32_t commit_ident_date(const char *line, const char *end);

// ---------------------------------------------------------------------------
// Commit lists.

// A new node holding commit, inserted at *link.
commit_chain *commit_chain_push(commit_rec *commit, commit_chain **link);
// A new node before the first commit that is older; equal dates keep their
// arrival order, so the list stays newest first.
commit_chain *commit_chain_insert_dated(commit_rec *commit, commit_chain **list);
// Stable sort, newest first.
void commit_chain_sort_dated(commit_chain **list);
// The first commit (its node freed), or null for an empty list.
commit_rec *commit_chain_take_first(commit_chain **list);
void commit_chain_release(commit_chain *list);
unsigned commit_chain_length(const commit_chain *list);
// Takes the newest commit; each parent that loads and carries none of the
// marks gets them and joins the list by date.
commit_rec *commit_chain_expand_newest(commit_chain **list, unsigned marks);
// Clears marks on the commit and its ancestors, stopping at commits that
// carry none of them.
void commit_unmark_ancestry(commit_rec *commit, unsigned marks);
// Reorders the list so that every commit comes before its parents; ties are
// broken newest first, or depth first when stack is set.
void commit_chain_topo_order(commit_chain **list, int stack);

// ---------------------------------------------------------------------------
// Grafts and shallow markers.

struct graft_entry {
    content_id id;
    int32_t parent_count;    // negative: shallow, the commit has no parents
    content_id parents[1];   // parent_count of them (room for at least one)
};

// A new entry with room for count parents (count < 0: a shallow marker).
graft_entry *commit_graft_new(const content_id &id, int count);
// The entry's index, or -(insert position) - 1.
int commit_graft_find_pos(const content_id &id);
// 0 when inserted, 1 when the id was present: with keep set the new entry is
// freed, else the old one is freed and replaced.
int commit_graft_insert(graft_entry *graft, int keep);
// Takes the entry out of the array (without freeing it): 0, or -1 when
// absent.
int commit_graft_remove(const content_id &id);
// The graft of id, or null. The first call loads the graft file and then
// the shallow file.
graft_entry *commit_graft_lookup(const content_id &id);
// The entry of one graft-file line of length bytes (trailing white space is
// cut in place): null for an empty or comment line, or after an error naming
// a bad line.
graft_entry *commit_graft_parse_line(char *line, size_t length);
// Reads a graft file into the array: 0, or -1 when it cannot be opened.
int commit_graft_read_file(const char *path);
// Hands every shallow marker's id to visit, in id order; the number of
// markers.
int commit_each_shallow_id(void (*visit)(const content_id &id, void *data), void *data);
// Appends every shallow marker's id as 40 hex digits and '\n'; the number
// of markers.
int commit_emit_shallow_ids(text_buf *buffer);

// ---------------------------------------------------------------------------
// Merge bases. Every result is a new list, newest first.

commit_chain *commit_paint_common(commit_rec *commit, int count, commit_rec **others);
commit_chain *commit_common_ancestors_many(commit_rec *commit, int count, commit_rec **others,
                                           int cleanup);
commit_chain *commit_common_ancestors_two(commit_rec *commit, commit_rec *other, int cleanup);
commit_chain *commit_common_ancestors_all(commit_chain *list);
// The heads that are not ancestors of other heads, in list order.
commit_chain *commit_drop_reachable_heads(commit_chain *list);
// 1 when commit is an ancestor of (or is) the one reference; a count other
// than 1 is fatal.
int commit_is_ancestor_of(commit_rec *commit, commit_rec **references, int count);
// 1 when the list is empty or holds an ancestor of commit, else 0.
int commit_descends_from_any(commit_rec *commit, commit_chain *list);

// ---------------------------------------------------------------------------
// Creation.

// Writes a commit of the tree (which must exist as a tree) with the parents
// (the chain is consumed) and the NUL-terminated message; author null takes
// the author identity from the environment. 0 with *out set, or the store's
// error result.
int commit_create_object(const char *message, const content_id &tree, commit_chain *parents,
                         content_id *out, const char *author);
