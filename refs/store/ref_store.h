// The reference store: reading references and walking over them.
//
// A reference is a loose file below the repository directory (its path is
// the directory, '/' and the full name) holding 40 hex digits or
// ref_symbolic_prefix and the name of another reference, or a line of the
// packed-references file. This module resolves a name through at most four
// symbolic hops, keeps the repository's loose and packed references in
// sorted caches (dropped by ref_caches_invalidate after every write; the
// packed file is read again, when another process may have replaced it,
// by a lookup that found nothing and at the start of a walk), visits all
// references, a namespace or a shell pattern (a loose reference hides its
// packed twin), tests that a new name does not collide with an existing
// one, peels a reference to the object its tags point at, expands and
// shortens names with the six-rule table, and reads the references of a
// nested repository found at a working-tree path. Only names that
// ref_name_is_storable accepts are ever turned into paths, so reading never
// leaves the repository directory; a loose file that is a symbolic link
// counts as a symbolic reference to the name of the file it leads to, and
// one that leads outside the repository directory is not followed.
// Single-threaded program-wide state. Requires the repository locations
// (base/locations/repo_locations.h), path buffers, file stamps
// (base/files/file_stamp.h), the object store (to skip references whose
// object is missing), the object table and tags (for peeling) and the
// platform layer.
#pragma once

#include <cstdio>

#include "base/text/hex.h"

// Flag bits of a ref_node and of the type flags that resolution reports.
constexpr unsigned ref_flag_symbolic = 1; // a symbolic file was followed
constexpr unsigned ref_flag_packed = 2;   // the value came from the packed file
constexpr unsigned ref_flag_peeled = 4;   // the peeled id is authoritative
constexpr unsigned ref_flag_broken = 8;   // a loose file that does not resolve

// One cached reference, allocated in one block with its name.
struct ref_node {
    ref_node *next;
    unsigned char flags;
    content_id id;
    content_id peeled;   // zero unless the packed file gave one
    char name[1];        // NUL-terminated, stored inline
};

// A reference visitor: (name, id, flags, data) -> 0 to go on; any other
// value stops the walk and becomes its result.
using ref_visit_fn = int (*)(const char *name, const content_id &id, unsigned flags, void *data);

// The packed-references file (relative to the repository directory), the
// text its header line begins with and the trait word that marks every
// reference of the file as peeled-known.
extern const char ref_packed_file_name[];
extern const char ref_packed_header_prefix[];
extern const char ref_packed_peeled_trait[];

// The six formats that turn a short name into candidate full names, in order
// of preference, ending with a null entry. Each takes (length, text).
extern const char *const ref_rule_formats[];

// The node whose visitor is running during a walk, else null.
extern const ref_node *ref_current_node;

// A new node for name (flags and ids zero).
ref_node *ref_node_make(const char *name, size_t length);
// Frees every node of the list.
void ref_list_free(ref_node *list);
// Sorts the list by name (byte order). A duplicate name with the same id is
// a warning and one node is dropped; with different ids it is fatal.
ref_node *ref_list_sort(ref_node *list);

// ---------------------------------------------------------------------------
// Resolution.

// Follows name through at most four symbolic hops. The final name (name
// itself, or a static 256-byte buffer holding the last target, valid until
// the next call), or null with errno set (EISDIR when a directory stands at
// a path; EINVAL for a name that is not storable). In reading mode the
// reference must exist; otherwise a missing one gives the zero id. *flags
// (when given) collects ref_flag_symbolic and ref_flag_packed.
const char *ref_resolve_chain(const char *name, content_id *id, int reading, unsigned *flags);
// ref_resolve_chain in reading mode: 0 / -1.
int ref_read_id(const char *name, content_id *id);
// The id of the first object that is not a tag, reached from the
// reference: 0 / -1.
int ref_peel_to_id(const char *name, content_id *id);

// 1 when name can be created beside the nodes of list (ignoring the node
// named ignore): no existing name is a leading directory of it, and it is
// none of an existing name. Else 0 after an error naming both.
int ref_name_available(const char *name, const char *ignore, const ref_node *list);

// ---------------------------------------------------------------------------
// Caches.

// Drops the repository's loose and packed lists; the next read scans again.
void ref_caches_invalidate();
// The packed and loose lists of the repository (null nested path) or of the
// nested repository whose repository directory, ending in '/', is given
// (rebuilt on every call). A packed-references file that is there but
// cannot be read is reported and gives no list.
ref_node *ref_packed_list(const char *nested);
ref_node *ref_loose_list(const char *nested);
// 1 when the repository's packed list has been read since the caches were
// last dropped, else 0.
int ref_packed_cached();
// Reads the repository's packed-references file again when it may no
// longer be the one its list was read from (another process replaced it,
// or it changed too recently to tell): 1 when it did, else 0 (also when the
// list was never read). For a lookup that found nothing; the nodes of the
// list read before stay valid until ref_caches_invalidate.
int ref_packed_refresh();
// 1 when the repository's packed-references file could not be read when
// its list was last read (reading it first when it was not), else 0:
// writers then refuse to go on rather than take it for empty.
int ref_packed_unreadable();

// The steps behind the two lists: the nodes of a packed-references file
// read from stream, sorted; and the loose files below dir (relative to the
// repository directory, or to the nested one) pushed onto list, sorted.
ref_node *ref_packed_parse(FILE *stream);
ref_node *ref_loose_scan_dir(const char *nested, const char *dir, ref_node *list);
// Reads the loose reference file open on fd into buffer, at most limit
// bytes: up to its end, or only up to the id it begins with, since what
// follows an id is never looked at. The length, or -1 when the first read
// fails.
long ref_read_loose_text(int fd, char *buffer, size_t limit);
// Resolves name inside the nested repository directory (ending in '/'),
// following at most five symbolic hops: 0 / -1.
int ref_resolve_nested_at(const char *directory, const char *name, content_id *id, int depth);

// Extra references, reported by every walk before the stored ones.
ref_node *ref_extra_add(const char *name, const content_id &id, unsigned flags);
void ref_extra_clear();
// The newest extra reference (the list runs to older ones), or null.
const ref_node *ref_extra_first();

// ---------------------------------------------------------------------------
// Walks.

// Bit of ref_visit_core's flags: report broken references and those whose
// object is missing too.
constexpr int ref_visit_include_broken = 1;

// Visits the references whose first compared_length characters equal
// prefix, handing the visitor the name after them.
int ref_visit_core(const char *nested, const char *prefix, size_t compared_length, int flags,
                   ref_visit_fn visitor, void *data);
int ref_visit_all(ref_visit_fn visitor, void *data);
int ref_visit_all_with_broken(ref_visit_fn visitor, void *data);
int ref_visit_prefix(const char *prefix, ref_visit_fn visitor, void *data);
int ref_visit_branches(ref_visit_fn visitor, void *data);
int ref_visit_tags(ref_visit_fn visitor, void *data);
int ref_visit_remote_tracking(ref_visit_fn visitor, void *data);
int ref_visit_replacements(ref_visit_fn visitor, void *data);
int ref_visit_head(ref_visit_fn visitor, void *data);
// Full names that match pattern under shell-pattern rules; the pattern is
// taken below prefix (null: the top namespace unless it starts with it), and
// one without pattern characters matches everything below it.
int ref_visit_glob(ref_visit_fn visitor, const char *pattern, void *data);
int ref_visit_glob_under(ref_visit_fn visitor, const char *pattern, const char *prefix,
                         void *data);

// The same walks on the nested repository of a working-tree path.
int ref_visit_all_nested(const char *path, ref_visit_fn visitor, void *data);
int ref_visit_prefix_nested(const char *path, const char *prefix, ref_visit_fn visitor,
                            void *data);
int ref_visit_branches_nested(const char *path, ref_visit_fn visitor, void *data);
int ref_visit_tags_nested(const char *path, ref_visit_fn visitor, void *data);
int ref_visit_remote_tracking_nested(const char *path, ref_visit_fn visitor, void *data);
int ref_visit_head_nested(const char *path, ref_visit_fn visitor, void *data);
// Resolves name in the nested repository of the working-tree path: 0 / -1.
int ref_resolve_nested(const char *path, const char *name, content_id *id);
// The repository directory, ending in '/', of the nested working tree at
// path (its ".vok", or the directory a repository-link file there names),
// in a static buffer; null for an empty path or one too long.
const char *ref_nested_repo_dir(const char *path);

// For every symbolic reference that ends at exactly full_name, prints
// format with its name on stream. 0.
int ref_report_symrefs_to(FILE *stream, const char *format, const char *full_name);

// ---------------------------------------------------------------------------
// Short names.

// The shortest name that the rules expand back to full_name without another
// rule naming an existing reference first (strict: any other rule), as new
// text; a copy of full_name when none qualifies.
char *ref_abbreviate_name(const char *full_name, int strict);
// full_name past the branch, else the tag, else the remote-tracking prefix.
const char *ref_strip_namespace(const char *full_name);
// 1 when some format of the null-ended list, given the short name, yields
// full_name.
int ref_matches_rules(const char *short_name, const char *full_name,
                      const char *const *formats);
