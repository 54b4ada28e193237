// Tests of the delta search: decisions that do not depend on the thread
// count, the limits on size, depth and window memory, and the segments.
#include "objects/pack_create/delta_search.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/locations/replace_setting.h"
#include "objects/pack/pack_format.h"
#include "objects/pack_create/pack_create.h"
#include "objects/store/object_store.h"

namespace {

// Texts that share most of their lines with the others of their group.
std::string group_text(int group, int member)
{
    std::string text;
    for (int line = 0; line < 40 + group % 7; line++)
        text += "group " + std::to_string(group) + " line " + std::to_string(line) +
                " of the shared part of these files\n";
    for (int extra = 0; extra < member; extra++)
        text += "member line " + std::to_string(member * 31 + extra) + "\n";
    return text;
}

// Builds a run from objects registered in memory, so the tests need no pack on disk. Objects are
// added first, then searched, and the results are read from run.entries.
struct search_fixture {
    packgen_run run;
    std::vector<std::string> texts;

    search_fixture() { replace_lookup_on = 0; }
    ~search_fixture() { packgen_release(&run); }

    void add(const std::string &text, const std::string &path, int type = obj_type_blob)
    {
        content_id id;
        odb_register_memory_object(text.data(), text.size(), type, &id);
        // The result must be 1, a new entry: for a text added before, nothing would be appended
        // and entries.back() below would be some other object.
        ASSERT_EQ(packgen_add_entry(&run, id, type, path.c_str(), 0), 1);
        packgen_entry &entry = run.entries.back();
        // The search sorts and filters by type and size, so both are filled in here.
        entry.type = type;
        entry.size = text.size();
        texts.push_back(text);
    }
    void add_groups(int groups, int members)
    {
        // All members of a group share one path and so one name hash, which puts them next to each
        // other in the sorted list.
        for (int g = 0; g < groups; g++)
            for (int m = 0; m < members; m++)
                add(group_text(g, m), "dir" + std::to_string(g) + "/file" + std::to_string(g));
    }
    void search(int threads)
    {
        run.settings.threads = threads;
        run.linked = 1;
        packgen_search_deltas(&run);
    }
    // Each entry's base (as a table index, -1 for none) and delta size.
    std::vector<std::pair<long, uint64_t>> decisions() const
    {
        // Bases are given as table indexes because pointers from two fixtures could not be
        // compared.
        std::vector<std::pair<long, uint64_t>> out;
        for (const packgen_entry &entry : run.entries)
            out.emplace_back(entry.delta_base ? entry.delta_base - run.entries.data() : -1,
                             entry.delta_size);
        return out;
    }
    int chain_depth(const packgen_entry *entry) const
    {
        int depth = 0;
        for (; entry->delta_base; entry = entry->delta_base)
            depth++;
        return depth;
    }
};

// Runs the same 720 objects with each thread count on a fresh fixture. With a window of 10 the
// planned size is 176, and a cut there moves on to 180, the end of a group of 12, so there are
// several segments to share out.
TEST(DeltaSearch, DecisionsAreTheSameForAnyThreadCount)
{
    std::vector<std::pair<long, uint64_t>> first;
    for (int threads : {1, 2, 3, 8}) {
        search_fixture f;
        f.add_groups(60, 12);
        f.search(threads);
        auto got = f.decisions();
        size_t deltas = 0;
        for (auto &d : got)
            deltas += d.first >= 0;
        // Without this, a search that finds nothing would pass, as empty decisions are equal too.
        EXPECT_GT(deltas, f.run.entries.size() / 2) << threads;
        // The run with one thread sets the decisions that the others must match.
        if (first.empty())
            first = got;
        else
            EXPECT_EQ(got, first) << "with " << threads << " threads";
    }
}

TEST(DeltaSearch, LimitsOnSizeDepthAndMemory)
{
    // A window_memory of 0 means no limit. With 1 byte, any loaded object is over the limit, so
    // the window shrinks to its last candidate but must still find deltas.
    struct limits_case {
        const char *name;
        int depth;
        unsigned long window_memory;
        int window;
    } cases[] = {
        {"depth 1 keeps every base whole", 1, 0, 10},
        {"depth 3 bounds every chain", 3, 0, 10},
        {"one byte of window memory keeps one candidate", 50, 1, 10},
        {"a window of one", 50, 0, 1},
    };
    for (const limits_case &c : cases) {
        search_fixture f;
        f.run.settings.depth = c.depth;
        f.run.settings.window_memory = c.window_memory;
        f.run.settings.window = c.window;
        f.add_groups(6, 10);
        // Two threads are asked for, but the 60 objects fill only one segment when the window is
        // 10 (at least 176 entries), and that is searched on the calling thread. A window of 1
        // plans segments of 32.
        f.search(2);
        size_t deltas = 0;
        for (const packgen_entry &entry : f.run.entries) {
            EXPECT_LE(f.chain_depth(&entry), c.depth) << c.name;
            if (entry.delta_base) {
                deltas++;
                // A later delta may be larger than the one it replaces, but only in proportion to
                // the levels it gains, so the first bound of size / 2 - 20 holds for whichever
                // delta is kept.
                EXPECT_LT(entry.delta_size, entry.size / 2) << c.name;
                EXPECT_EQ(entry.delta_base->type, entry.type) << c.name;
            }
        }
        EXPECT_GT(deltas, 0u) << c.name;
    }
}

TEST(DeltaSearch, SmallObjectsAndForbiddenPathsStayWhole)
{
    search_fixture f;
    // These texts have 13 to 18 bytes, below packgen_delta_min_size. They share a path and nearly
    // all their content, so only their size keeps them whole.
    std::string small = "a short text\n";
    for (int i = 0; i < 6; i++)
        f.add(small + std::string(static_cast<size_t>(i), 'x'), "same/name");
    f.add_groups(1, 4);
    // Entries 0 to 5 are the small texts, so 6 is the first member of the group; 7 to 9 remain
    // free to use each other.
    f.run.entries[6].no_delta = 1;
    f.search(1);
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(f.run.entries[static_cast<size_t>(i)].delta_base, nullptr) << i;
    int later = 0;
    for (size_t i = 7; i < f.run.entries.size(); i++)
        later += f.run.entries[i].delta_base != nullptr;
    EXPECT_GT(later, 0);
}

// Counts the questions put to the hook below; each case sets it back to 0.
int paths_asked;

// Forbids no path, so a case without deltas cannot be due to the paths. The count shows whether
// the path settings were read at all.
int count_path_question(const char *)
{
    paths_asked++;
    return 0;
}

TEST(DeltaSearch, ObjectsStoredWholeInOnePackAreSearchedOnlyWhenSomethingCanCome)
{
    // The search is left out only when it could find nothing: every
    // candidate stored whole in the one pack they all come from.
    struct store_case {
        const char *name;
        int reuse_delta;
        int elsewhere;     // entry placed in another pack (-1: none)
        int loose;         // entry in no pack (-1: none)
        int stored_delta;  // entry stored as a delta whose base is not listed (-1: none)
        bool searched;
    } cases[] = {
        {"all whole in one pack", 1, -1, -1, -1, false},
        {"stored deltas not reused", 0, -1, -1, -1, true},
        {"one object in another pack", 1, 5, -1, -1, true},
        {"one loose object", 1, -1, 5, -1, true},
        {"one stored delta on an unlisted base", 1, -1, -1, 5, true},
    };
    // Empty handles are enough, because the search only compares their addresses.
    pack_handle one{}, other{};
    for (const store_case &c : cases) {
        search_fixture f;
        f.run.settings.reuse_delta = c.reuse_delta;
        f.run.path_forbids_delta = count_path_question;
        paths_asked = 0;
        f.add_groups(2, 6);
        for (size_t i = 0; i < f.run.entries.size(); i++) {
            packgen_entry &entry = f.run.entries[i];
            entry.source_pack = static_cast<int>(i) == c.loose        ? nullptr
                                : static_cast<int>(i) == c.elsewhere ? &other
                                                                     : &one;
            // A source_type equal to the entry's own type means the object is stored whole.
            entry.source_type =
                static_cast<int>(i) == c.stored_delta ? pack_type_ref_delta : entry.type;
        }
        f.search(2);
        size_t deltas = 0;
        for (const packgen_entry &entry : f.run.entries)
            deltas += entry.delta_base != nullptr;
        // Only the presence of deltas is tested, as their number differs by case: with one stored
        // delta, entry 5 alone may gain a base, since the others stay whole under the same-pack
        // rule.
        EXPECT_EQ(deltas > 0, c.searched) << c.name;
        EXPECT_EQ(paths_asked > 0, c.searched) << c.name;
    }
}

TEST(DeltaSearch, SegmentsKeepRunsOfOneNameTogether)
{
    std::vector<packgen_entry> entries(40);
    std::vector<packgen_entry *> list;
    for (size_t i = 0; i < entries.size(); i++) {
        // Runs of 7 entries per name, with a run of unnamed ones at the end.
        entries[i].name_hash = i < 35 ? static_cast<uint32_t>(100 - i / 7) : 0;
        list.push_back(&entries[i]);
    }
    // The cut planned at 10 falls into the run 7 to 13 and moves to 14; the next, at 24, moves to
    // 28. The one at 38 lies among the unnamed entries and stays, which gives 0, 14, 28, 38 and
    // 40.
    auto cuts = packgen_cut_segments(list.data(), list.size(), 10);
    ASSERT_GE(cuts.size(), 3u);
    EXPECT_EQ(cuts.front(), 0u);
    EXPECT_EQ(cuts.back(), list.size());
    for (size_t i = 1; i + 1 < cuts.size(); i++) {
        size_t at = cuts[i];
        EXPECT_TRUE(!list[at]->name_hash || list[at]->name_hash != list[at - 1]->name_hash)
            << "cut at " << at;
        EXPECT_GE(at - cuts[i - 1], 10u);
    }
    // The size grows with the list and never falls below the window's share.
    EXPECT_EQ(packgen_segment_size(10, 10), 16u * 11);
    // Here the list decides: (64000 + 255) / 256 = 250, above the minimum of 176 for this window.
    EXPECT_EQ(packgen_segment_size(64000, 10), 250u);
}

TEST(PackCreateTable, EntriesNamesAndPreferredBases)
{
    replace_lookup_on = 0;
    packgen_run run;
    content_id a, b;
    odb_register_memory_object("first\n", 6, obj_type_blob, &a);
    odb_register_memory_object("second\n", 7, obj_type_blob, &b);
    EXPECT_EQ(packgen_add_entry(&run, a, 0, "x/y", 0), 1);
    // Adding the same object again returns 0 and leaves to_write as it was.
    EXPECT_EQ(packgen_add_entry(&run, a, 0, "x/y", 0), 0);
    EXPECT_EQ(packgen_add_entry(&run, b, 0, nullptr, 0), 1);
    EXPECT_EQ(run.to_write, 2u);
    // Offered as a preferred base, a listed object is no longer written.
    EXPECT_EQ(packgen_add_entry(&run, b, 0, nullptr, 1), 0);
    EXPECT_EQ(run.to_write, 1u);
    EXPECT_TRUE(packgen_find_entry(&run, b)->preferred_base);
    EXPECT_EQ(packgen_find_entry(&run, a)->name_hash, packgen_name_hash("x/y"));
    // Many entries move the table to more slots; every id is still found.
    std::vector<content_id> ids;
    for (int i = 0; i < 3000; i++) {
        std::string text = "object " + std::to_string(i);
        content_id id;
        odb_register_memory_object(text.data(), text.size(), obj_type_blob, &id);
        ids.push_back(id);
        packgen_add_entry(&run, id, obj_type_blob, nullptr, 0);
    }
    for (const content_id &id : ids)
        ASSERT_NE(packgen_find_entry(&run, id), nullptr);
    packgen_release(&run);

    // White space does not count in the hash, a different directory does, and a missing name
    // hashes like an empty one.
    const struct {
        const char *a;
        const char *b;
        bool same;
    } names[] = {
        {"dir/file.c", "dir/ file.c", true},
        {"dir/file.c", "dir/file.c\n", true},
        {"a/Makefile", "b/Makefile", false},
        {"", nullptr, true},
    };
    for (const auto &n : names)
        EXPECT_EQ(packgen_name_hash(n.a) == packgen_name_hash(n.b), n.same) << n.a;
    // Files of one name sort next to each other: the last bytes weigh most.
    uint32_t x = packgen_name_hash("one/Makefile"), y = packgen_name_hash("two/Makefile");
    // Only the top eight bits are compared, since the differing directory may still show in the
    // lower ones.
    EXPECT_EQ(x >> 24, y >> 24);
}

} // namespace
