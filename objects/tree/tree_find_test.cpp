/*
 * Runs path lookup and the recursive visit against a small set of trees and commits held in
 * memory. The fixture builds them from the inside out before each test, because a tree holds the
 * ids of its children. The ids of plain files have no object behind them, since neither lookup nor
 * visit reads a file's content. The visit tests pass record_entry, which logs each path and steers
 * the walk by its result, and then compare the log with the expected order. Failing cases use ids
 * that name no object, a visitor that refuses a path, or chains of directories that go too deep.
 */
#include "base/locations/repo_locations.h"
#include "objects/tree/tree.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/testing/program_state.h"
#include "base/testing/scratch_dir.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree_test_support.h"

namespace {

// An id with every byte equal to fill, for places that need an id but no object.
content_id filled_id(unsigned char fill)
{
    content_id id;
    memset(id.hash, fill, sizeof id.hash);
    return id;
}

using tree_test::add;
using tree_test::entry;

// A commit without parents. Everything but the tree line is fixed, so the commits for two
// different trees differ only there.
content_id add_commit(const content_id &tree)
{
    return add(std::string("tree ") + hex_from_content_id(tree) +
                   "\nauthor Wren Halloway <wren@example.org> 1000000000 +0000"
                   "\ncommitter Wren Halloway <wren@example.org> 1000000000 +0000\n\nnested\n",
               obj_type_commit);
}

// A small repository of objects in memory (an empty object directory
// answers for everything else):
//   README (mode 100664), bin/run (executable), lib/a.c, lib/a/x,
//   link (symbolic link), mod (nested link to a commit whose tree holds
//   inner).
struct TreePaths : testing::Test {
    // Has to stand before object_dir, whose initializer asks it for a path; members are built in
    // the order of declaration.
    test_support::scratch_dir dir;
    test_support::scoped_location object_dir{object_dir_variable, dir.at("objects").c_str()};
    content_id readme = filled_id(0xa1), run = filled_id(0xa2), a_c = filled_id(0xa3),
               x = filled_id(0xa4), link = filled_id(0xa5), inner = filled_id(0xa6);
    content_id lib_a, lib, bin, nested_tree, mod, root, commit;

    void SetUp() override
    {
        std::filesystem::create_directories(dir.at("objects"));

        lib_a = add(entry("100644", "x", x), obj_type_tree);
        // "a.c" stands before the directory "a" because a directory sorts as if its name ended in
        // '/', and '.' comes before '/'. Lookup stops early by this order, so the entries must
        // keep it.
        lib = add(entry("100644", "a.c", a_c) + entry("40000", "a", lib_a), obj_type_tree);
        bin = add(entry("100755", "run", run), obj_type_tree);
        nested_tree = add(entry("100644", "inner", inner), obj_type_tree);
        mod = add_commit(nested_tree);
        // README carries 100664, a mode that lookup has to turn into 0100644.
        root = add(entry("100664", "README", readme) + entry("40000", "bin", bin) +
                       entry("40000", "lib", lib) + entry("120000", "link", link) +
                       entry("160000", "mod", mod),
                   obj_type_tree);
        // Lookups start from this commit as well as from root, to cover peeling.
        commit = add_commit(root);
    }
};

TEST_F(TreePaths, FindsPathEntries)
{
    struct find_case {
        const char *path;
        int result;
        content_id id;
        uint32_t mode;
    };
    // Fills the id of the failing rows, where it is not compared.
    const content_id none{};
    // "bin/" succeeds because a directory may end in a slash, while "bin/run/" fails on a file.
    // "bi" and "bin/ru" are only beginnings of names. "missing" ends the scan at mod, which sorts
    // after it. "lib//a" leaves "/a" to be found in lib, where no name begins with a slash.
    const find_case cases[] = {
        {"README", 0, readme, 0100644},
        {"bin", 0, bin, 040000},
        {"bin/", 0, bin, 040000},
        {"bin/run", 0, run, 0100755},
        {"lib/a.c", 0, a_c, 0100644},
        {"lib/a", 0, lib_a, 040000},
        {"lib/a/x", 0, x, 0100644},
        {"link", 0, link, 0120000},
        {"mod", 0, mod, 0160000},
        {"README/x", -1, none, 0},
        {"bin/run/", -1, none, 0},
        {"mod/inner", -1, none, 0},
        {"missing", -1, none, 0},
        {"zzz", -1, none, 0},
        {"bi", -1, none, 0},
        {"bin/ru", -1, none, 0},
        {"lib/b", -1, none, 0},
        {"lib//a", -1, none, 0},
    };
    for (const content_id &treeish : {root, commit}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.path);
            content_id found{};
            uint32_t mode = 0;
            ASSERT_EQ(tree_find_path_entry(treeish, c.path, &found, &mode), c.result);
            // A failed lookup may have written the mode of an entry it passed, so the outputs are
            // checked only after success.
            if (c.result)
                continue;
            EXPECT_EQ(memcmp(found.hash, c.id.hash, content_id_size), 0);
            EXPECT_EQ(mode, c.mode);
        }
    }
}

TEST_F(TreePaths, EmptyPathGivesTheTreeItself)
{
    content_id found{};
    // A value that no entry has, to show that an empty path leaves the mode alone.
    uint32_t mode = 12345;
    ASSERT_EQ(tree_find_path_entry(commit, "", &found, &mode), 0);
    EXPECT_EQ(memcmp(found.hash, root.hash, content_id_size), 0);
    EXPECT_EQ(mode, 12345u);
    // No object has this id, so both calls fail at the read, whatever the path is.
    EXPECT_EQ(tree_find_path_entry(filled_id(0x5d), "", &found, &mode), -1);
    EXPECT_EQ(tree_find_path_entry(filled_id(0x5d), "README", &found, &mode), -1);
}

// Handed to record_entry through data; the test that declares it reads it after the visit.
struct visit_log {
    std::vector<std::string> paths;
    std::vector<int> stages;
    std::string fail_at; // the path for which the visitor returns 7
};

// Returns 1 for directories and nested links so that the visit enters them, 0 for the rest, and 7
// at fail_at, which the visit takes as a failure because it is neither 0 nor 1.
int record_entry(const content_id &, const char *base, size_t base_length, const char *name,
                 uint32_t mode, int stage, void *data)
{
    auto *log = static_cast<visit_log *>(data);
    // base already ends in its slash and is taken by length; name ends at the NUL inside the
    // tree's buffer.
    std::string path = std::string(base, base_length) + name;
    log->paths.push_back(path);
    log->stages.push_back(stage);
    if (path == log->fail_at)
        return 7;
    uint32_t type = mode & tree_mode_type_mask;
    return type == tree_mode_dir || type == tree_mode_nested ? 1 : 0;
}

TEST_F(TreePaths, VisitsEntriesThatMatchThePatterns)
{
    using list = std::vector<std::string>;
    // Stored order, each directory directly before what it holds. "mod/inner" comes from the tree
    // of the nested commit.
    const list everything = {"README", "bin",     "bin/run", "lib", "lib/a.c",
                             "lib/a",  "lib/a/x", "link",    "mod", "mod/inner"};
    struct visit_case {
        const char *label;
        std::vector<const char *> patterns; // empty: no pattern list
        list visited;
    };
    // "lib/a/x" also yields "lib" and "lib/a", the directories on the way. "lib/a" leaves out
    // "lib/a.c", since the name "a.c" is longer than the "a" that remains of the pattern below
    // "lib/". "README/x" yields nothing because README is no directory that could lead to x.
    const visit_case cases[] = {
        {"no patterns", {}, everything},
        {"the empty pattern", {""}, everything},
        {"a directory and everything below it", {"lib"}, {"lib", "lib/a.c", "lib/a", "lib/a/x"}},
        {"a directory with its '/'", {"bin/"}, {"bin", "bin/run"}},
        {"three components", {"lib/a/x"}, {"lib", "lib/a", "lib/a/x"}},
        {"a directory that a file's name extends", {"lib/a"}, {"lib", "lib/a", "lib/a/x"}},
        {"a name's beginning", {"READ"}, {}},
        {"below a file", {"README/x"}, {}},
        // Patterns lead only through directories, not through nested links.
        {"inside a nested link", {"mod/inner"}, {}},
        {"a nested link itself", {"mod"}, {"mod", "mod/inner"}},
        {"two patterns", {"README", "bin/run"}, {"README", "bin", "bin/run"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<const char *> patterns = c.patterns;
        // The visit finds the end of the list by this null pointer.
        patterns.push_back(nullptr);
        visit_log log;
        // With no patterns the list itself has to be null; one holding just the terminator would
        // match nothing. The stage 2 must reach the visitor unchanged.
        EXPECT_EQ(tree_visit_entries(tree_find_or_make(root), "", 0, 2,
                                     c.patterns.empty() ? nullptr : patterns.data(),
                                     record_entry, &log),
                  0);
        EXPECT_EQ(log.paths, c.visited);
        for (int stage : log.stages)
            EXPECT_EQ(stage, 2);
    }
}

TEST_F(TreePaths, VisitBelowABase)
{
    // Patterns are compared with the base and the name together, so they include "top/", whose
    // four bytes are passed as the length.
    const char *patterns[] = {"top/bin", nullptr};
    visit_log log;
    EXPECT_EQ(tree_visit_entries(tree_find_or_make(root), "top/", 4, 0, patterns, record_entry,
                                 &log),
              0);
    EXPECT_EQ(log.paths, (std::vector<std::string>{"top/bin", "top/bin/run"}));
}

TEST_F(TreePaths, VisitStopsWhenTheVisitorFails)
{
    visit_log log;
    log.fail_at = "bin/run";
    EXPECT_EQ(tree_visit_entries(tree_find_or_make(root), "", 0, 0, nullptr, record_entry, &log),
              -1);
    // The failure inside bin ends the outer level too, so lib and what follows are not visited.
    // The refused path is logged before 7 is returned.
    EXPECT_EQ(log.paths, (std::vector<std::string>{"README", "bin", "bin/run"}));

    visit_log unreadable;
    testing::internal::CaptureStderr();
    // The record exists but its content cannot be read, so the visit fails before the visitor is
    // called; the message has to name the id.
    EXPECT_EQ(tree_visit_entries(tree_find_or_make(filled_id(0x5e)), "", 0, 0, nullptr,
                                 record_entry, &unreadable),
              -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(hex_from_content_id(filled_id(0x5e))),
              std::string::npos);
    EXPECT_TRUE(unreadable.paths.empty());
}

TEST_F(TreePaths, DirectoriesDeeperThanReadersGoAreRefusedNotFollowedToTheEnd)
{
    // A chain of levels directories around a tree holding "f": the
    // outermost named top, every other one "d".
    auto chain = [&](int levels, const std::string &top) {
        content_id tree = add(entry("100644", "f", x), obj_type_tree);
        // Wraps from the inside out, so the last turn makes the outermost directory and gives it
        // the name top.
        for (int level = 0; level < levels; level++)
            tree = add(entry("40000", level == levels - 1 ? top : "d", tree), obj_type_tree);
        return tree;
    };
    struct depth_case {
        const char *name;
        int levels;
        std::string top;
        const char *base;
        int result;
        size_t visited; // paths handed to the visitor
    };
    // With 1024 levels the visitor gets 1024 directories and "f", 1025 paths. The base "top/" uses
    // up one level, so the 1024th directory is shown and then refused. A name of 4094 bytes and
    // its slash make 4095, which is still entered, and then "f" is the second path.
    const depth_case cases[] = {
        {"1024 levels", 1024, "d", "", 0, 1025},
        // Refused on the way into the 1025th level, which was visited.
        {"1025 levels", 1025, "d", "", -1, 1025},
        {"3000 levels", 3000, "d", "", -1, 1025},
        {"a base's levels count", 1024, "d", "top/", -1, 1024},
        // The deepest directory's path with its '/': 4095 bytes, then 4096.
        {"the longest path", 1, std::string(4094, 'n'), "", 0, 2},
        {"a path one byte longer", 1, std::string(4095, 'n'), "", -1, 1},
    };
    for (const depth_case &c : cases) {
        SCOPED_TRACE(c.name);
        visit_log log;
        testing::internal::CaptureStderr();
        EXPECT_EQ(tree_visit_entries(tree_find_or_make(chain(c.levels, c.top)), c.base,
                                     strlen(c.base), 0, nullptr, record_entry, &log),
                  c.result);
        std::string err = testing::internal::GetCapturedStderr();
        // The depth message has to appear exactly when the visit fails.
        EXPECT_EQ(err.find("nests too deeply") != std::string::npos, c.result != 0) << err;
        EXPECT_EQ(log.paths.size(), c.visited);
    }
}

TEST_F(TreePaths, VisitIntoAnUnknownNestedCommitIsFatal)
{
    content_id gone = filled_id(0x5f);
    content_id holder = add(entry("160000", "gone", gone), obj_type_tree);
    visit_log log;
    // The visit runs in a child process because it ends the process; the message there must name
    // the missing commit.
    EXPECT_EXIT(
        tree_visit_entries(tree_find_or_make(holder), "", 0, 0, nullptr, record_entry, &log),
        testing::ExitedWithCode(128), hex_from_content_id(gone));
}

} // namespace
