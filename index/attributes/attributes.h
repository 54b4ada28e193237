// Path attributes: named properties that attribute files give to paths.
//
// An attribute file holds one rule per line: a shell pattern followed by
// states ("name" set, "-name" unset, "!name" unspecified, "name=value" a
// text value), or a macro definition ("[attr]name" and the states the
// macro stands for). A path's attribute is set, unset, a text value, or
// unspecified (null). This module interns attribute names for the whole
// process, parses attribute files, keeps a stack of the files that apply
// to the directory of the last path asked about, and answers queries for a
// few attributes of one path at a time. Rules come, from the highest
// precedence down, from the repository's information file, the
// per-directory files from the deepest directory up, the top-level file,
// and the built-in macro lines; within a file, later lines win.
//
// Attribute files in the work tree are read relative to the current
// directory, which is the top of the work tree once a command has entered
// it, and only when they are regular files reached without symbolic links;
// they may also come from the blobs of a staging index. Everything here
// is single-threaded program-wide state. Requires base/report/memory.h,
// base/report/report.h, base/repo/setup.h (the work tree), the repository's locations,
// base/locations/path_buffers.h, the staging index (index/file/staging_index.h), the
// working-tree operations (index/worktree/worktree_ops.h), the object store
// (objects/store/object_store.h) and the platform's fnmatch.
#pragma once

#include <cstddef>
#include <cstdint>

struct staging_index;

// ---------------------------------------------------------------------------
// The fixed names of attribute files and rules.

// The per-directory attribute file, in each directory of the work tree.
extern const char attr_file_name[];      // ".vokattributes"
// The repository's own attribute file, inside the repository directory.
extern const char attr_info_file_name[]; // "info/attributes"
// The text a macro definition begins with.
extern const char attr_macro_prefix[];   // "[attr]"
// The source name shown in warnings about the built-in lines.
extern const char attr_builtin_source[];

// ---------------------------------------------------------------------------
// Names and values.

// An interned attribute name; it lives until the process ends. Numbers
// count up from 0 in order of first use.
struct attr_name {
    attr_name *next; // next in its hash bucket
    uint32_t hash;
    int number;
    char name[];
};

// The value of a set attribute and of an unset one: compared by address.
// A null value is unspecified; any other value is the attribute's text.
extern const char attr_value_set[];
extern const char attr_value_unset[];

// The interned name for name (length bytes, or the whole text), or null
// when it is not a valid attribute name: names consist of '-', '.', '_',
// digits and letters, and do not start with '-'.
attr_name *attr_intern_len(const char *name, size_t length);
attr_name *attr_intern(const char *name);

// One attribute asked about: the caller fills attr, the lookup the value.
struct attr_check {
    attr_name *attr;
    const char *value;
};

// ---------------------------------------------------------------------------
// Parsed rules.

// One state of a rule: the attribute and the value it gets.
struct attr_state {
    attr_name *attr;
    const char *value; // attr_value_set, attr_value_unset, null, or an owned copy
};

// One parsed line: a pattern with states, or a macro definition.
struct attr_match {
    char *pattern;      // the pattern's copy; null for a macro definition
    attr_name *macro;   // the macro defined; null for a pattern
    int is_macro;
    unsigned state_count;
    attr_state *states; // in the order of the line
};

// The rules of one attribute source.
struct attr_stack_elem {
    attr_stack_elem *next; // the element of lower precedence
    // The directory the rules apply to, without a trailing '/': "" for the
    // top level, null for the built-in lines and the information file.
    char *origin;
    size_t count;
    size_t capacity;
    attr_match **matches; // in line order
};

// Where attribute files come from.
constexpr int attr_source_worktree_first = 0; // the work tree, then the index
constexpr int attr_source_index_first = 1;    // the index, then the work tree
constexpr int attr_source_index_only = 2;

// ---------------------------------------------------------------------------
// Queries.

// Fills the value of each of the count checks for path (relative to the
// top of the work tree). 0.
int attr_lookup_path(const char *path, int count, attr_check *checks);

// Sets where attribute files come from and which staging index is read
// (null: default_staging_index). Without a work tree only
// attr_source_index_only is accepted; anything else is fatal. A change
// drops the whole stack, which the next lookup builds again.
void attr_set_source_order(int direction, staging_index *index);

// ---------------------------------------------------------------------------
// Building blocks of the stack.

// Parses one line of the source named source (for warnings) and appends
// its rule to elem. Blank lines and comments add nothing; a malformed line
// is ignored after a warning naming the source and line number, as is a
// macro definition when macros are not allowed.
void attr_parse_line(attr_stack_elem *elem, const char *line, const char *source,
                     int line_number, int macros_allowed);
// The rules of an attribute file on disk, or null when it cannot be read.
attr_stack_elem *attr_read_from_file(const char *path, int macros_allowed);
// The rules of an attribute file of the work tree, or null when it cannot
// be read or is not a regular file reached without symbolic links
// (wt_open_tree_file): a link, a pipe or a device counts as missing.
attr_stack_elem *attr_read_from_worktree_file(const char *path, int macros_allowed);
// The rules of the blob that the staging index holds for path (its stage-0
// entry, or for an unmerged path its stage-2 entry), or null when there is
// no such entry or it is not a blob.
attr_stack_elem *attr_read_from_index(const char *path, int macros_allowed);
// The first of the two sources, in the order set by attr_set_source_order,
// that has the file; an empty element when neither has it.
attr_stack_elem *attr_read_by_direction(const char *path, int macros_allowed);
// Builds the stack when it is empty: the built-in lines, the top-level
// file, and the information file on top.
void attr_stack_bootstrap();
// Gives the states of the rule, from the last to the first, to the
// attributes of the current lookup that are still undecided, counting
// *remaining down; a set attribute that is also a macro gives the macro's
// states in turn.
void attr_fill_from_states(const attr_match *match, int *remaining);
// Frees an element and all its rules.
void attr_stack_elem_free(attr_stack_elem *elem);
