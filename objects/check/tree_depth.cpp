// Finding the trees of the integrity check that nest too deeply.
#include "objects/check/tree_depth.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "objects/tree/tree.h"

namespace {

// One directory entry of a noted tree; the child is null when the id names
// an object of another kind.
struct dir_edge {
    tree_rec *parent;
    tree_rec *child;
    uint64_t length; // the name and its '/'
};

std::vector<dir_edge> noted;

bool edge_before(const dir_edge &a, const dir_edge &b)
{
    if (a.parent != b.parent)
        return std::less<const tree_rec *>()(a.parent, b.parent);
    if (a.child != b.child)
        return std::less<const tree_rec *>()(a.child, b.child);
    return a.length < b.length;
}

bool same_edge(const dir_edge &a, const dir_edge &b)
{
    return a.parent == b.parent && a.child == b.child && a.length == b.length;
}

// The noted trees that hold directories, each with the range of its edges:
// the edges sorted by parent, and where each parent's edges begin.
struct dir_graph {
    std::vector<dir_edge> edges;
    std::vector<tree_rec *> trees;
    std::vector<size_t> starts; // one more than there are trees
};

constexpr size_t no_tree = SIZE_MAX;

size_t tree_index(const dir_graph &graph, const tree_rec *tree)
{
    auto at = std::lower_bound(graph.trees.begin(), graph.trees.end(), tree,
                               std::less<const tree_rec *>());
    if (at == graph.trees.end() || *at != tree)
        return no_tree;
    return static_cast<size_t>(at - graph.trees.begin());
}

// The longest directory path inside each tree of the graph, capped one
// above the limit. A tree still being worked out when it is met again (a
// cycle, which no store with sound ids holds) counts as holding nothing.
std::vector<uint64_t> longest_paths(const dir_graph &graph)
{
    constexpr uint64_t unknown = UINT64_MAX;
    constexpr uint64_t in_progress = UINT64_MAX - 1;
    constexpr uint64_t cap = tree_path_limit + 1;
    std::vector<uint64_t> longest(graph.trees.size(), unknown);
    struct frame {
        size_t tree;
        size_t edge;
        uint64_t deepest;
    };
    std::vector<frame> stack;
    for (size_t start = 0; start < graph.trees.size(); start++) {
        if (longest[start] != unknown)
            continue;
        longest[start] = in_progress;
        stack.push_back({start, graph.starts[start], 0});
        while (!stack.empty()) {
            frame &top = stack.back();
            if (top.edge == graph.starts[top.tree + 1]) {
                longest[top.tree] = top.deepest;
                stack.pop_back();
                continue;
            }
            const dir_edge &edge = graph.edges[top.edge];
            size_t child = edge.child ? tree_index(graph, edge.child) : no_tree;
            uint64_t below = 0;
            if (child != no_tree) {
                if (longest[child] == unknown) {
                    longest[child] = in_progress;
                    stack.push_back({child, graph.starts[child], 0});
                    continue;
                }
                if (longest[child] != in_progress)
                    below = longest[child];
            }
            top.deepest = std::max(top.deepest, std::min(cap, edge.length + below));
            top.edge++;
        }
    }
    return longest;
}

} // namespace

void integ_note_tree_dirs(tree_rec *tree)
{
    if (!tree->buffer || treerd_check_buffer(tree->buffer, tree->size) < 0)
        return;
    tree_reader reader;
    treerd_init(&reader, tree->buffer, tree->size);
    tree_item item;
    while (treerd_next(&reader, &item))
        if (tree_mode_is_dir(item.mode))
            noted.push_back({tree, tree_find_or_make(*item.id), tree_item_name_length(item) + 1});
}

void integ_report_deep_trees(integ_state *state)
{
    dir_graph graph;
    graph.edges.swap(noted);
    std::sort(graph.edges.begin(), graph.edges.end(), edge_before);
    graph.edges.erase(std::unique(graph.edges.begin(), graph.edges.end(), same_edge),
                      graph.edges.end());
    for (size_t i = 0; i < graph.edges.size(); i++) {
        if (i && graph.edges[i].parent == graph.edges[i - 1].parent)
            continue;
        graph.trees.push_back(graph.edges[i].parent);
        graph.starts.push_back(i);
    }
    graph.starts.push_back(graph.edges.size());

    std::vector<uint64_t> longest = longest_paths(graph);
    std::vector<bool> held(graph.trees.size());
    for (size_t tree = 0; tree < graph.trees.size(); tree++) {
        if (longest[tree] <= tree_path_limit)
            continue;
        for (size_t edge = graph.starts[tree]; edge < graph.starts[tree + 1]; edge++) {
            const tree_rec *child = graph.edges[edge].child;
            size_t index = child ? tree_index(graph, child) : no_tree;
            if (index != no_tree && longest[index] > tree_path_limit)
                held[index] = true;
        }
    }
    std::vector<tree_rec *> reported;
    for (size_t tree = 0; tree < graph.trees.size(); tree++)
        if (longest[tree] > tree_path_limit && !held[tree])
            reported.push_back(graph.trees[tree]);
    std::sort(reported.begin(), reported.end(), [](const tree_rec *a, const tree_rec *b) {
        return memcmp(a->object.id.hash, b->object.id.hash, content_id_size) < 0;
    });
    for (tree_rec *tree : reported)
        integ_object_error(state, &tree->object, "%s", tree_too_deep_text);
}
