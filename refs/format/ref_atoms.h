// The fields that a reference-listing format can ask for.
//
// A format names fields as '%(' atom ')'. An atom is one of the known field
// names, optionally behind a '*' (the same field of the object a tag points
// at) and optionally followed by ':' and a word: "short" for the name-like
// fields and the object name, a date display mode for the date fields.
// Every atom text met in a format or a sort key is registered once in a
// program-wide table of used atoms, whose index the values and the sort
// keys refer to. Single-threaded program-wide state. Requires
// base/report/report.h and base/time/date.h (to check date modes).
#pragma once

#include <cstddef>

// The field an atom names.
enum reflist_field : int {
    reflist_field_refname,
    reflist_field_symref,
    reflist_field_upstream,
    reflist_field_flag,
    reflist_field_objecttype,
    reflist_field_objectsize,
    reflist_field_objectname,
    reflist_field_tree,
    reflist_field_parent,
    reflist_field_numparent,
    reflist_field_tag,
    reflist_field_type,
    reflist_field_object,
    reflist_field_author,
    reflist_field_authorname,
    reflist_field_authoremail,
    reflist_field_authordate,
    reflist_field_committer,
    reflist_field_committername,
    reflist_field_committeremail,
    reflist_field_committerdate,
    reflist_field_tagger,
    reflist_field_taggername,
    reflist_field_taggeremail,
    reflist_field_taggerdate,
    reflist_field_creator,
    reflist_field_creatordate,
    reflist_field_subject,
    reflist_field_body,
    reflist_field_contents,
    reflist_field_count
};

// One registered atom.
struct reflist_atom {
    const char *text;       // as written, '*' and suffix included (owned by the table)
    reflist_field field;
    int deref;              // 1 when it asks for the tagged object's field
    const char *suffix;     // the word after ':', or null
    int numeric;            // 1 when it sorts by its number
};

// The name of a field ("refname", "objectsize", ...).
const char *reflist_field_name(reflist_field field);

// Registers the atom text between start and end (a repeated text gives
// the index it had). Fatal for an empty atom, an unknown field name or a
// suffix the field does not take.
int reflist_parse_atom(const char *start, const char *end);
// The registered atoms; the index is what reflist_parse_atom returned.
size_t reflist_atom_count();
const reflist_atom *reflist_atom_at(size_t index);
// 1 when some atom asks for a tagged object's field, or for the symbolic
// target.
int reflist_atoms_need_deref();
int reflist_atoms_need_symref();
// 1 when some atom asks for a field of the object (not only the name, the
// symbolic target, the upstream or the flags).
int reflist_atoms_need_object();
// Forgets every registered atom.
void reflist_atoms_reset();
