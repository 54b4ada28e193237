// Moving a tree so that it lines up with another: by a given prefix, or at
// the place where the two trees have the most entries in common.
#include <cstring>
#include <string>
#include <vector>

#include "base/report/report.h"
#include "diff/merge/merge_recursive.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"

namespace {

struct entry_copy {
    uint32_t mode;
    std::string name;
    content_id id;
};

bool read_entries(const content_id &id, std::vector<entry_copy> *out)
{
    tree_reader reader;
    void *buffer = treerd_init_from_id(&reader, &id);
    if (!buffer)
        return false;
    tree_item item;
    while (treerd_next(&reader, &item))
        out->push_back({item.mode, std::string(item.path, tree_item_name_length(item)), *item.id});
    free(buffer);
    return true;
}

content_id write_entries(const std::vector<entry_copy> &entries)
{
    std::string data;
    for (const entry_copy &entry : entries) {
        char mode[16];
        snprintf(mode, sizeof mode, "%o ", entry.mode);
        data += mode;
        data += entry.name;
        data += '\0';
        data.append(reinterpret_cast<const char *>(entry.id.hash), content_id_size);
    }
    content_id id;
    if (odb_write_object(data.data(), data.size(), "tree", &id))
        fatal_exit("unable to write a shifted tree");
    return id;
}

// The tree of head with the subtree at prefix replaced by replacement.
content_id splice(const content_id &head, const char *prefix, const content_id &replacement)
{
    const char *slash = strchr(prefix, '/');
    std::string first = slash ? std::string(prefix, slash - prefix) : std::string(prefix);
    std::vector<entry_copy> entries;
    if (!read_entries(head, &entries))
        fatal_exit("unable to read tree %s", hex_from_content_id(head));
    for (entry_copy &entry : entries) {
        if (entry.name != first || !tree_mode_is_dir(entry.mode))
            continue;
        entry.id = slash && slash[1] ? splice(entry.id, slash + 1, replacement) : replacement;
        return write_entries(entries);
    }
    fatal_exit("the tree has no directory %s", first.c_str());
}

std::string trimmed(const char *prefix)
{
    std::string text(prefix);
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

// Entries of the two trees that agree in name, plus those that agree in
// content too.
int match_score(const content_id &one, const content_id &two)
{
    std::vector<entry_copy> a, b;
    if (!read_entries(one, &a) || !read_entries(two, &b))
        return 0;
    int score = 0;
    size_t j = 0;
    for (const entry_copy &entry : a) {
        while (j < b.size() && b[j].name < entry.name)
            j++;
        if (j < b.size() && b[j].name == entry.name) {
            score += 1;
            if (tree_mode_is_dir(entry.mode) == tree_mode_is_dir(b[j].mode))
                score += 1;
            if (!memcmp(entry.id.hash, b[j].id.hash, content_id_size))
                score += 2;
        }
    }
    return score;
}

// The best directory of tree (up to depth levels down) to match against
// other, with its score.
void best_place(const content_id &tree, const content_id &other, const std::string &base,
                int depth, std::string *best, int *best_score)
{
    std::vector<entry_copy> entries;
    if (!read_entries(tree, &entries))
        return;
    for (const entry_copy &entry : entries) {
        if (!tree_mode_is_dir(entry.mode))
            continue;
        std::string path = base.empty() ? entry.name : base + "/" + entry.name;
        int score = match_score(entry.id, other);
        if (score > *best_score) {
            *best_score = score;
            *best = path;
        }
        if (depth > 1)
            best_place(entry.id, other, path, depth - 1, best, best_score);
    }
}

content_id shift_by_prefix(const content_id &head, const content_id &other, const char *prefix)
{
    std::string path = trimmed(prefix);
    if (path.empty())
        return other;
    content_id id;
    uint32_t mode = 0;
    // The head holds the prefix: the other tree goes below it.
    if (!tree_find_path_entry(head, path.c_str(), &id, &mode) && tree_mode_is_dir(mode))
        return splice(head, path.c_str(), other);
    // The other tree holds the prefix: its subtree there comes up.
    if (!tree_find_path_entry(other, path.c_str(), &id, &mode) && tree_mode_is_dir(mode))
        return id;
    return other;
}

} // namespace

tree_rec *merge_subtree_shift(tree_rec *head, tree_rec *other, const char *prefix)
{
    content_id result;
    if (*prefix) {
        result = shift_by_prefix(head->object.id, other->object.id, prefix);
    } else {
        int here = match_score(head->object.id, other->object.id);
        std::string down, up;
        int down_score = here, up_score = here;
        best_place(head->object.id, other->object.id, "", 2, &down, &down_score);
        best_place(other->object.id, head->object.id, "", 2, &up, &up_score);
        if (down_score > here && down_score >= up_score)
            result = splice(head->object.id, down.c_str(), other->object.id);
        else if (up_score > here)
            result = shift_by_prefix(head->object.id, other->object.id, up.c_str());
        else
            result = other->object.id;
    }
    if (!memcmp(result.hash, other->object.id.hash, content_id_size))
        return other;
    return tree_find_or_make(result);
}
