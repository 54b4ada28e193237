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

// The deepest directory inside a tree: its level and, apart from that, the
// longest directory path, each capped one above its limit.
struct extent {
    uint64_t depth;
    uint64_t length;
};

bool too_deep(const extent &e)
{
    return tree_directory_too_deep(e.depth, e.length);
}

// The extent of each tree of the graph. A tree still being worked out when
// it is met again (a cycle, which no store with sound ids holds) counts as
// holding nothing.
std::vector<extent> extents(const dir_graph &graph)
{
    enum : uint8_t { unknown, in_progress, done };
    std::vector<extent> found(graph.trees.size(), extent{0, 0});
    std::vector<uint8_t> state(graph.trees.size(), unknown);
    struct frame {
        size_t tree;
        size_t edge;
    };
    std::vector<frame> stack;
    for (size_t start = 0; start < graph.trees.size(); start++) {
        if (state[start] != unknown)
            continue;
        state[start] = in_progress;
        stack.push_back({start, graph.starts[start]});
        while (!stack.empty()) {
            frame &top = stack.back();
            if (top.edge == graph.starts[top.tree + 1]) {
                state[top.tree] = done;
                stack.pop_back();
                continue;
            }
            const dir_edge &edge = graph.edges[top.edge];
            size_t child = edge.child ? tree_index(graph, edge.child) : no_tree;
            extent below{0, 0};
            if (child != no_tree) {
                if (state[child] == unknown) {
                    state[child] = in_progress;
                    stack.push_back({child, graph.starts[child]});
                    continue;
                }
                if (state[child] == done)
                    below = found[child];
            }
            extent &here = found[top.tree];
            here.depth = std::max(here.depth, std::min<uint64_t>(tree_depth_limit + 1, below.depth + 1));
            here.length = std::max(here.length,
                                   std::min<uint64_t>(tree_path_limit + 1, below.length + edge.length));
            top.edge++;
        }
    }
    return found;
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

    std::vector<extent> found = extents(graph);
    std::vector<bool> held(graph.trees.size());
    for (size_t tree = 0; tree < graph.trees.size(); tree++) {
        if (!too_deep(found[tree]))
            continue;
        for (size_t edge = graph.starts[tree]; edge < graph.starts[tree + 1]; edge++) {
            const tree_rec *child = graph.edges[edge].child;
            size_t index = child ? tree_index(graph, child) : no_tree;
            if (index != no_tree && too_deep(found[index]))
                held[index] = true;
        }
    }
    std::vector<tree_rec *> reported;
    for (size_t tree = 0; tree < graph.trees.size(); tree++)
        if (too_deep(found[tree]) && !held[tree])
            reported.push_back(graph.trees[tree]);
    std::sort(reported.begin(), reported.end(), [](const tree_rec *a, const tree_rec *b) {
        return memcmp(a->object.id.hash, b->object.id.hash, content_id_size) < 0;
    });
    for (tree_rec *tree : reported)
        integ_object_error(state, &tree->object, "%s", tree_too_deep_text);
}
