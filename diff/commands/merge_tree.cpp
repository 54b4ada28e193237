// The tree-merge display.
#include "diff/commands/merge_tree.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/hex.h"
#include "diff/glue/ldiff.h"
#include "diff/merge/blob_merge.h"
#include "objects/records/object_table.h"
#include "objects/tree/tree.h"
#include "refs/revision/revision.h"

namespace {

// Walks three trees side by side and shows what merging the second branch into the first would
// change, without writing anything. The walk callback compares the versions of each path, descends
// into directories and puts the paths worth showing on one shared list. Printing starts only after
// the whole walk has succeeded. A chain on the list has at least one entry, which the printing
// code relies on when it looks at the first.
const char merge_tree_usage[] = "vok merge-tree <base-tree> <branch1> <branch2>";

// One version of a path: stage 0 result, 1 base, 2 ours, 3 theirs.
struct merge_show_entry {
    int stage;
    uint32_t mode;
    content_id id;
};

// The versions of one path, in link order.
struct merge_show_chain {
    std::string path;
    std::vector<merge_show_entry> entries;
};

// The walk callback and the command share this one list. The command clears it at the end, so a
// second run in the same process starts empty.
std::vector<merge_show_chain> *result_list()
{
    static auto *list = new std::vector<merge_show_chain>;
    return list;
}

// Two missing entries do not count as the same, so a path deleted on both sides is not taken for
// an unchanged one.
bool merge_show_same_entry(const tree_item &a, const tree_item &b)
{
    return a.id && b.id && a.mode == b.mode && !content_id_compare(*a.id, *b.id);
}

std::string merge_show_entry_path(const tree_walk_info *info, const tree_item &item)
{
    // The size leaves room for the closing zero byte, and the string is then cut to the length
    // really written.
    std::string buffer(info->prefix_length + tree_item_name_length(item) + 1, '\0');
    treerd_build_entry_path(buffer.data(), info, item);
    buffer.resize(strlen(buffer.c_str()));
    return buffer;
}

void merge_show_link_entry(merge_show_chain *chain, int stage, const tree_item &item)
{
    if (item.id)
        chain->entries.push_back({stage, item.mode, *item.id});
}

int64_t merge_show_walk_callback(int count, uint32_t mask, uint32_t dir_mask,
                                 const tree_item *items, tree_walk_info *info);

int merge_show_walk_three(const tree_item *items, uint32_t dir_mask, tree_walk_info *info,
                          const tree_item &name_item)
{
    tree_walk_info child = treerd_walk_level_below(info, name_item);
    tree_reader readers[3];
    void *buffers[3] = {};
    // Only sides with their bit in dir_mask pass an id: a mask of 5 opens base and theirs and
    // passes null for ours. The buffers are freed only after the walk has finished with the
    // readers.
    for (int i = 0; i < 3; i++)
        buffers[i] = treerd_init_from_id(&readers[i], (dir_mask & (1u << i)) ? items[i].id
                                                                               : nullptr);
    int result = treerd_walk_parallel(3, readers, &child);
    for (void *buffer : buffers)
        free(buffer);
    return result;
}

int64_t merge_show_walk_callback(int count, uint32_t mask, uint32_t dir_mask,
                                 const tree_item *items, tree_walk_info *info)
{
    const tree_item &base = items[0], &ours = items[1], &theirs = items[2];
    // At least one version is present; the first one found supplies the name and the mode.
    const tree_item *first = base.id ? &base : ours.id ? &ours : &theirs;

    // Both branches agree, so there is nothing to show. Without a base the same pair goes on to be
    // listed as added in both.
    if (merge_show_same_entry(ours, theirs) && base.id)
        return mask;
    // Only their side changed, so their version is the result, kept with ours for the diff. A
    // directory fails the mode test and is walked further down instead.
    if (merge_show_same_entry(base, ours) && theirs.id && !tree_mode_is_dir(theirs.mode)) {
        merge_show_chain chain{merge_show_entry_path(info, *first), {}};
        merge_show_link_entry(&chain, 0, theirs);
        merge_show_link_entry(&chain, 2, ours);
        result_list()->push_back(std::move(chain));
        return mask;
    }
    // Only our side changed, so the result equals what we have and the path is not shown.
    if (merge_show_same_entry(base, theirs) && ours.id && !tree_mode_is_dir(ours.mode))
        return mask;
    if (tree_mode_is_dir(first->mode)) {
        if (merge_show_walk_three(items, dir_mask, info, *first) < 0)
            return -1;
        return mask;
    }
    merge_show_chain chain{merge_show_entry_path(info, *first), {}};
    merge_show_link_entry(&chain, 1, base);
    merge_show_link_entry(&chain, 2, ours);
    merge_show_link_entry(&chain, 3, theirs);
    result_list()->push_back(std::move(chain));
    (void)count;
    return mask;
}

// Entries are linked in stage order, so the first stage and the count tell which versions are
// missing. Stages 1 and 3 give "removed in local", because ours is the one absent.
const char *explanation(const merge_show_chain &chain)
{
    const std::vector<merge_show_entry> &e = chain.entries;
    switch (e[0].stage) {
    case 0:
        return "merged";
    case 3:
        return "added in remote";
    case 2:
        return e.size() > 1 ? "added in both" : "added in local";
    default:
        if (e.size() == 1)
            return "removed in both";
        if (e.size() > 2)
            return "changed in both";
        return e[1].stage == 3 ? "removed in local" : "removed in remote";
    }
}

void merge_show_print_piece(void *, const char *line, size_t length)
{
    out_write(line, length);
}

blob_rec *blob_of(const merge_show_chain &chain, int stage)
{
    for (const merge_show_entry &entry : chain.entries)
        if (entry.stage == stage)
            return blob_find_or_make(entry.id);
    return nullptr;
}

void merge_show_resolve(const merge_show_chain &chain)
{
    static const char *const stage_words[] = {"result", "base", "our", "their"};
    out_printf("%s\n", explanation(chain));
    for (const merge_show_entry &entry : chain.entries)
        out_printf("  %-6s %o %s %s\n", stage_words[entry.stage], (unsigned)entry.mode,
               hex_from_content_id(entry.id), chain.path.c_str());

    // The diff runs from our version to the merge result. Without a version of ours the first
    // buffer stays empty, and the content shows up as added.
    mem_file before{}, after{};
    for (const merge_show_entry &entry : chain.entries)
        if (entry.stage == 2 && !tree_mode_is_dir(entry.mode))
            ldiff_read_blob_buffer(&before, entry.id);
    char *merged = nullptr;
    if (chain.entries[0].stage == 0) {
        ldiff_read_blob_buffer(&after, chain.entries[0].id);
    } else {
        size_t size = 0;
        merged = fmerge_blob_texts(chain.path.c_str(), blob_of(chain, 1), blob_of(chain, 2),
                                   blob_of(chain, 3), &size);
        // A null merge result is shown as empty content, so the diff removes all our lines.
        after.data = merged ? merged : "";
        after.size = merged ? size : 0;
    }
    ldiff_params params{};
    ldiff_emit_config config;
    config.context = 3;
    ldiff_run_lines(&before, &after, merge_show_print_piece, nullptr, &params, &config);
    ldiff_free_buffer(&before);
    // after owns its data only when it was read from a blob. In the other case it points into
    // merged, which is freed on its own below.
    if (chain.entries[0].stage == 0)
        ldiff_free_buffer(&after);
    free(merged);
}

// The reader works on the returned buffer, so the caller frees it only once the walk is over.
void *merge_show_tree_for_arg(const char *name, tree_reader *reader)
{
    content_id id;
    if (revname_to_id(name, &id))
        fatal_exit("unknown rev %s", name);
    tree_rec *tree = tree_peel_from_id(id);
    if (!tree)
        fatal_exit("%s is not a tree", name);
    return treerd_init_from_id(reader, &tree->object.id);
}

} // namespace

int tree_merge_show_command(int argc, const char **argv, const char *)
{
    if (argc != 4)
        usage_exit(merge_tree_usage);
    tree_reader readers[3];
    void *buffers[3];
    for (int i = 0; i < 3; i++)
        buffers[i] = merge_show_tree_for_arg(argv[i + 1], &readers[i]);
    tree_walk_info info;
    treerd_init_walk_info(&info, "");
    info.visit = merge_show_walk_callback;
    if (treerd_walk_parallel(3, readers, &info) < 0)
        fatal_exit("merge-tree: reading the trees failed");
    // The chains hold their own copies of paths and ids, so the tree buffers can go before the
    // printing.
    for (void *buffer : buffers)
        free(buffer);
    for (const merge_show_chain &chain : *result_list())
        merge_show_resolve(chain);
    result_list()->clear();
    return 0;
}
