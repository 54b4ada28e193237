/*
 * Runs parallel walks over small trees built in memory and checks which names reach the visitor,
 * in what order and with which masks. The visitor turns each step into a line of text in a
 * recorder, found through the walk's data pointer, and its return value tells the walk which trees
 * may move on. The last test does no walking and instead joins level names and an entry name into
 * full paths. Readers and entries point into the tree strings, so those strings must outlive them.
 */
#include "objects/tree/tree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Lists of these must already be in tree order, because tree_bytes writes them as given. A
// directory sorts as if its name ended in '/', so a.c comes before directory a ('.' is below '/')
// but after file a.
struct entry_spec {
    const char *mode;
    const char *name;
};

// The bytes of a tree with those entries, every id filled with the
// entry's position.
std::string tree_bytes(const std::vector<entry_spec> &entries)
{
    std::string out;
    char fill = 1;
    for (const auto &e : entries) {
        // The NUL is added as a char; a "\0" literal would be taken as an empty string and the
        // name would run into the id.
        out += std::string(e.mode) + ' ' + e.name + '\0' + std::string(content_id_size, fill);
        fill++;
    }
    return out;
}

// Which entries a visitor consumes at each step.
enum class consume { all, lowest, highest };

// Steps only accumulate and fail_at_step is an index into them, so every walk needs a fresh
// recorder.
struct recorder {
    std::vector<std::string> steps; // "name mask dir-mask"
    consume policy = consume::all;
    int fail_at_step = -1;          // the step that returns fail_value
    int64_t fail_value = 0;
};

// Checks that the mask agrees with the items and that all present items share one name, then logs
// the step and returns the trees to consume as a bit mask. The mask is unsigned and widens to
// int64_t, so it can't turn negative and pass for a failure.
int64_t record_step(int count, uint32_t mask, uint32_t dir_mask, const tree_item *items,
                    tree_walk_info *info)
{
    auto *log = static_cast<recorder *>(info->data);
    const tree_item *named = nullptr;
    for (int i = 0; i < count; i++) {
        bool present = mask & (1u << i);
        EXPECT_EQ(present, items[i].path != nullptr);
        if (!present)
            continue;
        if (!named)
            named = &items[i];
        EXPECT_EQ(std::string(items[i].path, tree_item_name_length(items[i])),
                  std::string(named->path, tree_item_name_length(*named)));
    }
    log->steps.push_back(std::string(named->path, tree_item_name_length(*named)) + " " +
                         std::to_string(mask) + " " + std::to_string(dir_mask));
    // Steps count from 0 and this one is already logged, so the default of -1 matches no step.
    if (static_cast<int>(log->steps.size()) - 1 == log->fail_at_step)
        return log->fail_value;
    switch (log->policy) {
    case consume::lowest:
        // Keeps the lowest set bit: mask 6 (binary 110) gives 2.
        return mask & (~mask + 1);
    case consume::highest: {
        // Ends only because the walk never calls the visitor with an empty mask.
        uint32_t top = 1u << 31;
        while (!(mask & top))
            top >>= 1;
        return top;
    }
    case consume::all:
        break;
    }
    return mask;
}

// Walks the trees with the recorder; the walk's result.
int walk(const std::vector<std::string> &trees, recorder *log)
{
    std::vector<tree_reader> readers(trees.size());
    for (size_t i = 0; i < trees.size(); i++)
        treerd_init(&readers[i], trees[i].data(), static_cast<uint32_t>(trees[i].size()));
    tree_walk_info info;
    // This resets the whole struct, so the visitor and its data have to be set afterwards.
    treerd_init_walk_info(&info, "");
    info.visit = record_step;
    info.data = log;
    return treerd_walk_parallel(static_cast<int>(readers.size()), readers.data(), &info);
}

const entry_spec file_a{"100644", "a"};
const entry_spec file_a_c{"100644", "a.c"};
const entry_spec dir_a{"40000", "a"};
const entry_spec file_a0{"100644", "a0"};
const entry_spec file_b{"100644", "b"};
const entry_spec dir_b{"40000", "b"};
const entry_spec file_c{"100755", "c"};

TEST(TreeWalk, HandsOutEqualNamesTogether)
{
    struct walk_case {
        const char *label;
        std::vector<std::vector<entry_spec>> trees;
        consume policy;
        std::vector<std::string> steps;
    };
    // In the first case the second tree's cursor stands on a.c while the name is a. The walk looks
    // ahead, finds directory a, and reports mask 3 with directory mask 2. That entry is then
    // skipped when the cursor reaches it, so a isn't offered again.
    const walk_case cases[] = {
        {"file a against directory a found ahead",
         {{file_a, file_a_c}, {file_a_c, dir_a}},
         consume::all,
         {"a 3 2", "a.c 3 0"}},
        {"equal trees", {{file_a, file_b}, {file_a, file_b}}, consume::all, {"a 3 0", "b 3 0"}},
        {"interleaved names", {{file_b}, {file_a, file_c}}, consume::all,
         {"a 2 0", "b 1 0", "c 2 0"}},
        {"an empty tree among three", {{file_a, dir_b}, {}, {file_b}}, consume::all,
         {"a 1 0", "b 5 1"}},
        {"directory a before a0, file a in the other", {{dir_a, file_a0}, {file_a, file_a0}},
         consume::all, {"a 3 1", "a0 3 0"}},
        {"one tree", {{file_a, file_a_c, file_c}}, consume::all, {"a 1 0", "a.c 1 0", "c 1 0"}},
        {"no trees", {}, consume::all, {}},
        // An entry left unconsumed is offered again.
        {"only the first tree consumes",
         {{file_a, file_a_c}, {file_a_c, dir_a}},
         consume::lowest,
         {"a 3 2", "a.c 3 0", "a.c 2 0", "a 2 2"}},
        // The second tree's directory a, consumed ahead of its cursor, must
        // not be found again when the first tree offers a once more.
        {"only the last tree consumes",
         {{file_a, file_a_c}, {file_a_c, dir_a}},
         consume::highest,
         {"a 3 2", "a 1 0", "a.c 3 0", "a.c 1 0"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> trees;
        for (const auto &t : c.trees)
            trees.push_back(tree_bytes(t));
        recorder log;
        log.policy = c.policy;
        // Consumed masks are not errors, so a walk without a failing step returns 0.
        EXPECT_EQ(walk(trees, &log), 0);
        EXPECT_EQ(log.steps, c.steps);
    }
}

TEST(TreeWalk, NegativeResultEndsTheWalkUnlessKeepingOn)
{
    std::vector<std::string> trees = {tree_bytes({file_a, file_b, file_c}), tree_bytes({file_b})};
    recorder stopped;
    // Step 1 is b, present in both trees; c must not be visited after it.
    stopped.fail_at_step = 1;
    stopped.fail_value = -5;
    EXPECT_EQ(walk(trees, &stopped), -5);
    EXPECT_EQ(stopped.steps, (std::vector<std::string>{"a 1 0", "b 3 0"}));

    recorder kept;
    kept.fail_at_step = 1;
    // The low bits of -5 are 011, so bits 0 and 1 are set and both trees move on to c.
    kept.fail_value = -5;
    std::vector<tree_reader> readers(2);
    for (size_t i = 0; i < 2; i++)
        treerd_init(&readers[i], trees[i].data(), static_cast<uint32_t>(trees[i].size()));
    tree_walk_info info;
    treerd_init_walk_info(&info, nullptr);
    info.visit = record_step;
    info.data = &kept;
    info.keep_going = 1;
    EXPECT_EQ(treerd_walk_parallel(2, readers.data(), &info), -5);
    // -5 taken as a mask consumes both entries of b.
    EXPECT_EQ(kept.steps, (std::vector<std::string>{"a 1 0", "b 3 0", "c 1 0"}));
}

TEST(TreeWalkDeathTest, TooManyTreesIsFatal)
{
    // The count is checked before any reader is used, so empty readers are enough.
    std::vector<tree_reader> readers(tree_walk_max_trees + 1);
    for (auto &reader : readers)
        treerd_init(&reader, nullptr, 0);
    recorder log;
    tree_walk_info info;
    treerd_init_walk_info(&info, "");
    info.visit = record_step;
    info.data = &log;
    EXPECT_EXIT(treerd_walk_parallel(static_cast<int>(readers.size()), readers.data(), &info),
                testing::ExitedWithCode(128), "");
}

TEST(TreeWalk, EntryPathsThroughTheLevels)
{
    std::string sub_tree = tree_bytes({{"40000", "sub"}});
    std::string file_tree = tree_bytes({{"100644", "file"}});
    tree_reader sub_reader;
    tree_reader file_reader;
    treerd_init(&sub_reader, sub_tree.data(), static_cast<uint32_t>(sub_tree.size()));
    treerd_init(&file_reader, file_tree.data(), static_cast<uint32_t>(file_tree.size()));

    struct base_case {
        const char *base;
        size_t prefix_length;
        bool has_parent;
        const char *top_path;   // the path of the file at the top level
        const char *child_path; // the path of the file below "sub"
    };
    // The prefix length includes the '/': "top" and "top/" both give 4. An empty base and "/" give
    // 0 and no parent level.
    const base_case cases[] = {
        {"", 0, false, "file", "sub/file"},
        {"/", 0, false, "file", "sub/file"},
        {"top", 4, true, "top/file", "top/sub/file"},
        {"top/", 4, true, "top/file", "top/sub/file"},
        {"a/b", 4, true, "a/b/file", "a/b/sub/file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.base);
        tree_walk_info top;
        treerd_init_walk_info(&top, c.base);
        EXPECT_EQ(top.prefix_length, c.prefix_length);
        EXPECT_EQ(top.parent != nullptr, c.has_parent);
        EXPECT_EQ(tree_item_name_length(top.name), c.prefix_length ? c.prefix_length - 1 : 0);

        char buffer[64];
        EXPECT_STREQ(treerd_build_entry_path(buffer, &top, file_reader.entry), c.top_path);

        // Filled by hand with just the fields that path building reads: parent, name and prefix
        // length.
        tree_walk_info child{};
        child.parent = &top;
        child.name = sub_reader.entry;
        // For base "top" this is 4 + 3 + 1 = 8, so "file" lands at offset 8, "sub/" at 4 and
        // "top/" at 0.
        child.prefix_length = top.prefix_length + tree_item_name_length(sub_reader.entry) + 1;
        EXPECT_STREQ(treerd_build_entry_path(buffer, &child, file_reader.entry), c.child_path);
    }
}

} // namespace
