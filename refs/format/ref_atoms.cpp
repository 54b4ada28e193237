// The table of known fields and the registry of the atoms a run uses.
#include "refs/format/ref_atoms.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/report/report.h"
#include "base/time/date.h"

namespace {

// Turns atom texts into small indexes and remembers what the registered atoms need.
// reflist_parse_atom looks for the text among those already registered, and otherwise checks its
// parts against the field table, stores it and rebuilds the views that reflist_atom_at hands out.
// The need flags only ever rise as atoms are added, until reflist_atoms_reset clears them together
// with both lists. Indexes follow the order of registration and hold until that reset.
struct field_row {
    const char *name;
    int numeric;
};

// In the order of reflist_field.
const field_row field_table[reflist_field_count] = {
    {"refname", 0},     {"symref", 0},         {"upstream", 0},       {"flag", 0},
    {"objecttype", 0},  {"objectsize", 1},     {"objectname", 0},     {"tree", 0},
    {"parent", 0},      {"numparent", 1},      {"tag", 0},            {"type", 0},
    {"object", 0},      {"author", 0},         {"authorname", 0},     {"authoremail", 0},
    {"authordate", 1},  {"committer", 0},      {"committername", 0},  {"committeremail", 0},
    {"committerdate", 1}, {"tagger", 0},       {"taggername", 0},     {"taggeremail", 0},
    {"taggerdate", 1},  {"creator", 0},        {"creatordate", 1},    {"subject", 0},
    {"body", 0},        {"contents", 0},
};

const char short_word[] = "short";

// The suffix is an offset, not a pointer, because the string may move when the vector grows.
struct registered_atom {
    std::string text;
    reflist_field field;
    int deref;
    size_t suffix_at; // offset of the suffix in text, or npos
};

std::vector<registered_atom> used_atoms;
// Parallel to used_atoms, index for index. The text and suffix pointers lead into the strings
// stored there.
std::vector<reflist_atom> atom_views;
int need_deref;
int need_symref;
int need_object;

bool is_date_field(reflist_field field)
{
    return field == reflist_field_authordate || field == reflist_field_committerdate ||
           field == reflist_field_taggerdate || field == reflist_field_creatordate;
}

bool takes_short(reflist_field field)
{
    return field == reflist_field_refname || field == reflist_field_symref ||
           field == reflist_field_upstream || field == reflist_field_objectname;
}

// Adding an atom can move the stored strings and leave old pointers dangling, so the views are
// built anew for the whole list and not just extended.
void rebuild_views()
{
    atom_views.clear();
    for (const registered_atom &atom : used_atoms) {
        reflist_atom view;
        view.text = atom.text.c_str();
        view.field = atom.field;
        view.deref = atom.deref;
        view.suffix = atom.suffix_at == std::string::npos ? nullptr
                                                          : atom.text.c_str() + atom.suffix_at;
        view.numeric = field_table[atom.field].numeric;
        atom_views.push_back(view);
    }
}

} // namespace

const char *reflist_field_name(reflist_field field)
{
    return field_table[field].name;
}

// Compares whole texts, so refname and refname:short are two atoms with two indexes. Registering a
// new text invalidates the pointers that reflist_atom_at returned before, while the indexes stay
// good.
int reflist_parse_atom(const char *start, const char *end)
{
    std::string text(start, size_t(end - start));
    for (size_t i = 0; i < used_atoms.size(); i++)
        if (used_atoms[i].text == text)
            return int(i);

    const char *at = start;
    int deref = 0;
    if (at < end && *at == '*') {
        deref = 1;
        at++;
    }
    // Catches both an empty atom and a lone *.
    if (at == end)
        fatal_exit("malformed field name: %.*s", int(end - start), start);
    const char *colon = static_cast<const char *>(memchr(at, ':', size_t(end - at)));
    const char *name_end = colon ? colon : end;
    int found = -1;
    for (int i = 0; i < reflist_field_count; i++) {
        const char *name = field_table[i].name;
        // The lengths must agree before the bytes are compared, so tag does not match tagger, nor
        // the other way round.
        if (strlen(name) == size_t(name_end - at) && !memcmp(name, at, size_t(name_end - at))) {
            found = i;
            break;
        }
    }
    if (found < 0)
        fatal_exit("unknown field name: %.*s", int(end - start), start);
    reflist_field field = static_cast<reflist_field>(found);
    if (colon) {
        // An empty word after the colon is checked like any other: refname: is fatal because it is
        // not short.
        std::string word(colon + 1, size_t(end - colon - 1));
        if (takes_short(field)) {
            if (word != short_word)
                fatal_exit("unknown %s format %s", field_table[field].name, word.c_str());
        } else if (is_date_field(field)) {
            date_parse_mode_name(word.c_str()); // fatal for an unknown mode
        } else {
            fatal_exit("the field %s takes no format: %.*s", field_table[field].name,
                       int(end - start), start);
        }
    }

    registered_atom atom;
    atom.text = text;
    atom.field = field;
    atom.deref = deref;
    // Counted from the start of the text, * included: refname:short gives 8 and *refname:short
    // gives 9.
    atom.suffix_at = colon ? size_t(colon + 1 - start) : std::string::npos;
    used_atoms.push_back(atom);
    rebuild_views();
    if (deref)
        need_deref = 1;
    if (field == reflist_field_symref)
        need_symref = 1;
    // These four fields do not call for the object's data; any other field, objectname included,
    // sets the flag.
    if (field != reflist_field_refname && field != reflist_field_symref &&
        field != reflist_field_upstream && field != reflist_field_flag)
        need_object = 1;
    return int(used_atoms.size() - 1);
}

size_t reflist_atom_count()
{
    return used_atoms.size();
}

// The index is not checked and must come from reflist_parse_atom. The pointer holds until the next
// new atom or reset.
const reflist_atom *reflist_atom_at(size_t index)
{
    return &atom_views[index];
}

int reflist_atoms_need_deref()
{
    return need_deref;
}

int reflist_atoms_need_symref()
{
    return need_symref;
}

int reflist_atoms_need_object()
{
    return need_object;
}

// Indexes kept in sort keys or elsewhere mean nothing after this, and the formats must be
// registered again.
void reflist_atoms_reset()
{
    used_atoms.clear();
    atom_views.clear();
    need_deref = 0;
    need_symref = 0;
    need_object = 0;
}
