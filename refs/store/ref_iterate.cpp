// Walking over references: every one, a namespace, a shell pattern, the
// head, in this repository or in a nested one.
#include <cstring>

#include "base/files/path.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/text.h"
#include "base/text/text_buf.h"
#include "objects/records/object_table.h"
#include "platform/fnmatch.h"
#include "refs/names/ref_names.h"
#include "refs/store/ref_store.h"

// Each repository walk ends in ref_visit_core, which merges the sorted loose and packed lists and
// hands the nodes to visit_one for filtering and the visitor call. The wrappers differ in the
// prefix, the flags and the repository they pass; glob and symref walks put their own visitor in
// between, with its state behind the data pointer. In the merged lists a nonzero visitor result
// ends the walk and is returned. The head is resolved directly and bypasses the lists. This
// pointer is set just for the duration of a visitor call made by visit_one.
const ref_node *ref_current_node;

namespace {

// Reports one node, or skips it (0): a name outside the prefix; unless
// broken ones are asked for, a broken reference or one whose object is
// missing (with an error).
int visit_one(const ref_node *node, const char *prefix, size_t compared_length, int flags,
              ref_visit_fn visitor, void *data)
{
    // Tested first, so that a missing object is reported only for names inside the prefix.
    if (strncmp(node->name, prefix, compared_length))
        return 0;
    if (!(flags & ref_visit_include_broken)) {
        if (node->flags & ref_flag_broken)
            return 0;
        if (!obj_present(node->id)) {
            report_error("%s does not point to a valid object!", node->name);
            return 0;
        }
    }
    ref_current_node = node;
    // The visitor gets the name without the compared part: with prefix "refs/tags/" and length 10,
    // "refs/tags/v1" arrives as "v1". A length of 0 passes the full name.
    int result = visitor(node->name + compared_length, node->id, node->flags, data);
    ref_current_node = nullptr;
    return result;
}

// The state of a glob walk.
struct glob_walk {
    const char *pattern;
    ref_visit_fn visitor;
    void *data;
};

int visit_if_matching(const char *name, const content_id &id, unsigned flags, void *data)
{
    auto *walk = static_cast<glob_walk *>(data);
    if (fnmatch(walk->pattern, name, 0))
        return 0;
    return walk->visitor(name, id, flags, walk->data);
}

// The state of ref_report_symrefs_to.
struct symref_report {
    FILE *stream;
    // A printf format that receives the reference name as its one string argument.
    const char *format;
    const char *target;
};

int report_if_pointing(const char *name, const content_id &, unsigned flags, void *data)
{
    auto *report = static_cast<symref_report *>(data);
    if (!(flags & ref_flag_symbolic))
        return 0;
    content_id id;
    // Needs the full name, which it gets because the walk runs with a compared length of 0.
    const char *end = ref_resolve_chain(name, &id, 0, nullptr);
    if (end && !strcmp(end, report->target))
        out_fprintf(report->stream, report->format, name);
    return 0;
}

int visit_nested(const char *path, const char *prefix, size_t compared_length,
                 ref_visit_fn visitor, void *data)
{
    // A path without a nested repository counts as an empty walk, not as an error.
    const char *nested = ref_nested_repo_dir(path);
    if (!nested)
        return 0;
    // The directory lives in a static buffer: the walk needs its own copy.
    char directory[path_max_length + 2];
    text_copy_bounded(directory, nested, sizeof directory);
    return ref_visit_core(directory, prefix, compared_length, 0, visitor, data);
}

} // namespace

int ref_visit_core(const char *nested, const char *prefix, size_t compared_length, int flags,
                   ref_visit_fn visitor, void *data)
{
    // The loose files first: a packing run writes the packed file before it
    // removes the loose files it holds, so a reference is in one or the
    // other, unless the packed list is older than that run.
    const ref_node *loose = ref_loose_list(nested);
    // A visitor may start another walk while an outer one still holds packed nodes; the refresh
    // retires the old list instead of freeing it, so those nodes stay valid. Nested lists need no
    // refresh because they are read anew on each call, which also frees the nodes of the previous
    // nested walk.
    if (!nested)
        ref_packed_refresh();
    const ref_node *packed = ref_packed_list(nested);

    int result = 0;
    // Extra references stay outside the merge: one whose name is also in a list is visited twice.
    for (const ref_node *extra = ref_extra_first(); extra; extra = extra->next)
        result = visit_one(extra, prefix, compared_length, flags, visitor, data);
    if (!packed && !loose)
        return result;

    result = 0;
    // Both lists must be in strcmp order. With packed a, c and loose b, c the visits are a, b and
    // the loose c; the packed c is stepped over even when visit_one then skips the loose one as
    // broken.
    while (packed && loose && !result) {
        int order = strcmp(packed->name, loose->name);
        if (order < 0) {
            result = visit_one(packed, prefix, compared_length, flags, visitor, data);
            packed = packed->next;
            continue;
        }
        // A loose reference hides its packed twin.
        if (!order)
            packed = packed->next;
        result = visit_one(loose, prefix, compared_length, flags, visitor, data);
        loose = loose->next;
    }
    // Without a stop, at most one list still has nodes here, and they need no more comparing.
    for (const ref_node *rest = packed ? packed : loose; rest && !result; rest = rest->next)
        result = visit_one(rest, prefix, compared_length, flags, visitor, data);
    return result;
}

int ref_visit_all(ref_visit_fn visitor, void *data)
{
    // With a compared length of 0 the prefix text is never looked at, so every name passes.
    return ref_visit_core(nullptr, ref_top_prefix, 0, 0, visitor, data);
}

int ref_visit_all_with_broken(ref_visit_fn visitor, void *data)
{
    return ref_visit_core(nullptr, ref_top_prefix, 0, ref_visit_include_broken, visitor, data);
}

int ref_visit_prefix(const char *prefix, ref_visit_fn visitor, void *data)
{
    return ref_visit_core(nullptr, prefix, strlen(prefix), 0, visitor, data);
}

int ref_visit_branches(ref_visit_fn visitor, void *data)
{
    return ref_visit_prefix(ref_branch_prefix, visitor, data);
}

int ref_visit_tags(ref_visit_fn visitor, void *data)
{
    return ref_visit_prefix(ref_tag_prefix, visitor, data);
}

int ref_visit_remote_tracking(ref_visit_fn visitor, void *data)
{
    return ref_visit_prefix(ref_remote_prefix, visitor, data);
}

int ref_visit_replacements(ref_visit_fn visitor, void *data)
{
    return ref_visit_prefix(ref_replace_prefix, visitor, data);
}

int ref_visit_head(ref_visit_fn visitor, void *data)
{
    content_id id;
    unsigned flags;
    // An unresolved head yields 0 without calling the visitor.
    if (!ref_resolve_chain(ref_head_name, &id, 1, &flags))
        return 0;
    return visitor(ref_head_name, id, flags, data);
}

int ref_visit_glob_under(ref_visit_fn visitor, const char *pattern, const char *prefix,
                         void *data)
{
    text_buf full;
    tbuf_setup(&full, 0);
    // A given prefix is joined as it is, so it must bring its own trailing slash. Without one, the
    // top prefix is added unless the pattern already starts with it.
    if (prefix)
        tbuf_append_text(&full, prefix);
    else if (strncmp(pattern, ref_top_prefix, strlen(ref_top_prefix)))
        tbuf_append_text(&full, ref_top_prefix);
    tbuf_append_text(&full, pattern);
    bool has_special = false;
    // Only the caller's pattern is searched for special characters, not the prefix.
    for (const char *at = pattern; *at; at++)
        if (byte_is_glob_special(static_cast<unsigned char>(*at)))
            has_special = true;
    if (!has_special) {
        if (!full.length || full.data[full.length - 1] != '/')
            tbuf_append_byte(&full, '/');
        tbuf_append_byte(&full, '*');
    }
    // The walk borrows the buffer's bytes, so the buffer is freed only after the visit returns.
    glob_walk walk{full.data, visitor, data};
    int result = ref_visit_all(visit_if_matching, &walk);
    tbuf_free_data(&full);
    return result;
}

int ref_visit_glob(ref_visit_fn visitor, const char *pattern, void *data)
{
    return ref_visit_glob_under(visitor, pattern, nullptr, data);
}

int ref_visit_all_nested(const char *path, ref_visit_fn visitor, void *data)
{
    return visit_nested(path, ref_top_prefix, 0, visitor, data);
}

int ref_visit_prefix_nested(const char *path, const char *prefix, ref_visit_fn visitor,
                            void *data)
{
    return visit_nested(path, prefix, strlen(prefix), visitor, data);
}

int ref_visit_branches_nested(const char *path, ref_visit_fn visitor, void *data)
{
    return ref_visit_prefix_nested(path, ref_branch_prefix, visitor, data);
}

int ref_visit_tags_nested(const char *path, ref_visit_fn visitor, void *data)
{
    return ref_visit_prefix_nested(path, ref_tag_prefix, visitor, data);
}

int ref_visit_remote_tracking_nested(const char *path, ref_visit_fn visitor, void *data)
{
    return ref_visit_prefix_nested(path, ref_remote_prefix, visitor, data);
}

int ref_visit_head_nested(const char *path, ref_visit_fn visitor, void *data)
{
    content_id id;
    // Here nonzero means failure, unlike ref_resolve_chain, which returns null. No flags come
    // back, so the visitor is given 0 and cannot tell whether the head is symbolic.
    if (ref_resolve_nested(path, ref_head_name, &id))
        return 0;
    return visitor(ref_head_name, id, 0, data);
}

int ref_report_symrefs_to(FILE *stream, const char *format, const char *full_name)
{
    symref_report report{stream, format, full_name};
    // Broken references are included because the normal filter would drop a symbolic one whose
    // object is missing before its target could be compared.
    return ref_visit_all_with_broken(report_if_pointing, &report);
}
