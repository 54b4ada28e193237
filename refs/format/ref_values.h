// The values of a reference-listing format's atoms for one reference.
//
// A reflist_entry is one selected reference: its name, id, flag bits and
// (when asked for) symbolic target. The values of all registered atoms
// (refs/format/ref_atoms.h) are worked out together on the first question
// about an entry: the name-like ones from the reference, the others from
// the object it names (and, for '*' atoms, from the object a tag names),
// read once. A value that does not apply is the empty text. A missing or
// unparsable object is fatal. Requires the atom registry, the reference
// store, the object store and records, revision abbreviations and upstreams,
// and base/time/date.h.
#pragma once

#include <cstdint>

#include "base/text/hex.h"

struct reflist_value {
    char *text;             // owned; never null once filled
    uint64_t number;        // the value of a numeric atom
};

struct reflist_entry {
    char *name;             // owned
    content_id id;
    unsigned flags;         // ref_flag_symbolic, ref_flag_packed
    char *symref;           // owned target of a symbolic reference, or null
    reflist_value *values;  // one per registered atom; null until filled
    unsigned value_count;
};

// A new entry for a reference (no values yet).
reflist_entry *reflist_entry_new(const char *name, const content_id &id, unsigned flags);
void reflist_entry_free(reflist_entry *entry);
// The value of the registered atom of that index, filling the entry's
// values first when they are not there yet.
const reflist_value *reflist_value_of(reflist_entry *entry, int atom);
