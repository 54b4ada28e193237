/*
 * Builds small repositories on disk, file by file, and checks what the reference store makes of
 * them. A test writes loose files, a packed-refs file or links into its own scratch repository,
 * then resolves, lists or walks names and compares the outcome. Walks report through a visitor
 * callback, which here copies each report into a vector so that names, ids, flags and order can be
 * compared at once. The sorting and availability tests build node lists by hand and need no
 * repository. Caches and extra references belong to the process, so tests that link files directly
 * drop the caches and the one that adds extras clears them.
 */
#include "refs/store/ref_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "refs/names/ref_names.h"
#include "refs/store/ref_test_support.h"

namespace {

using namespace ref_test;

const std::string id_a = "1111111111111111111111111111111111111111";
const std::string id_b = "2222222222222222222222222222222222222222";
const std::string id_c = "3333333333333333333333333333333333333333";

// What a walk reported: names with their ids and flags.
struct seen_ref {
    std::string name;
    std::string id;
    unsigned flags;
    // Compares name, id and flags together, which lets EXPECT_EQ check a whole vector of reports,
    // order included.
    bool operator==(const seen_ref &) const = default;
};

// The data pointer must be a vector of seen_ref. Name and id are copied into strings, so the
// results do not depend on memory the store may reuse, and the zero result keeps the walk going.
int collect(const char *name, const content_id &id, unsigned flags, void *data)
{
    static_cast<std::vector<seen_ref> *>(data)->push_back({name, hex(id), flags});
    return 0;
}

// A line of a packed-references file.
std::string hex_of_line(const std::string &hex_id, const std::string &name)
{
    // The reader wants exactly one blank between the id and the name; a line with two is dropped,
    // as the test with peeled lines shows.
    return hex_id + " " + name + "\n";
}

// Keeps the order of the walk, so comparing the names checks the sorting too. It serves tests
// where ids and flags do not matter.
std::vector<std::string> names_of(const std::vector<seen_ref> &seen)
{
    std::vector<std::string> names;
    for (const auto &ref : seen)
        names.push_back(ref.name);
    return names;
}

TEST(RefStore, ResolvesValuesAndSymbolicChainsOfAtMostFourHops)
{
    scratch_repo repo;
    repo.write("refs/heads/master", id_a + "\n");
    // Text after the fortieth digit is ignored as long as a blank sets it apart.
    repo.write("refs/heads/extra", id_b + " anything after the digits\n");
    repo.write("HEAD", "ref: refs/heads/master\n");
    // s1 -> s2 -> s3 -> s4 -> master is four hops; s0 needs a fifth.
    repo.write("refs/s4", "ref:\trefs/heads/master  \n");
    repo.write("refs/s3", "ref: refs/s4\n");
    repo.write("refs/s2", "ref: refs/s3\n");
    repo.write("refs/s1", "ref: refs/s2\n");
    repo.write("refs/s0", "ref: refs/s1\n");

    content_id id;
    // Starts at a value no call here yields, so the check for 0 proves that resolving a plain
    // reference sets the flags.
    unsigned flags = 99;
    // The third argument turns on reading mode, in which a name without a value is refused. The
    // result is the name at which the chain ended, here the one asked for.
    const char *end = ref_resolve_chain("refs/heads/master", &id, 1, &flags);
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(end, "refs/heads/master");
    EXPECT_EQ(hex(id), id_a);
    EXPECT_EQ(flags, 0u);

    ASSERT_EQ(ref_read_id("refs/heads/extra", &id), 0);
    EXPECT_EQ(hex(id), id_b);

    end = ref_resolve_chain("HEAD", &id, 1, &flags);
    ASSERT_NE(end, nullptr);
    // After one hop the result names the target and not HEAD; the symbolic flag is what tells that
    // a hop took place.
    EXPECT_STREQ(end, "refs/heads/master");
    EXPECT_EQ(flags, ref_flag_symbolic);

    end = ref_resolve_chain("refs/s1", &id, 1, &flags);
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(end, "refs/heads/master");
    EXPECT_EQ(hex(id), id_a);
    // The limit alone causes the refusal: s0 to s1, s2, s3, s4 and master makes five hops, though
    // each file is well formed. The flags pointer may be null.
    EXPECT_EQ(ref_resolve_chain("refs/s0", &id, 1, nullptr), nullptr);
}

TEST(RefStore, SymbolicLinksAreFollowedOnlyToNamesInsideTheRepository)
{
    scratch_repo repo;
    test_support::scratch_dir outside;
    // The file outside holds a well-formed id, so a refusal must come from where it lies and not
    // from what it holds.
    write_file(outside.at("id"), id_c + "\n");
    repo.write("refs/heads/master", id_a + "\n");
    repo.write("config", id_b + "\n"); // holds an id, but is no reference
    struct link_case {
        const char *name;
        std::string target;   // the link's text
        const char *end;      // the name resolution ends at; null: refused
        const char *value;    // its value
    };
    // Relative texts count from the directory of the link, so deep climbs from refs/tags to refs
    // and down to heads/master. The up case climbs three levels from refs/heads, one above the
    // directory that holds refs, and then enters the outside directory by its last path component.
    // The chained case passes through sibling and still ends at master.
    const link_case cases[] = {
        {"refs/heads/sibling", "master", "refs/heads/master", id_a.c_str()},
        {"refs/tags/deep", "../heads/master", "refs/heads/master", id_a.c_str()},
        {"refs/heads/absolute", repo.at("refs/heads/master"), "refs/heads/master",
         id_a.c_str()},
        {"refs/heads/chained", "sibling", "refs/heads/master", id_a.c_str()},
        {"refs/heads/config", "../../config", nullptr, nullptr},
        {"refs/heads/away", outside.at("id"), nullptr, nullptr},
        {"refs/heads/up", "../../../" + outside.path.substr(outside.path.rfind('/') + 1) + "/id",
         nullptr, nullptr},
        {"refs/heads/dangling", "none", nullptr, nullptr},
    };
    // symlink makes no directories, and nothing has been written below refs/tags, so the deep case
    // needs this first.
    fs::create_directories(repo.at("refs/tags"));
    for (const auto &c : cases)
        ASSERT_EQ(symlink(c.target.c_str(), repo.at(c.name).c_str()), 0) << c.name;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without cached state, so its outcome cannot come from a case before it.
        ref_caches_invalidate();
        content_id id{};
        unsigned flags = 0;
        const char *end = ref_resolve_chain(c.name, &id, 1, &flags);
        if (!c.end) {
            EXPECT_EQ(end, nullptr) << end;
            continue;
        }
        ASSERT_NE(end, nullptr);
        EXPECT_STREQ(end, c.end);
        EXPECT_EQ(hex(id), c.value);
        // A followed link counts as a symbolic reference, just like a file that starts with
        // "ref:".
        EXPECT_EQ(flags, ref_flag_symbolic);
    }
}

TEST(RefStore, LinksToDirectoriesInTheReferenceTreeAreNotFollowed)
{
    scratch_repo repo;
    test_support::scratch_dir outside;
    write_file(outside.at("x"), id_c + "\n");
    repo.write("refs/heads/master", id_a + "\n");
    repo.write("refs/tags/v1", id_a + "\n");
    // This name runs through the directory link made below, but its value lies in the packed file,
    // so it must still be found.
    repo.write("packed-refs", id_b + " refs/heads/out/packed\n");
    fs::create_directories(repo.at("refs/heads"));
    ASSERT_EQ(symlink(outside.path.c_str(), repo.at("refs/heads/out").c_str()), 0);
    // The target is read from refs, so this leads to refs/tags. It stays inside the repository and
    // still must not be walked, or v1 would be listed a second time as refs/inside/v1.
    ASSERT_EQ(symlink("tags", repo.at("refs/inside").c_str()), 0);
    ASSERT_EQ(symlink("master", repo.at("refs/heads/alias").c_str()), 0);
    // The links were made behind the store's back, so anything cached is dropped before listing.
    ref_caches_invalidate();

    // Listing leaves out whatever lies behind a directory link; a link to
    // a file is still a symbolic reference.
    std::vector<seen_ref> seen;
    ref_visit_all_with_broken(collect, &seen);
    EXPECT_EQ(names_of(seen), (std::vector<std::string>{"refs/heads/alias", "refs/heads/master",
                                                        "refs/heads/out/packed", "refs/tags/v1"}));

    struct read_case {
        const char *name;
        const char *value; // in reading mode; null: refused
    };
    // The first two names have a real file with a valid id at the end of their path, so a null
    // result shows that the directory link stopped them. The third comes from the packed file, the
    // fourth from a link to a file.
    const read_case cases[] = {
        {"refs/heads/out/x", nullptr},
        {"refs/inside/v1", nullptr},
        {"refs/heads/out/packed", id_b.c_str()},
        {"refs/heads/alias", id_a.c_str()},
    };
    for (const read_case &c : cases) {
        SCOPED_TRACE(c.name);
        content_id id{};
        const char *end = ref_resolve_chain(c.name, &id, 1, nullptr);
        if (!c.value) {
            EXPECT_EQ(end, nullptr);
            // Nor can it be made there.
            EXPECT_EQ(ref_resolve_chain(c.name, &id, 0, nullptr), nullptr);
            continue;
        }
        ASSERT_NE(end, nullptr);
        // For the packed name this must be id_b, the value in packed-refs; nothing behind the link
        // has that id.
        EXPECT_EQ(hex(id), c.value);
    }
}

TEST(RefStore, FilesThatHoldNoReferenceDoNotResolve)
{
    scratch_repo repo;
    // One digit short, one character that is not hex, and a target that is blank or lies outside
    // the names allowed. The first three never yield an id; the others look symbolic but lead
    // nowhere.
    const std::pair<const char *, std::string> bad[] = {
        {"refs/heads/short", "abc"},
        {"refs/heads/not-hex", std::string(39, '1') + "g\n"},
        {"refs/heads/cut", std::string(39, '1')},
        {"refs/heads/blank-target", "ref:   \n"},
        {"refs/heads/outside", "ref: ../../etc/passwd\n"},
        {"refs/heads/to-config", "ref: config\n"},
    };
    // Holds a valid id, so the to-config case is refused for the name of its target and not for
    // the content found there.
    repo.write("config", id_a + "\n");
    for (const auto &[name, content] : bad) {
        repo.write(name, content);
        content_id id;
        EXPECT_EQ(ref_resolve_chain(name, &id, 1, nullptr), nullptr) << name;
        // Mode 0 accepts a missing reference, but a file that is there and cannot be understood is
        // not a missing one.
        EXPECT_EQ(ref_resolve_chain(name, &id, 0, nullptr), nullptr) << name;
    }
    // A directory where the file would be.
    fs::create_directories(repo.at("refs/heads/dir/x"));
    content_id id;
    // Cleared first, so that EISDIR below must come from this call.
    errno = 0;
    EXPECT_EQ(ref_resolve_chain("refs/heads/dir", &id, 0, nullptr), nullptr);
    EXPECT_EQ(errno, EISDIR);
}

TEST(RefStore, MissingReferencesResolveOnlyOutsideReadingMode)
{
    scratch_repo repo;
    repo.write("HEAD", "ref: refs/heads/unborn\n");
    // Starts as a real id, so the zeros checked below must have been written by the call.
    content_id id = id_of(id_a);
    unsigned flags;
    // In reading mode a missing name is a failure, not a zero id.
    EXPECT_EQ(ref_resolve_chain("refs/heads/none", &id, 1, nullptr), nullptr);
    const char *end = ref_resolve_chain("HEAD", &id, 0, &flags);
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(end, "refs/heads/unborn");
    // Outside reading mode the chain may end at a name without a value. The caller gets that name
    // with an all-zero id, which is how a branch that does not exist yet looks.
    EXPECT_EQ(hex(id), std::string(40, '0'));
    EXPECT_EQ(flags, ref_flag_symbolic);
    // Names that are not storable never become paths, in either mode.
    for (const char *name : {"../x", "config", "refs/heads/a..b", "refs/heads/x.lock", ""}) {
        // In turn: a path that climbs out, a name outside refs/, two dots in a row, the suffix of
        // lock files, and an empty name. Mode 0 is the more lenient one, so a refusal here cannot
        // be blamed on a missing file.
        EXPECT_EQ(ref_resolve_chain(name, &id, 0, nullptr), nullptr) << name;
        EXPECT_EQ(errno, EINVAL) << name;
    }
}

TEST(RefStore, ReadsThePackedFileWithItsPeeledLines)
{
    scratch_repo repo;
    repo.write("packed-refs",
               "# vok packed refs: peeled \n" +
               id_a + " refs/tags/v1\n"
               "^" + id_b + "\n" +
               id_c + " refs/heads/master\n"
               "^" + id_c.substr(1) + "\n" +  // too short: ignored
               id_b + "  refs/heads/two-spaces\n" +
               id_b + " refs/heads/" + std::string(300, 'x') + "\n" +
               id_b + " refs/heads/no-newline");
    // The list comes sorted by name, not in file order: refs/tags/v1 is the first line of the file
    // and the last node.
    const ref_node *list = ref_packed_list(nullptr);
    std::vector<seen_ref> seen;
    for (const ref_node *node = list; node; node = node->next)
        seen.push_back({node->name, hex(node->id), node->flags});
    // The word "peeled" in the header marks each node as peeled-known, whether or not a peeled
    // line follows it.
    const unsigned peeled = ref_flag_packed | ref_flag_peeled;
    // The last line is read without its newline; a long name is read whole.
    ASSERT_EQ(seen, (std::vector<seen_ref>{{"refs/heads/master", id_c, peeled},
                                           {"refs/heads/no-newline", id_b, peeled},
                                           {"refs/heads/" + std::string(300, 'x'), id_b, peeled},
                                           {"refs/tags/v1", id_a, peeled}}));
    // Three steps on is refs/tags/v1, whose "^" line gave the id. A peeled line belongs to the
    // reference line just before it.
    EXPECT_EQ(hex(list->next->next->next->peeled), id_b);
    // The "^" line after master has 39 digits and is dropped, so the peeled id stays zero while
    // the reference itself is kept.
    EXPECT_EQ(hex(list->peeled), std::string(40, '0'));

    content_id id;
    unsigned flags;
    ASSERT_NE(ref_resolve_chain("refs/tags/v1", &id, 1, &flags), nullptr);
    EXPECT_EQ(hex(id), id_a);
    // Resolving reports the packed flag alone; the peeled bit seen in the node is not passed on.
    EXPECT_EQ(flags, ref_flag_packed);
    // Peeled-known without a peeled line: the reference peels to zeros.
    ASSERT_EQ(ref_peel_to_id("refs/heads/master", &id), 0);
    EXPECT_EQ(hex(id), std::string(40, '0'));
    // Here the packed file gives the answer: no object with either id was stored in this
    // repository.
    ASSERT_EQ(ref_peel_to_id("refs/tags/v1", &id), 0);
    EXPECT_EQ(hex(id), id_b);
}

TEST(RefStore, APackedFileEndingWithoutANewlineLosesNothing)
{
    // Each content is put after the same header, and the last piece of it has no newline.
    struct ending_case {
        const char *label;
        std::string content;
        std::vector<std::string> names;
        std::string peeled_of_last; // the peeled id of the last name listed
    };
    const std::string zero(40, '0');
    // A whole id with a name, or "^" with a whole id, counts as a line even at the end of the
    // file. An id cut at 20 digits, or one followed by a blank and no name, is dropped and leaves
    // the lines before it untouched.
    const ending_case cases[] = {
        {"a reference line", id_a + " refs/heads/a\n" + id_b + " refs/heads/b",
         {"refs/heads/a", "refs/heads/b"}, zero},
        {"a peeled line", id_a + " refs/tags/t\n^" + id_b, {"refs/tags/t"}, id_b},
        {"the only line", id_c + " refs/heads/c", {"refs/heads/c"}, zero},
        {"a cut id is no line", id_a + " refs/heads/a\n" + id_b.substr(0, 20),
         {"refs/heads/a"}, zero},
        {"no name is no line", id_a + " refs/heads/a\n" + id_b + " ", {"refs/heads/a"}, zero},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // A new repository for each case, so no packed list carries over to the next one.
        scratch_repo repo;
        repo.write("packed-refs", "# vok packed refs: peeled \n" + c.content);
        std::vector<std::string> names;
        const ref_node *last = nullptr;
        for (const ref_node *node = ref_packed_list(nullptr); node; node = node->next) {
            names.push_back(node->name);
            last = node;
        }
        EXPECT_EQ(names, c.names);
        // Stops before last is followed when nothing was listed.
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(hex(last->peeled), c.peeled_of_last);
    }
}

TEST(RefStore, PackedReferencesWithoutTheTraitAreNotPeeledKnown)
{
    scratch_repo repo;
    repo.write("packed-refs", "# vok packed refs:\n" + id_a + " refs/tags/v1\n^" + id_b + "\n");
    const ref_node *list = ref_packed_list(nullptr);
    ASSERT_NE(list, nullptr);
    // Without the word in the header the peeled id is still stored, but the node does not claim to
    // be peeled-known. A node with zeros then means "not known" and not "nothing to peel to".
    EXPECT_EQ(list->flags, ref_flag_packed);
    EXPECT_EQ(hex(list->peeled), id_b);
}

TEST(RefStoreDeath, DuplicatePackedNamesWarnOrAreFatal)
{
    {
        // The block ends this repository before the second one is made for the fatal case.
        scratch_repo repo;
        repo.write("packed-refs", id_a + " refs/heads/x\n" + id_a + " refs/heads/x\n");
        testing::internal::CaptureStderr();
        const ref_node *list = ref_packed_list(nullptr);
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(list, nullptr);
        // Two lines with the same name and the same id do no harm: one node is kept, and the
        // message names the reference.
        EXPECT_EQ(list->next, nullptr);
        EXPECT_NE(err.find("refs/heads/x"), std::string::npos) << err;
    }
    // With two different ids there is no telling which one holds, so the program ends with status
    // 128. EXPECT_EXIT runs the block in a child process, which keeps the test program alive.
    EXPECT_EXIT(
        {
            scratch_repo repo;
            repo.write("packed-refs", id_a + " refs/heads/x\n" + id_b + " refs/heads/x\n");
            ref_packed_list(nullptr);
        },
        testing::ExitedWithCode(128), "refs/heads/x");
}

TEST(RefStore, SortingKeepsEveryNodeInByteOrder)
{
    // Each list is given in the order of its names; the result is every name
    // once, in byte order. Lists already in order or reversed take the short
    // path, and a duplicate in either must still send them through the merge.
    std::vector<std::string> scrambled;
    // 17 and 37 have no common factor, so each number from 0 to 36 comes up once, in the order 0,
    // 17, 34, 14 and so on.
    for (int i = 0; i < 37; i++)
        scrambled.push_back("refs/heads/n" + std::to_string((i * 17) % 37));
    std::vector<std::string> ascending = scrambled;
    // Byte order, not number order: n10 comes before n2.
    std::sort(ascending.begin(), ascending.end());
    std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
    std::vector<std::string> descending_twice = descending;
    // The copy goes in front of the original, so positions 5 and 6 hold the same name and the list
    // is in reverse order but for that pair.
    descending_twice.insert(descending_twice.begin() + 5, descending[5]);
    std::vector<std::string> ascending_twice = ascending;
    ascending_twice.push_back(ascending.back());
    // Capitals come before small letters in byte order, so the result must be B, Z, a; an order
    // that ignores case would give a, B, Z.
    std::vector<std::string> case_order = {"refs/tags/B", "refs/tags/a", "refs/tags/Z"};
    const std::vector<std::string> *lists[] = {&scrambled, &ascending, &descending,
                                               &descending_twice, &ascending_twice, &case_order};
    for (const std::vector<std::string> *given : lists) {
        ref_node *list = nullptr;
        // Points at the link to be filled next, so nodes are appended in the given order and the
        // first needs no special case. The end of the list rests on ref_node_make leaving next
        // null.
        ref_node **tail = &list;
        for (const std::string &name : *given) {
            *tail = ref_node_make(name.c_str(), name.size());
            tail = &(*tail)->next;
        }
        std::vector<std::string> expected = *given;
        std::sort(expected.begin(), expected.end());
        // unique drops equal neighbours and nothing else, which is why the sort has to come first.
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        // Sorting relinks the nodes, so the old head may now be anywhere in the list and must be
        // replaced by the result.
        list = ref_list_sort(list);
        std::vector<std::string> names;
        for (const ref_node *node = list; node; node = node->next)
            names.push_back(node->name);
        EXPECT_EQ(names, expected) << given->front() << " first, " << given->size() << " names";
        ref_list_free(list);
    }
}

TEST(RefStore, WalksMergeLooseOverPackedAndSkipBrokenOrMissing)
{
    scratch_repo repo;
    // These ids have objects in the scratch store, unlike id_a, which the walk below treats as
    // missing.
    content_id one = repo.store("blob", "one");
    content_id two = repo.store("blob", "two");
    repo.write("packed-refs", hex(one) + " refs/heads/both\n" + hex(one) +
                                  " refs/heads/packed-only\n" + hex(two) + " refs/tags/t\n");
    // The packed file gives this name the id of "one" and the loose file that of "two". The walk
    // must report "two" with flags 0, since the loose value wins.
    repo.write("refs/heads/both", hex(two) + "\n");
    repo.write("refs/heads/loose/deep", hex(one) + "\n");
    repo.write("refs/heads/broken", "garbage\n");
    repo.write("refs/heads/missing", id_a + "\n");
    // This name and the hidden one hold a good id, so they stay out of both walks because of their
    // names alone.
    repo.write("refs/heads/ignored.lock", hex(one) + "\n");
    repo.write("refs/heads/.hidden", hex(one) + "\n");

    std::vector<seen_ref> seen;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ref_visit_all(collect, &seen), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(seen, (std::vector<seen_ref>{{"refs/heads/both", hex(two), 0},
                                           {"refs/heads/loose/deep", hex(one), 0},
                                           {"refs/heads/packed-only", hex(one), ref_flag_packed},
                                           {"refs/tags/t", hex(two), ref_flag_packed}}));
    // A reference whose object is missing is skipped with a message that names it, while the walk
    // still returns 0.
    EXPECT_NE(err.find("refs/heads/missing"), std::string::npos) << err;

    seen.clear();
    // This walk also reports the two names left out above: broken, whose file cannot be read as a
    // reference, and missing, whose object is not there.
    EXPECT_EQ(ref_visit_all_with_broken(collect, &seen), 0);
    EXPECT_EQ(names_of(seen),
              (std::vector<std::string>{"refs/heads/both", "refs/heads/broken",
                                        "refs/heads/loose/deep", "refs/heads/missing",
                                        "refs/heads/packed-only", "refs/tags/t"}));
    EXPECT_EQ(seen[1].flags, ref_flag_broken);

    seen.clear();
    testing::internal::CaptureStderr();
    ref_visit_branches(collect, &seen);
    testing::internal::GetCapturedStderr();
    // The branch walk cuts refs/heads/ from the names it reports but keeps deeper levels, as in
    // loose/deep. It skips broken and missing just as the full walk does.
    EXPECT_EQ(names_of(seen), (std::vector<std::string>{"both", "loose/deep", "packed-only"}));

    seen.clear();
    ref_visit_tags(collect, &seen);
    EXPECT_EQ(names_of(seen), std::vector<std::string>{"t"});
}

TEST(RefStore, APackingRunOfAnotherProcessIsSeenByLookupsAndWalksThatCome)
{
    // Each case runs both a lookup and a walk; walk_first says which of them meets the changed
    // files first and so has to notice the change.
    struct packing_case {
        const char *label;
        std::string packed_before; // "" for no packed file
        bool walk_first;           // a walk comes first after the run, else a lookup
    };
    const packing_case cases[] = {
        {"a lookup after the packed file was replaced", hex_of_line(id_a, "refs/heads/old"),
         false},
        {"a walk after the packed file was replaced", hex_of_line(id_a, "refs/heads/old"), true},
        {"a lookup after a packed file was made", "", false},
        {"a walk after a packed file was made", "", true},
    };
    for (const packing_case &c : cases) {
        SCOPED_TRACE(c.label);
        scratch_repo repo;
        content_id one = repo.store("blob", "one");
        if (!c.packed_before.empty())
            repo.write("packed-refs", c.packed_before);
        repo.write("refs/heads/fresh", hex(one) + "\n");
        // A name found nowhere has the packed list read.
        content_id id;
        // A lookup of a loose name could end before the packed file is needed. This one fails, so
        // the old packed list, or the lack of one, is known before the other process steps in.
        EXPECT_EQ(ref_read_id("refs/heads/none", &id), -1);
        // Kept to show that reading the list anew does not free nodes a caller may still hold. It
        // is null in the cases without a packed file.
        const ref_node *before = ref_packed_list(nullptr);

        // The other process writes the new file beside the old one, renames
        // it into place, then removes the loose file.
        repo.write("packed-refs.lock", c.packed_before + hex_of_line(hex(one), "refs/heads/fresh"));
        // The rename comes before the removal, so the reference is in at least one place at each
        // moment. In the other order a reader could find it in neither.
        fs::rename(repo.at("packed-refs.lock"), repo.at("packed-refs"));
        fs::remove(repo.at("refs/heads/fresh"));

        for (int step = 0; step < 2; step++) {
            // With walk_first set, step 0 walks and step 1 looks up; without it the two change
            // places.
            if ((step == 0) == c.walk_first) {
                std::vector<seen_ref> seen;
                ref_visit_all(collect, &seen);
                // The packed flag shows that the value came from the new file; a cached loose
                // entry would have flags 0.
                EXPECT_NE(std::find(seen.begin(), seen.end(),
                                    seen_ref{"refs/heads/fresh", hex(one), ref_flag_packed}),
                          seen.end());
            } else {
                EXPECT_EQ(ref_read_id("refs/heads/fresh", &id), 0);
                EXPECT_EQ(hex(id), hex(one));
            }
        }
        // Nodes of the list read before are still there to read.
        if (before) {
            EXPECT_STREQ(before->name, "refs/heads/old");
        }
    }
}

// The data pointer is an int that counts the calls. The first call returns 0 and the second 42, a
// value that can be told from plain success or failure.
int stop_at_second(const char *, const content_id &, unsigned, void *data)
{
    return ++*static_cast<int *>(data) == 2 ? 42 : 0;
}

TEST(RefStore, AVisitorsNonZeroResultEndsTheWalk)
{
    scratch_repo repo;
    content_id one = repo.store("blob", "one");
    for (const char *name : {"refs/heads/a", "refs/heads/b", "refs/heads/c"})
        repo.write(name, hex(one) + "\n");
    int calls = 0;
    // The visitor's result is handed back unchanged, and with three names there was one more left
    // to visit.
    EXPECT_EQ(ref_visit_all(stop_at_second, &calls), 42);
    EXPECT_EQ(calls, 2);
}

TEST(RefStore, ExtraReferencesComeFirstNewestFirst)
{
    scratch_repo repo;
    content_id one = repo.store("blob", "one");
    repo.write("refs/heads/a", hex(one) + "\n");
    // The id has an object in the store, so the walk has no reason to leave these names out.
    ref_extra_add("extra/old", one, 0);
    ref_extra_add("extra/new", one, 0);
    std::vector<seen_ref> seen;
    ref_visit_all(collect, &seen);
    EXPECT_EQ(names_of(seen), (std::vector<std::string>{"extra/new", "extra/old", "refs/heads/a"}));
    // Extra references are not tied to a repository, so without this they would show up in the
    // next walk and in later tests.
    ref_extra_clear();
    seen.clear();
    ref_visit_all(collect, &seen);
    EXPECT_EQ(names_of(seen), std::vector<std::string>{"refs/heads/a"});
}

TEST(RefStore, GlobWalksMatchFullNames)
{
    scratch_repo repo;
    content_id one = repo.store("blob", "one");
    for (const char *name : {"refs/heads/main", "refs/heads/topic/a", "refs/heads/topic/b",
                             "refs/tags/v1", "refs/tags/v2", "refs/tags/x1"})
        repo.write(name, hex(one) + "\n");
    struct glob_case {
        const char *pattern;
        const char *prefix;
        std::vector<std::string> names;
    };
    // A pattern without wildcards names a directory, with or without the slash at its end. So
    // heads/topic finds what lies below it, while heads/ma finds nothing, although refs/heads/main
    // starts that way. With no prefix given, refs/ may be left out of the pattern; with one, the
    // pattern is matched below that prefix.
    const glob_case cases[] = {
        {"heads/topic", nullptr, {"refs/heads/topic/a", "refs/heads/topic/b"}},
        {"heads/topic/", nullptr, {"refs/heads/topic/a", "refs/heads/topic/b"}},
        {"refs/tags/v*", nullptr, {"refs/tags/v1", "refs/tags/v2"}},
        {"tags/?1", nullptr, {"refs/tags/v1", "refs/tags/x1"}},
        {"v[2]", "refs/tags/", {"refs/tags/v2"}},
        {"heads/ma", nullptr, {}},
    };
    for (const auto &c : cases) {
        std::vector<seen_ref> seen;
        ref_visit_glob_under(collect, c.pattern, c.prefix, &seen);
        EXPECT_EQ(names_of(seen), c.names) << c.pattern;
    }
}

TEST(RefStore, HeadWalkAndSymbolicReport)
{
    scratch_repo repo;
    content_id one = repo.store("blob", "one");
    std::vector<seen_ref> seen;
    // A repository without a HEAD that resolves is no error: the visitor is not called and the
    // result is 0.
    EXPECT_EQ(ref_visit_head(collect, &seen), 0);
    EXPECT_TRUE(seen.empty());
    repo.write("refs/heads/master", hex(one) + "\n");
    repo.write("HEAD", "ref: refs/heads/master\n");
    repo.write("refs/remotes/o/HEAD", "ref: refs/heads/master\n");
    repo.write("refs/remotes/o/other", "ref: refs/heads/other\n");
    ref_visit_head(collect, &seen);
    // The walk reports the name HEAD itself with the id of its target, not the target's name.
    EXPECT_EQ(seen, (std::vector<seen_ref>{{"HEAD", hex(one), ref_flag_symbolic}}));

    char *text = nullptr;
    size_t size = 0;
    // open_memstream sets text and size when the stream is flushed or closed, so text may be read
    // after fclose and must be freed here.
    FILE *out = open_memstream(&text, &size);
    ref_report_symrefs_to(out, "points: %s\n", "refs/heads/master");
    fclose(out);
    // HEAD points at the same branch but lies outside refs/ and is not reported; o/other is left
    // out because its target differs.
    EXPECT_STREQ(text, "points: refs/remotes/o/HEAD\n");
    free(text);
}

TEST(RefStore, NameAvailability)
{
    ref_node *list = nullptr;
    for (const char *name : {"refs/heads/a/b/c", "refs/heads/x", "refs/heads/bc"}) {
        ref_node *node = ref_node_make(name, strlen(name));
        // Each node goes in front of the others, so the list is in reverse order until it is
        // sorted.
        node->next = list;
        list = node;
    }
    list = ref_list_sort(list);
    struct availability_case {
        const char *name;
        // An existing name that is left out of the check, or null for none. With refs/heads/x
        // ignored, refs/heads/x/y no longer clashes.
        const char *ignore;
        int available;
    };
    // Two names clash when one is the other followed by a slash and more. A shared beginning that
    // stops elsewhere is no clash: a/b/cd and a/b/c can live side by side.
    const availability_case cases[] = {
        {"refs/heads/a/b", nullptr, 0},     // a leading directory of a/b/c
        {"refs/heads/a", nullptr, 0},
        {"refs/heads/x/y", nullptr, 0},     // x exists as a file
        {"refs/heads/b", nullptr, 1},       // bc is no directory of b
        {"refs/heads/x", nullptr, 1},       // equal names do not clash
        {"refs/heads/x/y", "refs/heads/x", 1},
        {"refs/heads/a/b/cd", nullptr, 1},
    };
    for (const auto &c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(ref_name_available(c.name, c.ignore, list), c.available) << c.name;
        std::string err = testing::internal::GetCapturedStderr();
        // A refusal must say why on stderr, and a free name must not print anything.
        EXPECT_EQ(err.empty(), c.available == 1) << c.name << ": " << err;
    }
    ref_list_free(list);
}

TEST(RefStore, ShortNamesAndRules)
{
    scratch_repo repo;
    content_id one = repo.store("blob", "one");
    repo.write("refs/heads/master", hex(one) + "\n");
    repo.write("refs/heads/both", hex(one) + "\n");
    repo.write("refs/tags/both", hex(one) + "\n");
    repo.write("refs/remotes/origin/HEAD", "ref: refs/remotes/origin/main\n");
    repo.write("refs/remotes/origin/main", hex(one) + "\n");
    struct abbreviation_case {
        const char *full;
        int strict;
        const char *expected;
    };
    // A short name is good when looking it up leads back to the full one. Tags are tried before
    // branches, so "both" means the tag and the branch needs heads/both. Strict mode asks that no
    // other rule finds a reference either, which makes the tag tags/both.
    const abbreviation_case cases[] = {
        {"refs/heads/master", 0, "master"},
        {"refs/tags/both", 0, "both"},
        {"refs/heads/both", 0, "heads/both"},  // "both" would name the tag first
        {"refs/remotes/origin/HEAD", 0, "origin"},
        {"refs/remotes/origin/main", 0, "origin/main"},
        {"refs/tags/both", 1, "tags/both"},    // strict: the branch is named too
        {"HEAD", 0, "HEAD"},
    };
    for (const auto &c : cases) {
        char *short_name = ref_abbreviate_name(c.full, c.strict);
        EXPECT_STREQ(short_name, c.expected) << c.full << " strict " << c.strict;
        // The short name is allocated for the caller, who has to free it.
        free(short_name);
    }
    EXPECT_STREQ(ref_strip_namespace("refs/heads/a/b"), "a/b");
    EXPECT_STREQ(ref_strip_namespace("refs/tags/v1"), "v1");
    EXPECT_STREQ(ref_strip_namespace("refs/remotes/o/m"), "o/m");
    // Names outside heads, tags and remotes come back whole.
    EXPECT_STREQ(ref_strip_namespace("refs/notes/x"), "refs/notes/x");
    EXPECT_EQ(ref_matches_rules("master", "refs/heads/master", ref_rule_formats), 1);
    // One of the rules adds /HEAD to a remote's name, so origin is enough.
    EXPECT_EQ(ref_matches_rules("origin", "refs/remotes/origin/HEAD", ref_rule_formats), 1);
    // A rule must give the whole name; a beginning of it is no match.
    EXPECT_EQ(ref_matches_rules("mast", "refs/heads/master", ref_rule_formats), 0);
}

TEST(RefStore, NestedRepositoriesAreReadWithoutCaching)
{
    scratch_repo repo;
    content_id one = repo.store("blob", "one");
    std::string sub = repo.at("work/sub");
    write_file(sub + "/.vok/HEAD", "ref: refs/heads/main\n");
    write_file(sub + "/.vok/refs/heads/main", id_a + "\n");
    write_file(sub + "/.vok/packed-refs", id_b + " refs/tags/v1\n");

    content_id id;
    // The path of the nested repository may end in a slash; the calls below leave it out.
    ASSERT_EQ(ref_resolve_nested((sub + "/").c_str(), "HEAD", &id), 0);
    EXPECT_EQ(hex(id), id_a);
    ASSERT_EQ(ref_resolve_nested(sub.c_str(), "refs/tags/v1", &id), 0);
    // The nested repository has no loose file for this tag, so the id must come from its own
    // packed-refs.
    EXPECT_EQ(hex(id), id_b);
    EXPECT_EQ(ref_resolve_nested(sub.c_str(), "refs/tags/none", &id), -1);
    // An empty path is refused instead of being taken as the current repository.
    EXPECT_EQ(ref_resolve_nested("", "HEAD", &id), -1);
    write_file(sub + "/.vok/refs/heads/evil", "ref: ../../../../outside\n");
    EXPECT_EQ(ref_resolve_nested(sub.c_str(), "refs/heads/evil", &id), -1);

    std::vector<seen_ref> seen;
    ref_visit_head_nested(sub.c_str(), collect, &seen);
    // The nested walk reports flags 0 though HEAD is symbolic there, unlike the walk over this
    // repository's own HEAD.
    EXPECT_EQ(seen, (std::vector<seen_ref>{{"HEAD", id_a, 0}}));
    // The nested objects are not in this store: the walk over branches with
    // broken ones sees the loose ref, rebuilt for every call.
    write_file(sub + "/.vok/refs/heads/second", hex(one) + "\n");
    seen.clear();
    testing::internal::CaptureStderr();
    ref_visit_branches_nested(sub.c_str(), collect, &seen);
    testing::internal::GetCapturedStderr();
    // "second" holds an id whose object is in this store. "main" holds id_a, which is not, and is
    // therefore skipped.
    EXPECT_EQ(names_of(seen), std::vector<std::string>{"second"});
}

} // namespace
