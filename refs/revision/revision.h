// Revision expressions: turning the names users type into object ids.
//
// An expression is a full or abbreviated hex id, a reference name in full
// or short form, any of those followed by parent ('^N'), ancestor ('~N') or
// peel ('^{type}', '^{}') suffixes, a reference-log selector ('@{N}',
// '@{date}'), a branch shorthand (the N-th previous branch '@{-N}', a
// branch's upstream 'name@{upstream}' or 'name@{u}'), a path inside a
// tree-ish ('tree-ish:path'), a path in the staging index (':path',
// ':N:path') or a search of commit messages (':/text'). Also here: the
// shortest unambiguous abbreviation of an id, peeling an object to a wanted
// type, and the merge base of 'a...b'. The branch-switch message layout is
// defined here so that the command that switches branches writes what the
// previous-branch shorthand reads back. Single-threaded program-wide state
// (static result buffers). Requires the object store and object records
// (objects/), the reference store and reference logs (refs/), the
// configuration (branch upstreams) and base/text/text_buf.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text/hex.h"
#include "base/text/text_buf.h"

struct repo_object;

// The full resolver's account of what it found: the tree-ish of a
// tree-ish:path expression (else zeros), the path (at most 258 characters)
// and the entry's mode (revname_no_mode unless a tree lookup succeeded).
constexpr size_t revname_path_size = 259;
constexpr uint32_t revname_no_mode = 0x3000;

struct revname_context {
    content_id tree;
    char path[revname_path_size];
    uint32_t mode;
};

// The message a branch switch writes into the head's log: the opening, the
// branch that was left, the separator and the branch that was entered.
extern const char revname_switch_opening[];   // "checkout: moving from "
extern const char revname_switch_separator[]; // " to "
// The same message as a new text owned by the caller.
char *revname_switch_message(const char *from_branch, const char *to_branch);

// The upstream suffixes (long and short) and the separator of the
// symmetric-difference form.
extern const char revname_upstream_long[];  // "@{upstream}"
extern const char revname_upstream_short[]; // "@{u}"
extern const char revname_symmetric_separator[]; // "..."

// Results of revname_find_abbrev.
constexpr int revname_abbrev_found = 0;
constexpr int revname_abbrev_none = -1;
constexpr int revname_abbrev_ambiguous = -2;

// The lookup of the index forms ':path' and ':N:path': 0 with *id set when
// the staging index holds path at stage; otherwise -1, with *other_stage
// set to a stage at which it holds the path (-1 when at none). The index
// layer installs it; until then the index forms name nothing.
using revname_index_lookup_fn = int (*)(const char *path, int stage, content_id *id,
                                        int *other_stage);
void revname_set_index_lookup(revname_index_lookup_fn lookup);

// The expression's id, quietly, with no prefix: 0 / -1.
int revname_to_id(const char *expression, content_id *id);
// The full resolver. quiet 1: failures return -1; quiet 0: a failure of a
// path form is explained and ends the program. prefix (or null) is the
// working-tree directory of the command, for path hints. 0 / -1.
int revname_resolve_with_context(const char *expression, content_id *id,
                                 revname_context *context, int quiet, const char *prefix);
// The full resolver with a local context; *mode receives its mode.
int revname_resolve_with_mode(const char *expression, content_id *id, uint32_t *mode,
                              int quiet, const char *prefix);
// The forms without paths and searches, on the first length bytes of
// text: 0 / -1.
int revname_resolve_basic(const char *text, size_t length, content_id *id);
// 'a...b' resolves to the single merge base of a and b (an empty side
// means "HEAD"); any other expression as revname_to_id. 0 / -1.
int revname_resolve_symmetric_base(const char *expression, content_id *id);

// Peels object (or, when null, the object that the first length bytes of
// name resolve to; length 0 means the whole text) through tags and from a
// commit to its tree until it has the wanted type (1 commit, 2 tree, 3 blob,
// 4 tag). The object, or null (with an error naming the expression when the
// object cannot be peeled to that type and a name was given).
repo_object *revname_peel_to_type(const char *name, size_t length, repo_object *object,
                                  int wanted_type);

// Looks the first length hex digits of text up among the loose objects of
// every object directory and the packs. One of the revname_abbrev_ results;
// without quiet an ambiguous prefix is reported and gives -1.
int revname_find_abbrev(const char *text, size_t length, content_id *id, int quiet);
// The shortest abbreviation of id, at least wanted digits long, that names
// it alone (wanted 0 or 40: all 40 digits). A static 41-byte buffer, valid
// until the next call.
const char *revname_shortest_abbrev(const content_id &id, int wanted);

// Expands a leading '@{-N}' (the N-th previous branch) or 'branch@{u}'
// ('@{upstream}') of text into buffer. The characters of text consumed
// (> 0); 0 when fewer than N branch switches are logged; -1 when text holds
// no shorthand or the branch has no upstream (reported).
int revname_expand_branch_shorthand(const char *text, size_t length, text_buf *buffer);

// The local reference that tracks the first configured merge source of the
// branch (its short name), from branch.NAME.remote, branch.NAME.merge and
// the remote's fetch mappings, as a new text; null when there is none.
char *revname_branch_upstream(const char *branch);

// Expands the short name (first length bytes of text) through the six
// rules. *id receives the first match, *full_name a new text naming it
// (null when nothing matched). The number of rules that matched (only the
// first counts unless ambiguity warnings are on).
int revname_guess_ref(const char *text, size_t length, content_id *id, char **full_name);
// The same, counting only references that have a log; *full_name is the
// name whose log exists.
int revname_guess_refhist(const char *text, size_t length, content_id *id, char **full_name);
