/*
 * Checks the tree comparison on small trees written to a scratch repository. tree_builder turns a
 * map of paths into stored trees, and compare runs tdiff_trees over two of them with callbacks
 * that append one text per report to the shared list. The expected lists therefore fix both the
 * set of reports and their order. The test of following leaves the default callbacks in place and
 * reads the pending queue instead, which it has to clear after each case.
 */
#include "diff/tree/tree_diff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "diff/queue/diff_queue.h"
#include "objects/tree/tree.h"
#include "refs/store/ref_test_support.h"

namespace {

// What the callbacks saw, one text per report: "M path", "+ path", "- path".
std::vector<std::string> reports;

// A change of mode gets its own suffix, so that a file whose content is the same but whose execute
// bit differs can be told apart.
void record_change(diff_settings *settings, unsigned old_mode, unsigned new_mode, const content_id *,
                   const content_id *, const char *path, unsigned, unsigned)
{
    std::string text = "M " + std::string(path);
    if (old_mode != new_mode)
        text += " mode";
    reports.push_back(text);
    // The quiet comparison stops on this flag, so a callback that left it out would make the quiet
    // case report everything.
    settings->flags |= diff_flag_has_changes;
}

void record_add_remove(diff_settings *settings, int add_remove, unsigned, const content_id *,
                       const char *path, unsigned)
{
    reports.push_back(std::string(1, static_cast<char>(add_remove)) + " " + path);
    settings->flags |= diff_flag_has_changes;
}

// Builds trees from "path=content" lists (content "@x" makes an executable).
struct tree_builder {
    // Held by reference, so the repository must outlive the builder.
    ref_test::scratch_repo &repo;

    // Splits each path at its first slash. "d/deep/x" goes to the group "d" as "deep/x", and the
    // nested call splits that again; names without a slash become files of this tree.
    content_id build(const std::map<std::string, std::string> &files)
    {
        std::map<std::string, std::map<std::string, std::string>> below;
        std::map<std::string, std::string> here;
        for (const auto &[path, content] : files) {
            size_t slash = path.find('/');
            if (slash == std::string::npos)
                here[path] = content;
            else
                below[path.substr(0, slash)][path.substr(slash + 1)] = content;
        }
        struct entry {
            std::string name;
            unsigned mode;
            content_id id;
        };
        std::vector<entry> entries;
        for (const auto &[name, content] : here) {
            // The '@' is cut off before storing, so "@one" and "one" share one blob and differ in
            // mode only.
            bool executable = !content.empty() && content[0] == '@';
            entries.push_back({name, executable ? 0100755u : 0100644u,
                               repo.store("blob", executable ? content.substr(1) : content)});
        }
        // The nested call stores the subtree first, because the entry for it here needs its id.
        for (const auto &[name, inner] : below)
            entries.push_back({name, 040000u, build(inner)});
        // The maps are ordered by plain name, which puts "d" before "d.txt". Tree order wants the
        // directory d after d.txt, and the comparison relies on that order.
        std::sort(entries.begin(), entries.end(), [](const entry &a, const entry &b) {
            return idx_cmp_tree_order(a.name.data(), a.name.size(), a.mode, b.name.data(),
                                      b.name.size(), b.mode) < 0;
        });
        std::string text;
        for (const entry &e : entries) {
            char mode[16];
            snprintf(mode, sizeof mode, "%o", e.mode);
            // One entry is the mode in octal without leading zeros, a space, the name, a zero byte
            // and the 20 raw bytes of the id. A directory's mode is thus written as "40000".
            text += std::string(mode) + " " + e.name + std::string(1, '\0') +
                    std::string(reinterpret_cast<const char *>(e.id.hash), 20);
        }
        return repo.store("tree", text);
    }
};

diff_settings recording_settings(unsigned flags, const char **limits)
{
    diff_settings settings;
    diff_settings_init(&settings);
    settings.flags |= flags;
    settings.change_fn = record_change;
    settings.add_remove_fn = record_add_remove;
    // The settings keep the pointer to limits, so the caller's array must live as long as they are
    // used. The caller also frees the lengths.
    tdiff_set_path_limits(limits, &settings);
    return settings;
}

std::vector<std::string> compare(const content_id &old_tree, const content_id &new_tree,
                                 unsigned flags, const char **limits)
{
    // The list is shared by the tests, so reports of an earlier comparison have to go first.
    reports.clear();
    diff_settings settings = recording_settings(flags, limits);
    tdiff_trees(old_tree, new_tree, "", &settings);
    tdiff_free_path_limits(&settings);
    return reports;
}

using list = std::vector<std::string>;

TEST(TreeDiff, ChangesAdditionsAndRemovalsWithinLimits)
{
    ref_test::scratch_repo repo;
    tree_builder build{repo};
    content_id old_tree = build.build({{"a.txt", "one\n"},
                                       {"d/inner.txt", "inner\n"},
                                       {"d/deep/x", "x\n"},
                                       {"d.txt", "a file beside d\n"},
                                       {"gone", "going\n"},
                                       {"swap", "a file\n"},
                                       {"z.txt", "last\n"}});
    // Covers each kind of difference: a.txt changes its mode only, swap turns from a file into a
    // directory, gone and new exist on one side, and d/deep/x stays the same and must not be
    // reported.
    content_id new_tree = build.build({{"a.txt", "@one\n"},
                                       {"d/inner.txt", "inner changed\n"},
                                       {"d/deep/x", "x\n"},
                                       {"d/deep/y", "y\n"},
                                       {"d.txt", "a file beside d, changed\n"},
                                       {"new", "arrived\n"},
                                       {"swap/now-a-dir", "inside\n"},
                                       {"z.txt", "last, changed\n"}});
    const struct {
        const char *limits[3];
        unsigned flags;
        list expected;
    } cases[] = {
        {{nullptr}, 0,
         {"M a.txt mode", "M d.txt", "M d", "- gone", "+ new", "- swap", "+ swap", "M z.txt"}},
        {{nullptr}, diff_flag_recursive,
         {"M a.txt mode", "M d.txt", "+ d/deep/y", "M d/inner.txt", "- gone", "+ new",
          "- swap", "+ swap/now-a-dir", "M z.txt"}},
        {{nullptr}, diff_flag_recursive | diff_flag_tree_in_recursive,
         {"M a.txt mode", "M d.txt", "M d", "M d/deep", "+ d/deep/y", "M d/inner.txt", "- gone",
          "+ new", "- swap", "+ swap", "+ swap/now-a-dir", "M z.txt"}},
        // d.txt sorts before the directory d ("d/"). A limit inside d
        // descends into d, and leaves the file d.txt alone.
        {{"d/inner.txt", nullptr}, diff_flag_recursive, {"M d/inner.txt"}},
        // A limit naming d wants everything below it.
        {{"d", nullptr}, diff_flag_recursive, {"+ d/deep/y", "M d/inner.txt"}},
        {{"d/", nullptr}, diff_flag_recursive, {"+ d/deep/y", "M d/inner.txt"}},
        {{"d.txt", "z.txt", nullptr}, diff_flag_recursive, {"M d.txt", "M z.txt"}},
        {{"swap", nullptr}, diff_flag_recursive, {"- swap", "+ swap/now-a-dir"}},
        {{"no/such/path", nullptr}, diff_flag_recursive, {}},
        // The first difference ends a quiet comparison.
        {{nullptr}, diff_flag_recursive | diff_flag_quiet, {"M a.txt mode"}},
    };
    for (const auto &c : cases) {
        // The cases are const, but the limits are taken as an array that may be written to, so
        // each case passes a copy.
        const char *limits[3] = {c.limits[0], c.limits[1], c.limits[2]};
        EXPECT_EQ(compare(old_tree, new_tree, c.flags, c.limits[0] ? limits : nullptr),
                  c.expected)
            << (c.limits[0] ? c.limits[0] : "(no limits)") << " flags " << c.flags;
    }
}

TEST(TreeDiff, UnchangedEntriesReachTheChangeCallbackWhenCopiesAreSearchedHarder)
{
    ref_test::scratch_repo repo;
    tree_builder build{repo};
    content_id old_tree = build.build({{"same", "same\n"}, {"other", "one\n"}});
    content_id new_tree = build.build({{"same", "same\n"}, {"other", "two\n"}});
    EXPECT_EQ(compare(old_tree, new_tree, diff_flag_recursive, nullptr), list{"M other"});
    // The unchanged file is now reported as well, in its place in tree order: "other" before
    // "same".
    EXPECT_EQ(compare(old_tree, new_tree, diff_flag_recursive | diff_flag_copies_harder, nullptr),
              (list{"M other", "M same"}));
}

TEST(TreeDiff, AgainstTheEmptyTreeEverythingIsAdded)
{
    ref_test::scratch_repo repo;
    tree_builder build{repo};
    content_id tree = build.build({{"top", "t\n"}, {"dir/a", "a\n"}, {"dir/b", "b\n"}});
    reports.clear();
    // The directory dir is entered because the limit goes on below it. There "a" is skipped, "b"
    // matches, and "top" sorts after the limit and ends the walk.
    const char *limits[] = {"dir/b", nullptr};
    diff_settings settings = recording_settings(diff_flag_recursive, limits);
    tdiff_against_empty_tree(tree, "", &settings);
    tdiff_free_path_limits(&settings);
    EXPECT_EQ(reports, list{"+ dir/b"});
}

TEST(TreeDiff, EntriesPastTheLastPossibleMatchEndTheReader)
{
    ref_test::scratch_repo repo;
    tree_builder build{repo};
    content_id tree = build.build({{"a", "a\n"}, {"b", "b\n"}, {"c", "c\n"}});
    const char *limits[] = {"b", nullptr};
    diff_settings settings = recording_settings(0, limits);
    tree_reader reader;
    void *buffer = treerd_init_from_id(&reader, &tree);
    // "a" sorts before the limit "b", so it is skipped and the reader stops at "b".
    tdiff_skip_unwanted(&reader, "", 0, &settings);
    ASSERT_NE(reader.size, 0u);
    EXPECT_STREQ(reader.entry.path, "b");
    treerd_advance(&reader);
    // At "c" the only limit is already past, so the result is done rather than skip, and the next
    // call empties the reader.
    EXPECT_EQ(tdiff_match_entry(&reader, "", 0, &settings), tdiff_match_done);
    tdiff_skip_unwanted(&reader, "", 0, &settings);
    EXPECT_EQ(reader.size, 0u);
    free(buffer);
    tdiff_free_path_limits(&settings);
}

TEST(TreeDiff, FollowingAPathFindsTheFileItWasRenamedFrom)
{
    ref_test::scratch_repo repo;
    tree_builder build{repo};
    std::string body;
    // Twenty lines make the file long enough that one added line leaves it similar to its source,
    // so it pairs as a rename.
    for (int k = 0; k < 20; k++)
        body += "line " + std::to_string(k) + " of the followed file\n";
    content_id old_tree = build.build({{"src/old.c", body}, {"keep", "k\n"}});
    content_id new_tree =
        build.build({{"lib/new.c", body + "one more line\n"}, {"keep", "k\n"}, {"fresh", "f\n"}});
    struct {
        const char *followed;
        const char *expected;  // status, old path, new path; then the limit
    } cases[] = {
        {"lib/new.c", "R src/old.c lib/new.c, limit src/old.c"},
        {"fresh", "A fresh fresh, limit fresh"},
    };
    for (const auto &c : cases) {
        diff_settings settings;
        diff_settings_init(&settings);
        settings.flags |= diff_flag_recursive | diff_flag_follow;
        // Following writes the source's name into this array, so it is built anew for each case.
        const char *limits[] = {c.followed, nullptr};
        tdiff_set_path_limits(limits, &settings);
        tdiff_trees(old_tree, new_tree, "", &settings);
        diff_queue_postprocess(&settings);
        std::string seen;
        for (int k = 0; k < pending_diff_queue.count; k++) {
            const diff_pair *pair = pending_diff_queue.items[k];
            seen += std::string(1, pair->status) + " " + pair->one->path + " " + pair->two->path;
        }
        // settings.paths still points to limits, so this shows the name after the search may have
        // replaced it.
        seen += std::string(", limit ") + settings.paths[0];
        EXPECT_EQ(seen, c.expected);
        // The queue outlives the case. A pair left in it would raise the count above one, and the
        // next case would not start its search.
        diff_queue_clear(&pending_diff_queue);
        tdiff_free_path_limits(&settings);
    }
}

} // namespace
