// Tests of the working-tree scan on real directory trees.

#include "index/worktree/dir_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/file/staging_index.h"
#include "index/worktree/worktree_test_support.h"

namespace {

using worktree_test::scratch_worktree;
using names = std::vector<std::string>;

// Runs the scan on real scratch trees and compares the whole sorted result, so a path too many
// fails as well as one missing. build_tree lays out one tree that several tests share, and
// run_scan takes a dir_scan through its full life: standard ignore sources, scan, copying the
// paths out, release. Other tests build small trees of their own for links, long paths and ignored
// directories, or call wt_path_kind and the entry comparison directly.
names entries_of(scan_entry *const *entries, size_t count)
{
    names out;
    for (size_t i = 0; i < count; i++) {
        EXPECT_EQ(entries[i]->length, strlen(entries[i]->path));
        out.emplace_back(entries[i]->path);
    }
    return out;
}

// A tree with tracked, untracked and ignored files and directories, a
// nested repository and repository directories deeper down.
void build_tree(scratch_worktree &tree)
{
    tree.file(".vokignore", "*.o\nbuild/\n");
    tree.file("tracked.c");
    tree.stage("tracked.c");
    tree.file("new.c");
    tree.file("a.o");
    tree.file("build/out.bin");
    tree.file("docs/readme");
    tree.file("src/main.c");
    tree.stage("src/main.c");
    tree.file("src/extra.c");
    // Holds a repository directory but no HEAD, so "src/inner" is not taken for a nested
    // repository: it is entered by default and yields nothing.
    tree.file("src/inner/.vok/config");
    // The directory itself matches no rule while its only file does, which separates the cases
    // with and without scan_skip_empty_dirs.
    tree.file("junk/only.o");
    tree.nested_repo("lib");
    tree.file("lib/file.txt");
    tree.file("linked/inside.c");
    tree.stage("linked", 0160000); // a tracked nested repository
}

struct scan_result {
    names entries;
    names ignored;
};

scan_result run_scan(unsigned flags, const std::vector<const char *> &patterns = {},
                     size_t *common = nullptr)
{
    dir_scan scan;
    scan.flags = flags;
    ign_add_standard_sources(&scan);
    std::vector<const char *> list = patterns;
    list.push_back(nullptr);
    // Without patterns a null pointer has to be passed: a list holding only the terminator would
    // admit no path at all.
    size_t length = ign_scan_worktree(&scan, patterns.empty() ? nullptr : list.data());
    if (common)
        *common = length;
    // The paths are copied into strings before dir_scan_release frees the entries.
    scan_result result{entries_of(scan.entries, scan.count),
                       entries_of(scan.ignored, scan.ignored_count)};
    dir_scan_release(&scan);
    return result;
}

TEST(DirScan, FlagsChooseWhatIsListed)
{
    // With scan_only_ignored alone, "build/out.bin" is absent because the rule "build/" applies to
    // directories and the file itself matches none. Adding scan_dirs_as_entries lists "build/" as
    // one entry, while "junk", not ignored itself, is neither listed nor entered, so "junk/only.o"
    // disappears. "linked/" is in none of the results, since the index tracks it as a nested
    // repository link.
    struct {
        unsigned flags;
        names expected;
    } cases[] = {
        {0, {".vokignore", "docs/readme", "lib/", "new.c", "src/extra.c"}},
        {scan_dirs_as_entries,
         {".vokignore", "docs/", "junk/", "lib/", "new.c", "src/extra.c", "src/inner/"}},
        {scan_dirs_as_entries | scan_skip_empty_dirs,
         {".vokignore", "docs/", "lib/", "new.c", "src/extra.c"}},
        {scan_enter_repos, {".vokignore", "docs/readme", "lib/file.txt", "new.c", "src/extra.c"}},
        {scan_only_ignored, {"a.o", "junk/only.o"}},
        {scan_only_ignored | scan_dirs_as_entries, {"a.o", "build/"}},
    };
    scratch_worktree tree;
    build_tree(tree);
    for (const auto &c : cases)
        EXPECT_EQ(run_scan(c.flags).entries, c.expected) << "flags " << c.flags;
}

TEST(DirScan, RepositoryDirectoryIsNeverListed)
{
    scratch_worktree tree;
    tree.file("a/.vok/objects/x");
    tree.file("a/b/.vok/config");
    tree.file("a/b/kept");
    // In any letter case: where case folds, these are the same directory.
    tree.file(".VOK/config");
    tree.file("a/b/.Vok/HEAD");
    EXPECT_EQ(run_scan(scan_enter_repos).entries, (names{"a/b/kept"}));
    // The check-only walk finds "a/b/kept" two levels down, so "a/" is not empty and stands for
    // the whole subtree.
    EXPECT_EQ(run_scan(scan_enter_repos | scan_dirs_as_entries | scan_skip_empty_dirs).entries,
              (names{"a/"}));
}

TEST(DirScan, PatternsChooseWhereToStartAndPrune)
{
    // The shared directory's length is returned even when nothing is scanned, as for "nowhere/x",
    // where it is 8. Patterns only prune: "*.c" has no literal start, so "docs/readme" is still
    // listed and the final matching is left to the caller.
    struct {
        std::vector<const char *> patterns;
        size_t common;
        names expected;
    } cases[] = {
        {{"src/extra.c", "src/zzz"}, 4, {"src/extra.c"}},
        {{"src/e*"}, 4, {"src/extra.c"}},
        {{"docs/readme", "src/x"}, 0, {"docs/readme"}},
        {{"docs"}, 0, {"docs/readme"}},
        {{"src/inner/a", "src/inner/b"}, 10, {}},
        {{"build/out.bin"}, 6, {}},   // an ignored leading directory
        {{"nowhere/x"}, 8, {}},       // a leading directory that is missing
        {{"*.c"}, 0, {".vokignore", "docs/readme", "lib/", "new.c", "src/extra.c"}},
    };
    scratch_worktree tree;
    build_tree(tree);
    for (const auto &c : cases) {
        // A value that no case expects, so the comparison fails if run_scan leaves it unset.
        size_t common = 99;
        names found = run_scan(0, c.patterns, &common).entries;
        EXPECT_EQ(common, c.common) << c.patterns[0];
        EXPECT_EQ(found, c.expected) << c.patterns[0];
    }
}

TEST(DirScan, CollectsIgnoredPathsThatPatternsName)
{
    scratch_worktree tree;
    build_tree(tree);
    scan_result result = run_scan(scan_collect_ignored, {"a.o", "build", "junk/only.o", "new.c"});
    EXPECT_EQ(result.entries, (names{"new.c"}));
    // "build" comes without a slash because ignored paths are collected before classification adds
    // one.
    EXPECT_EQ(result.ignored, (names{"a.o", "build", "junk/only.o"}));
    // A staged path is never collected as ignored.
    tree.stage("a.o");
    result = run_scan(scan_collect_ignored, {"a.o"});
    EXPECT_EQ(result.ignored, names{});
}

TEST(DirScan, NothingIsScannedThroughALink)
{
    scratch_worktree tree;
    tree.file("real/f.c");
    tree.symlink("real", "ln");
    // The link is listed like a file, under its own name, and "ln/f.c" does not appear.
    EXPECT_EQ(run_scan(0).entries, (names{"ln", "real/f.c"}));
    dir_scan scan;
    // Starting below the link is refused before any directory is opened; the same file is found
    // through "real/".
    EXPECT_EQ(wt_scan_read_tree(&scan, "ln/", 3, nullptr), 0u);
    EXPECT_EQ(wt_scan_read_tree(&scan, "real/", 5, nullptr), 1u);
    dir_scan_release(&scan);
}

TEST(DirScan, DirectoryHoldingOnlyIgnoredFilesIsLeftOut)
{
    scratch_worktree tree;
    tree.file(".vokignore", "*.tmp\n");
    tree.file("scratch/a.tmp");
    tree.file("scratch/deeper/b.tmp");
    tree.file("mixed/c.tmp");
    tree.file("mixed/deeper/d.txt");
    tree.directory("empty");
    // "scratch" is walked down through "deeper" without finding a path to list, so it is left out;
    // "mixed" stays because of "mixed/deeper/d.txt".
    EXPECT_EQ(run_scan(scan_dirs_as_entries | scan_skip_empty_dirs).entries,
              (names{".vokignore", "mixed/"}));
    EXPECT_EQ(run_scan(scan_dirs_as_entries).entries,
              (names{".vokignore", "empty/", "mixed/", "scratch/"}));
}

// Paths of any length are listed whole, also below directories whose own
// paths pass the old buffer sizes.
TEST(DirScan, LongPathsAreListedWhole)
{
    scratch_worktree tree;
    std::string dir(200, 'd');
    std::string deeper = dir + "/" + std::string(100, 'e') + "/" + std::string(150, 'g');
    // Written in the order the scan sorts: 'e' before 'f', 'h' before 's', and 51 letters before
    // 52 of the same. The longest path has 653 bytes, 452 for the directories, one slash and 200
    // for the name.
    names expected = {deeper + "/" + std::string(200, 'h'), deeper + "/short",
                      dir + "/" + std::string(51, 'f'), dir + "/" + std::string(52, 'f')};
    for (const std::string &path : expected)
        tree.file(path);
    EXPECT_EQ(run_scan(0).entries, expected);
}

TEST(PathKind, FromTheListingTheIndexOrTheFileSystem)
{
    scratch_worktree tree;
    tree.file("file");
    tree.directory("dir");
    tree.symlink("file", "link");
    // The up-to-date entries are not created on disk, so a right answer for them can only come
    // from the index. The stale ones are missing on disk too and must end as wt_kind_none.
    tree.stage("ghost", 0100644, idx_flag_uptodate);
    tree.stage("gdir/x", 0100644, idx_flag_uptodate);
    tree.stage("sub", 0160000, idx_flag_uptodate);
    tree.stage("stale", 0100644);
    tree.stage("staledir/x", 0100644);
    // "gdi" is only the beginning of "gdir/x", not a directory above it: the byte after it is 'r',
    // not '/', so the index gives no answer and lstat finds nothing.
    struct {
        const char *path;
        int expected;
    } cases[] = {
        {"file", wt_kind_file},      {"dir", wt_kind_directory},  {"link", wt_kind_symlink},
        {"missing", wt_kind_none},   {"ghost", wt_kind_file},     {"gdir", wt_kind_directory},
        {"sub", wt_kind_directory},  {"stale", wt_kind_none},     {"staledir", wt_kind_none},
        {"gdi", wt_kind_none},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wt_path_kind(nullptr, c.path, strlen(c.path)), c.expected) << c.path;

    // A listed entry's type is taken as it is, without asking the index or
    // the file system ("missing" is not on disk; "ghost" is a staged file).
    struct {
        const char *path;
        unsigned char type;
        int expected;
    } listed[] = {
        {"missing", dir_type_directory, wt_kind_directory},
        {"missing", dir_type_other, wt_kind_file},
        {"missing", dir_type_regular, wt_kind_file},
        {"ghost", dir_type_directory, wt_kind_directory},
        {"link", dir_type_other, wt_kind_file},
        {"dir", dir_type_unknown, wt_kind_directory},
        {"file", dir_type_unknown, wt_kind_file},
    };
    for (const auto &c : listed) {
        // "link" counts as a file here although lstat reported a symlink above, because the
        // listing's type wins. With dir_type_unknown the lookups run as they do without an entry.
        dir_entry entry{c.type, c.path};
        EXPECT_EQ(wt_path_kind(&entry, c.path, strlen(c.path)), c.expected)
            << c.path << " " << int(c.type);
    }
}

TEST(DirScan, EntryOrderIsByBytesThenLength)
{
    scan_entry *a = wt_scan_entry_new("ab", 2);
    scan_entry *b = wt_scan_entry_new("ab/", 3);
    scan_entry *c = wt_scan_entry_new("ab.c", 4);
    // "ab" is the beginning of "ab/", so all shared bytes are equal and the length decides.
    EXPECT_LT(wt_scan_entry_cmp(&a, &b), 0);
    EXPECT_GT(wt_scan_entry_cmp(&b, &c), 0);  // '/' sorts after '.'
    EXPECT_EQ(wt_scan_entry_cmp(&a, &a), 0);
    free(a);
    free(b);
    free(c);
}

} // namespace
