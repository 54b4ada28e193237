// Reference decorations: the names of the references that point at each
// object, shown after commit ids and by the decoration placeholder.
//
// The map is filled once per process, on first use, from every reference
// and the head; an annotated tag also decorates the objects it leads to,
// as a tag. Each name has a kind by its namespace (local branch, remote-
// tracking branch, tag, stash, head, other) with a colour of its own,
// configurable under color.decorate.<slot>. Requires the reference store
// (refs/store/ref_store.h), the object table and tags, and colours
// (base/output/color.h).
#pragma once

#include <cstdio>

#include "base/text/text_buf.h"
#include "objects/records/object_table.h"

struct walk_state;

// Kinds of decoration.
constexpr int decor_kind_other = 0;
constexpr int decor_kind_branch = 1;
constexpr int decor_kind_remote = 2;
constexpr int decor_kind_tag = 3;
constexpr int decor_kind_stash = 4;
constexpr int decor_kind_head = 5;

struct ref_decoration {
    ref_decoration *next;
    int kind;
    char *name;
};

// Names as stored: full reference names, or with decor_style_short the
// names without their namespace.
constexpr int decor_style_full = 0;
constexpr int decor_style_short = 1;

// Fills the map unless it was filled already (in whichever style came
// first).
void decor_load(int style);
// Puts a decoration (taking name) at the head of the object's chain.
void decor_add_front(const repo_object *object, int kind, char *name);
// The first decoration of the object, or null.
const ref_decoration *decor_lookup(const repo_object *object);
// The kind of a full reference name.
int decor_kind_of(const char *full_name);

// Prints, on stream, the commit's source name (with show_source) and, with
// the walk's decorate flag, its decorations as " (a, tag: b)"; colour adds
// each kind's colour around the names, then commit_colour.
void decor_show(FILE *stream, const walk_state *walk, const commit_rec *commit, bool colour,
                const char *commit_colour);
// Appends the decorations of the object in the same form without colour;
// nothing when it has none.
void decor_append(text_buf *buffer, const repo_object *object);

// Configuration callback: color.decorate.<slot> keys set the colours; other
// keys go on to color_config_default.
int decor_colour_config(const char *key, const char *value, void *data);
