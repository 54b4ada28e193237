// Finding one path inside a tree, and visiting a tree's entries
// recursively, limited by path patterns.
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/commit/commit.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"

namespace {

// Directories and links as they are, regular files by the owner-execute
// bit, anything else a nested link.
uint32_t canonical_mode(uint32_t mode)
{
    // The owner-execute bit alone decides between the two file modes: 0100664 lacks it and becomes
    // 0100644.
    switch (mode & tree_mode_type_mask) {
    case tree_mode_dir:
        return tree_mode_dir;
    case tree_mode_symlink:
        return tree_mode_symlink;
    case tree_mode_regular:
        return (mode & tree_mode_owner_execute) ? tree_mode_executable : tree_mode_file;
    default:
        // Also taken by a mode without known type bits, such as 0.
        return tree_mode_nested;
    }
}

// Resolves one component per call: the scan finds the first component in this tree, then the
// function calls itself with the subtree's id and the text behind the slash. For "lib/a/x" the
// calls get "lib/a/x", "a/x" and "x". Returns -1 when the tree cannot be read or the path is not
// there; *out_mode may have changed by then.
int find_in_tree(const content_id &treeish, const char *path, content_id *out_id,
                 uint32_t *out_mode)
{
    unsigned long size = 0;
    content_id tree_id;
    void *buffer = odb_read_peeled_as(treeish, odb_type_word(obj_type_tree), &size, &tree_id);
    if (!buffer)
        return -1;
    // The reader counts in 32 bits, so the cast below would cut a larger size.
    if (size > UINT32_MAX) {
        free(buffer);
        return -1;
    }
    // An empty path names the tree itself. tree_id is the id after peeling, so a commit gives its
    // root tree; *out_mode keeps the caller's value.
    if (!*path) {
        free(buffer);
        *out_id = tree_id;
        return 0;
    }

    size_t path_length = strlen(path);
    tree_reader reader;
    treerd_init(&reader, buffer, static_cast<uint32_t>(size));
    tree_item entry;
    content_id subtree;
    const char *rest = nullptr;
    int result = -1;
    while (treerd_next(&reader, &entry)) {
        *out_mode = canonical_mode(entry.mode);
        size_t length = tree_item_name_length(entry);
        // Keeps memcmp inside path. The scan goes on because a longer name can sort before the
        // wanted one: "a.c" comes before the directory "a".
        if (length > path_length)
            continue;
        int order = memcmp(path, entry.path, length);
        // Entries ascend, so a name below path is passed over, while a name above it means that
        // path is absent.
        if (order > 0)
            continue;
        if (order < 0)
            break;
        if (length == path_length) {
            *out_id = *entry.id;
            result = 0;
            break;
        }
        // The name is only the beginning of the component, as "a" is of "a0"; a later entry may
        // still match.
        if (path[length] != '/')
            continue;
        // Files and nested links have nothing to look up below them, so "README/x" ends here with
        // -1.
        if (!tree_mode_is_dir(entry.mode))
            break;
        if (!path[length + 1]) {
            *out_id = *entry.id;
            result = 0;
            break;
        }
        // Copied out because entry.id points into buffer, which is freed before the next level is
        // read.
        subtree = *entry.id;
        rest = path + length + 1;
        break;
    }
    free(buffer);
    if (rest)
        return find_in_tree(subtree, rest, out_id, out_mode);
    return result;
}

// Whether the entry name (length bytes) below base matches the pattern.
bool matches_pattern(const char *base, size_t base_length, const char *name, size_t length,
                     uint32_t mode, const char *pattern)
{
    size_t pattern_length = strlen(pattern);
    // The pattern ends within base, so the name no longer matters: everything below a matched
    // directory matches.
    if (base_length >= pattern_length) {
        if (memcmp(base, pattern, pattern_length))
            return false;
        // The pattern has to end at a component: "lib" fits base "lib/", but not "library/".
        // Testing for an empty pattern first keeps the last index from going below zero.
        return !pattern_length || base_length == pattern_length || base[pattern_length] == '/' ||
               pattern[pattern_length - 1] == '/';
    }
    if (memcmp(base, pattern, base_length))
        return false;
    const char *rest = pattern + base_length;
    size_t rest_length = pattern_length - base_length;
    if (length > rest_length)
        return false;
    // A shorter name matches only as a directory on the way to the pattern. With base "lib/" and
    // pattern "lib/a/x", rest is "a/x", so the directory "a" matches and a file "a" does not.
    if (length < rest_length && (rest[length] != '/' || !tree_mode_is_dir(mode)))
        return false;
    return !memcmp(rest, name, length);
}

// A null pointer ends patterns. A list with nothing before it matches no entry, unlike a null list
// in visit_below.
bool matches_any(const char *base, size_t base_length, const tree_item &entry,
                 const char *const *patterns)
{
    size_t length = tree_item_name_length(entry);
    for (; *patterns; patterns++)
        if (matches_pattern(base, base_length, entry.path, length, entry.mode, *patterns))
            return true;
    return false;
}

// The tree of the nested repository's commit that id names; fatal when the
// commit is unknown or cannot be read.
tree_rec *nested_link_tree(const content_id &id, const char *base)
{
    commit_rec *commit = commit_find_or_make(id);
    if (!commit || commit_load(commit) || !commit->tree) {
        report_error("cannot read commit %s of a nested repository", hex_from_content_id(id));
        fatal_exit("cannot visit the tree below '%s'", base);
    }
    return commit->tree;
}

} // namespace

int tree_find_path_entry(const content_id &treeish, const char *path, content_id *out_id,
                         uint32_t *out_mode)
{
    return find_in_tree(treeish, path, out_id, out_mode);
}

namespace {

// tree_visit_entries with the depth of base.
int visit_below(tree_rec *tree, const char *base, size_t base_length, size_t depth, int stage,
                const char *const *patterns, tree_visit_fn visit, void *data)
{
    if (!tree || tree_load(tree))
        return -1;
    tree_reader reader;
    treerd_init(&reader, tree->buffer, tree->size);
    tree_item entry;
    while (treerd_next(&reader, &entry)) {
        if (patterns && !matches_any(base, base_length, entry, patterns))
            continue;
        // The visitor steers the walk: 0 goes on to the next entry, 1 enters this one, and any
        // other value ends the whole visit with -1.
        int action = visit(*entry.id, base, base_length, entry.path, entry.mode, stage, data);
        if (action == 0)
            continue;
        if (action != 1)
            return -1;

        uint32_t type = entry.mode & tree_mode_type_mask;
        if (type != tree_mode_dir && type != tree_mode_nested)
            continue;
        size_t length = tree_item_name_length(entry);
        // One more byte for the slash: base "lib/" and name "a" give "lib/a/", 4 + 1 + 1 = 6.
        size_t sub_length = base_length + length + 1;
        // Checked before the subtree is looked up, which bounds the recursion. The visitor has
        // already seen the refused directory itself.
        if (tree_directory_too_deep(depth + 1, sub_length))
            return tree_report_too_deep(*entry.id, base, base_length);
        char *sub_base = mem_alloc_text(sub_length);
        memcpy(sub_base, base, base_length);
        memcpy(sub_base + base_length, entry.path, length);
        sub_base[sub_length - 1] = '/';
        // A directory's id names a tree, a nested link's id a commit whose tree has to be found
        // first.
        tree_rec *subtree = type == tree_mode_dir ? tree_find_or_make(*entry.id)
                                                  : nested_link_tree(*entry.id, sub_base);
        int failed = visit_below(subtree, sub_base, sub_length, depth + 1, stage, patterns, visit,
                                 data);
        free(sub_base);
        if (failed)
            return -1;
    }
    return 0;
}

} // namespace

int tree_visit_entries(tree_rec *tree, const char *base, size_t base_length, int stage,
                       const char *const *patterns, tree_visit_fn visit, void *data)
{
    if (!base)
        base = "";
    // The slashes in base count towards the depth limit, so "top/" starts at depth 1.
    return visit_below(tree, base, base_length, tree_path_depth(base, base_length), stage,
                       patterns, visit, data);
}
