// The program-wide map from objects to the reference names that decorate
// them.
#include "history/decorate/decorations.h"

#include <cstring>
#include <strings.h>

#include "base/config/config.h"
#include "base/output/color.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "history/walk/walk.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "refs/names/ref_names.h"
#include "refs/store/ref_store.h"

namespace {

// Keeps one linked list of reference names per object and prints it in parentheses after a commit.
// decor_load fills the map once from the reference store, following tags to their targets;
// decor_lookup, decor_show and decor_append then read it. New records go to the front of a list,
// so the order of loading decides the order of display. Colours are a separate shared table that
// decor_colour_config changes, so configuration must be read before decor_show prints in colour.
object_map decorations;
bool decorations_loaded;

// The namespaces of the kinds, in the order they are tested.
struct kind_prefix {
    const char *prefix;
    int kind;
};
const kind_prefix kind_prefixes[] = {
    {"refs/heads", decor_kind_branch},  {"refs/remotes", decor_kind_remote},
    {"refs/tags", decor_kind_tag},      {"refs/stash", decor_kind_stash},
    {"HEAD", decor_kind_head},
};

// Colours by kind; entry 0 follows every name.
char kind_colours[6][color_slot_size] = {
    "\033[m", "\033[1;32m", "\033[1;31m", "\033[1;33m", "\033[1;35m", "\033[1;36m",
};
// Indexed by kind like kind_colours. The null entry must not reach strcasecmp, so the search in
// decor_colour_config starts at decor_kind_branch.
const char *const slot_names[] = {nullptr, "branch", "remoteBranch", "tag", "stash", "HEAD"};
const char colour_section[] = "color.decorate.";

const char tag_label[] = "tag: ";
const char opening[] = " (";
const char separator[] = ", ";
const char source_format[] = "\t%s";

// Stores the name pointer without copying, so the text must last as long as the map.
void add_decoration(const repo_object *object, int kind, char *name)
{
    auto *decoration = static_cast<ref_decoration *>(mem_alloc(sizeof(ref_decoration)));
    decoration->kind = kind;
    decoration->name = name;
    decoration->next = static_cast<ref_decoration *>(obj_map_get(&decorations, object));
    obj_map_put(&decorations, object, decoration);
}

int visit_reference(const char *name, const content_id &id, unsigned, void *data)
{
    int style = *static_cast<int *>(data);
    repo_object *object = obj_load_by_id(id);
    if (!object)
        return 0;
    // The kind is still taken from the full name, since the stripped one no longer shows its
    // namespace.
    const char *shown = style == decor_style_short ? ref_strip_namespace(name) : name;
    add_decoration(object, decor_kind_of(name), mem_dup_text(shown));
    // An annotated tag also decorates what it points to. For a tag of a tag of a commit, the same
    // name lands on all three objects; the chain stops where a tag cannot be loaded or has no
    // target.
    while (object && object->type == obj_type_tag) {
        auto *tag = reinterpret_cast<tag_rec *>(object);
        if (!tag->object.parsed && tag_load(tag) < 0)
            break;
        if (!tag->tagged)
            break;
        object = obj_load_by_id(tag->tagged->id);
        if (object)
            add_decoration(object, decor_kind_tag, mem_dup_text(shown));
    }
    return 0;
}

} // namespace

int decor_kind_of(const char *full_name)
{
    for (const kind_prefix &entry : kind_prefixes)
        if (!strncmp(full_name, entry.prefix, strlen(entry.prefix)))
            return entry.kind;
    return decor_kind_other;
}

void decor_load(int style)
{
    if (decorations_loaded)
        return;
    // Later calls return early, so the style of the first call stays in force.
    decorations_loaded = true;
    ref_visit_all(visit_reference, &style);
    // Visited last so that HEAD stands at the front of its object's list.
    ref_visit_head(visit_reference, &style);
}

// Call after decor_load to keep the name in front, since loading prepends as well.
void decor_add_front(const repo_object *object, int kind, char *name)
{
    add_decoration(object, kind, name);
}

const ref_decoration *decor_lookup(const repo_object *object)
{
    return static_cast<const ref_decoration *>(obj_map_get(&decorations, object));
}

void decor_show(FILE *stream, const walk_state *walk, const commit_rec *commit, bool colour,
                const char *commit_colour)
{
    // The source is printed even when decorations are off; extra must then hold a text.
    if (walk->show_source && commit->extra)
        out_fprintf(stream, source_format, static_cast<const char *>(commit->extra));
    if (!walk->decorate)
        return;
    const ref_decoration *decoration = decor_lookup(&commit->object);
    if (!decoration)
        return;
    out_fputs(opening, stream);
    for (; decoration; decoration = decoration->next) {
        if (colour)
            out_fputs(kind_colours[decoration->kind], stream);
        if (decoration->kind == decor_kind_tag)
            out_fputs(tag_label, stream);
        out_fputs(decoration->name, stream);
        if (colour) {
            out_fputs(kind_colours[0], stream);
            // The reset also ends the commit's colour, so it is restored for the separator or
            // closing parenthesis.
            out_fputs(commit_colour ? commit_colour : "", stream);
        }
        if (decoration->next)
            out_fputs(separator, stream);
    }
    out_fputc(')', stream);
}

void decor_append(text_buf *buffer, const repo_object *object)
{
    const ref_decoration *decoration = decor_lookup(object);
    if (!decoration)
        return;
    tbuf_append_text(buffer, opening);
    for (; decoration; decoration = decoration->next) {
        if (decoration->kind == decor_kind_tag)
            tbuf_append_text(buffer, tag_label);
        tbuf_append_text(buffer, decoration->name);
        if (decoration->next)
            tbuf_append_text(buffer, separator);
    }
    tbuf_append_byte(buffer, ')');
}

int decor_colour_config(const char *key, const char *value, void *data)
{
    if (strncmp(key, colour_section, sizeof colour_section - 1))
        return color_config_default(key, value, data);
    const char *slot = key + sizeof colour_section - 1;
    for (int kind = decor_kind_branch; kind <= decor_kind_head; kind++) {
        // Ignoring case lets a lowercased key such as remotebranch match its slot; an unknown slot
        // is accepted without effect.
        if (strcasecmp(slot, slot_names[kind]))
            continue;
        if (!value)
            return cfg_error_missing_value(key);
        color_read_spec(value, key, kind_colours[kind]);
        return 0;
    }
    return 0;
}
