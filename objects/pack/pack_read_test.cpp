// Tests of pack indexes and pack reading against packs built independently
// by tests/support/make_pack.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

#include "base/config/settings.h"
#include "base/locations/repo_locations.h"
#include "base/report/memory.h"
#include "base/testing/child_process.h"
#include "base/testing/program_state.h"
#include "base/testing/test_support.h"
#include "objects/hash/content_id.h"
#include "objects/pack/pack_format.h"
#include "objects/pack/pack_read.h"
#include "objects/store/object_store.h"

namespace fs = std::filesystem;

namespace {

// Checks the pack reader from outside: a Python script writes small packs with known contents, and
// the tests ask the reader for the same objects, or damage chosen bytes and expect a refusal.
// PackFixture builds the files, keeps the expected objects in pack order and opens handles;
// offsets looked up in the index then feed the unpacking calls. A handle is given up before the
// files under it are rewritten. PackInStore adds an object directory, so reads by id also reach
// loose files and alternates. Tests whose outcome depends on program-wide state, such as what was
// scanned before, run in a child process.
const fs::path pack_builder = fs::path(VOK_SOURCE_DIR) / "tests" / "support" / "make_pack.py";

// One line of the builder's .expected file. The type and content are those of the finished object,
// so an object stored as a delta is listed with the type of its base and its full rebuilt bytes.
struct expected_object {
    content_id id;
    int type;
    std::string content;
};

using test_support::child_result;
using test_support::read_file;
using test_support::write_file;

// Turns each pair of digits into one byte, so "4a6f" gives 0x4a 0x6f. An empty string gives an
// empty result, a single digit left at the end is dropped, and a pair that does not start with a
// hex digit makes std::stoi throw.
std::string from_hex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

uint32_t be32_at(const std::string &data, size_t at)
{
    return pack_get_be32(reinterpret_cast<const unsigned char *>(data.data()) + at);
}

// Overwrites four bytes in place, highest byte first: 0x0fffffff is stored as 0f ff ff ff. The
// string has to reach at least to at + 4, because nothing here makes it longer.
void put_be32(std::string &data, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        data[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// The entry header at that offset with its size changed by delta, in the
// same number of bytes.
std::string header_with_size(const std::string &pack, uint64_t offset, int delta)
{
    const unsigned char *at = reinterpret_cast<const unsigned char *>(pack.data()) + offset;
    uint64_t size = 0;
    size_t used = 0;
    int type = pack_parse_entry_header(at, pack.size() - offset, &size, &used);
    EXPECT_GT(type, 0);
    // A negative delta is converted to uint64_t and wraps, so adding -1 lowers the size by one.
    size += delta;
    // The first byte holds the type in bits 4 to 6 and the low four bits of the size; the later
    // bytes hold seven size bits each, lowest first. Type 1 with size 31 is 9f 01, and with a
    // delta of +1 it becomes 90 02.
    std::string out(1, static_cast<char>((type << 4) | (size & 15)));
    size >>= 4;
    // The loop runs for the old header's length, not for as long as size bits are left. The
    // entry's compressed data must stay where it is, since the result is written over the old
    // header.
    for (size_t i = 1; i < used; i++) {
        // The top bit says that another byte follows, so it is set on the previous byte only once
        // there is a next one.
        out[i - 1] = static_cast<char>(out[i - 1] | 0x80);
        out.push_back(static_cast<char>(size & 0x7f));
        size >>= 7;
    }
    return out;
}

// A directory with one pack built by the python builder.
class PackFixture : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared: dir needs scratch, and stem needs
    // dir, so these three lines cannot be reordered.
    test_support::scratch_dir scratch;
    fs::path dir = scratch.path;
    // Common path of the .pack, .idx, .expected and .ids files, without an extension. The 40 hex
    // digits matter: the handle's pack id is read from them, which
    // FindEntryPrefersTheLastHitAndSkipsBadCopies checks.
    fs::path stem = dir / "pack-0123456789abcdef0123456789abcdef01234567";
    std::vector<expected_object> objects;
    // Taken when the fixture is constructed, before the test body can change the two settings, and
    // put back by TearDown.
    size_t saved_span = pack_view_span, saved_cap = pack_mapped_cap;

    // The window span, the mapping cap and the delta cache belong to the whole program. Whatever a
    // test leaves in them would carry over to the next test in the same process.
    void TearDown() override
    {
        pack_view_span = saved_span;
        pack_mapped_cap = saved_cap;
        pack_clear_delta_cache();
    }

    // Runs the builder, which writes the pack, its index and the .expected list, then loads that
    // list into objects. A second call replaces both the files and the list. The assertions here
    // return from this helper only, so a test goes on to its next statement after a failed build.
    void build(int version, bool large_offset)
    {
        std::string command = "python3 '" + pack_builder.string() + "' '" + stem.string() + "' " +
                              std::to_string(version) + (large_offset ? " --large-offset" : "");
        ASSERT_EQ(system(command.c_str()), 0) << command;
        std::istringstream in(read_file(stem.string() + ".expected"));
        std::string line;
        objects.clear();
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string hex_id, content;
            int type = 0;
            // Each line holds the id, the type and the content, with the id and the content in
            // hex. For an empty object there is no third word to extract, so content stays empty
            // and from_hex gives an empty string.
            fields >> hex_id >> type >> content;
            expected_object object{};
            std::string raw = from_hex(hex_id);
            ASSERT_EQ(raw.size(), content_id_size);
            memcpy(object.id.hash, raw.data(), content_id_size);
            object.type = type;
            object.content = from_hex(content);
            objects.push_back(object);
        }
        ASSERT_FALSE(objects.empty());
    }

    std::string idx_path() const { return stem.string() + ".idx"; }
    std::string pack_path() const { return stem.string() + ".pack"; }

    // Makes a handle from the path of the index, not of the pack. Success says nothing about the
    // files: RefusesCorruptIndexes gets a handle for every damaged index and is refused only when
    // the index is opened.
    pack_handle *open_handle()
    {
        std::string path = idx_path();
        return pack_make_handle(path.c_str(), path.size(), 1);
    }

    // Forgetting goes by name through the program's pack list, so a handle that was never linked
    // is linked first. The pointer must not be used afterwards. Tests that linked the handle
    // themselves call pack_forget_by_name directly.
    static void drop_handle(pack_handle *pack)
    {
        pack_link_handle(pack);
        pack_forget_by_name(pack->name);
    }

    // Gives 0 for an id the index does not find. That cannot be confused with a real entry,
    // because the first twelve bytes of a pack are its header.
    uint64_t offset_of(pack_handle *pack, const content_id &id)
    {
        return packidx_find_offset(id, pack);
    }
};

class PackRead : public PackFixture {};

// Runs one set of objects through five combinations of index version, offset width and window
// size. Each round rebuilds the files, checks the index totals, then compares type, size and bytes
// of each object with the builder's list.
TEST_F(PackRead, ReadsEveryObjectBackThroughEveryIndexForm)
{
    struct layout {
        const char *name;
        int version;
        bool large_offset;
        bool tiny_windows;
    } layouts[] = {
        {"version 1", 1, false, false},
        {"version 2", 2, false, false},
        {"version 2 with an 8-byte offset", 2, true, false},
        {"version 2, windows of two granules under a cap below one window", 2, true, true},
        {"version 1, tiny windows", 1, false, true},
    };
    for (const layout &l : layouts) {
        SCOPED_TRACE(l.name);
        build(l.version, l.large_offset);
        // Both settings are assigned in every round, so a layout that follows a tiny one gets the
        // saved values back. A value of 1 asks for windows as small as the reader permits, which
        // makes reads move between windows.
        pack_view_span = l.tiny_windows ? 1 : saved_span;
        pack_mapped_cap = l.tiny_windows ? 1 : saved_cap;
        pack_handle *pack = open_handle();
        ASSERT_NE(pack, nullptr);
        ASSERT_EQ(packidx_load(pack), 0);
        EXPECT_EQ(pack->index_version, l.version);
        EXPECT_EQ(pack->object_count, objects.size());
        ASSERT_EQ(pack_open_file(pack), 0);
        // Read twice: the second pass meets cached bases and reused windows.
        for (int pass = 0; pass < 2; pass++)
            for (const expected_object &object : objects) {
                uint64_t offset = offset_of(pack, object.id);
                ASSERT_NE(offset, 0u) << hex_from_content_id(object.id);
                int type = 0;
                size_t size = 0;
                // The result belongs to the caller, even when the bytes come from the delta cache;
                // freeing it below must not disturb the cached copy that the second pass may use.
                void *data = pack_cached_unpack(pack, offset, &type, &size, 1);
                ASSERT_NE(data, nullptr) << hex_from_content_id(object.id);
                EXPECT_EQ(type, object.type);
                EXPECT_EQ(std::string(static_cast<char *>(data), size), object.content);
                // One zero byte follows the data and is not counted in size. It also makes the
                // result for an empty blob readable at index 0.
                EXPECT_EQ(static_cast<char *>(data)[size], '\0');
                free(data);
                uint64_t told_size = 0;
                // For a delta entry this has to report the type and size of the finished object,
                // not the kind of delta or the size of its instructions.
                EXPECT_EQ(pack_entry_type_and_size(pack, offset, &told_size), object.type);
                EXPECT_EQ(told_size, object.content.size());
            }
        content_id absent{};
        memset(absent.hash, 0xee, sizeof(absent.hash));
        EXPECT_EQ(offset_of(pack, absent), 0u);
        // The next round rebuilds the files under the same names, so the handle and what it has
        // mapped must be gone by then.
        drop_handle(pack);
    }
}

// Places two identical packs in the list and follows which one answers for an id as copies are
// marked bad one after the other.
TEST_F(PackRead, FindEntryPrefersTheLastHitAndSkipsBadCopies)
{
    build(2, false);
    fs::path other = dir / "pack-fedcba9876543210fedcba9876543210fedcba98";
    fs::copy_file(pack_path(), other.string() + ".pack");
    fs::copy_file(idx_path(), other.string() + ".idx");
    // The list is prepared (and sorted) before these two join it at its head.
    pack_prepare_list();
    pack_handle *first = open_handle();
    std::string other_idx = other.string() + ".idx";
    pack_handle *second = pack_make_handle(other_idx.c_str(), other_idx.size(), 1);
    ASSERT_TRUE(first && second);
    // Linking puts a handle at the head of the list, so linking second before first leaves first
    // in front, and the first lookup is expected to return it.
    pack_link_handle(second);
    pack_link_handle(first);

    const expected_object &object = objects[2];
    pack_entry entry;
    ASSERT_EQ(pack_find_entry(object.id, &entry), 1);
    EXPECT_EQ(entry.pack, first);
    // The mark applies to one id in one pack: the lookup then passes over first and finds the same
    // object in second.
    pack_mark_bad_object(first, object.id);
    ASSERT_EQ(pack_find_entry(object.id, &entry), 1);
    EXPECT_EQ(entry.pack, second);
    // The last hit now answers first for other ids too.
    ASSERT_EQ(pack_find_entry(objects[0].id, &entry), 1);
    // Nothing is wrong with objects[0] in first, and first is still nearer the head of the list.
    // The answer is second because the pack of the last successful lookup is tried before the
    // list.
    EXPECT_EQ(entry.pack, second);
    pack_mark_bad_object(second, object.id);
    // With this id marked bad in both packs, no copy is left, and the lookup reports 0 although
    // both indexes still list it.
    EXPECT_EQ(pack_find_entry(object.id, &entry), 0);

    int type;
    size_t size;
    // objects[3] is a delta on objects[2], the object just marked bad in both packs. The delta
    // must still be rebuilt: the marks stop lookups by that id, while an offset delta reaches its
    // base by position.
    void *data = pack_read_object(objects[3].id, &type, &size);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(data), size), objects[3].content);
    free(data);
    // The id comes from the file name: pack-0123... starts with the digits 01, so its first byte
    // is 0x01.
    EXPECT_EQ(first->pack_id.hash[0], 0x01);
    pack_forget_by_name(first->name);
    pack_forget_by_name(second->name);
}

TEST_F(PackRead, ReleaseHookGivesBackIdleWindowsOnly)
{
    build(2, false);
    fs::path other = dir / "pack-fedcba9876543210fedcba9876543210fedcba98";
    fs::copy_file(pack_path(), other.string() + ".pack");
    fs::copy_file(idx_path(), other.string() + ".idx");
    pack_prepare_list();
    pack_handle *idle = open_handle();
    std::string other_idx = other.string() + ".idx";
    pack_handle *busy = pack_make_handle(other_idx.c_str(), other_idx.size(), 1);
    ASSERT_TRUE(idle && busy);
    pack_link_handle(idle);
    pack_link_handle(busy);

    pack_view *idle_cursor = nullptr, *busy_cursor = nullptr;
    size_t available = 0;
    // Offset 12 is the first byte after the pack header, so it lies inside the first entry of both
    // packs.
    ASSERT_NE(pack_use_window(idle, &idle_cursor, 12, &available), nullptr);
    ASSERT_NE(pack_use_window(busy, &busy_cursor, 12, &available), nullptr);
    // Letting go of the cursor does not unmap the window; it only makes it idle. This is the one
    // difference between the two packs when the release is asked for.
    pack_cursor_release(&idle_cursor);

    // Asked for more than is mapped: every idle window goes, the one a
    // cursor holds stays, and a pack left without windows closes its file.
    pack_release_idle_windows(SIZE_MAX / 2);
    EXPECT_EQ(idle->windows, nullptr);
    EXPECT_LT(idle->fd, 0);
    EXPECT_NE(busy->windows, nullptr);
    EXPECT_GE(busy->fd, 0);

    // The cursor has to let go of its window before the handle that owns the window is forgotten.
    pack_cursor_release(&busy_cursor);
    pack_forget_by_name(idle->name);
    pack_forget_by_name(busy->name);
}

// Damages a good index in one way at a time and expects opening to fail. The originals are kept in
// memory, since the second build writes over the files of the first.
TEST_F(PackRead, RefusesCorruptIndexes)
{
    build(2, true);
    std::string v2 = read_file(idx_path());
    build(1, false);
    std::string v1 = read_file(idx_path());
    // In a version 1 index the fan-out table of 256 four-byte counts starts at byte 0; in version
    // 2 it follows an 8-byte header. Slot 255, the object count, is therefore at 1020 or at 1028.
    // The last case adds eight 8-byte offsets to the one already there, which is more than the
    // eight objects can use.
    struct corruption {
        const char *name;
        const std::string *original;
        void (*change)(std::string &);
    } cases[] = {
        {"v2 signature with version 3", &v2, [](std::string &d) { put_be32(d, 4, 3); }},
        {"fan-out decreasing", &v1, [](std::string &d) { put_be32(d, 4 * 10, 0xffff); }},
        {"v2 fan-out decreasing", &v2, [](std::string &d) { put_be32(d, 8 + 4 * 200, 0xffff); }},
        {"count far beyond the file", &v1,
         [](std::string &d) { put_be32(d, 4 * 255, 0xffffffffu); }},
        {"v2 count overflowing 28n", &v2,
         [](std::string &d) {
             // Each slot equal to the total gets the new count, so the table still never decreases
             // and the check under test is the one on the size. 28 * 0x0fffffff is 7516192740,
             // which in 32 bits would wrap to 3221225444. Slot 255 is changed last, so the
             // comparison sees the original total throughout.
             for (int b = 0; b < 256; b++)
                 if (be32_at(d, 8 + 4 * b) == be32_at(d, 8 + 4 * 255))
                     put_be32(d, 8 + 4 * b, 0x0fffffffu);
         }},
        {"truncated below the minimum", &v1, [](std::string &d) { d.resize(1000); }},
        {"v1 one byte short", &v1, [](std::string &d) { d.pop_back(); }},
        {"v2 extra bytes not a multiple of 8", &v2, [](std::string &d) { d += "abc"; }},
        {"v2 more 8-byte offsets than objects allow", &v2,
         [](std::string &d) { d += std::string(8 * 8, '\0'); }},
    };
    for (const corruption &c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = *c.original;
        c.change(data);
        write_file(idx_path(), data);
        pack_handle *pack = open_handle();
        ASSERT_NE(pack, nullptr);
        EXPECT_EQ(packidx_open_and_check(idx_path().c_str(), pack), -1);
        // A refused index must leave no mapping on the handle; otherwise later calls would take
        // the index as loaded.
        EXPECT_EQ(pack->index_data, nullptr);
        // Opening the pack needs its index, so it fails too, although none of the cases touches
        // the pack file.
        EXPECT_EQ(pack_open_file(pack), -1);
        drop_handle(pack);
    }
}

TEST_F(PackRead, AcceptsIndexesOfAnEmptyPack)
{
    build(1, false);
    // The table is 256 counts of zero, 1024 bytes, and two 20-byte checksums follow it. They are
    // plain filler and the index is still accepted, so opening checks the layout and not the
    // checksums.
    std::string empty_fanout(1024, '\0'), checksums(40, 'x');
    // The length of 8 is given explicitly because the header contains zero bytes, at which a plain
    // C string would end.
    std::string v2 = std::string("\xff\x74\x4f\x63\0\0\0\2", 8) + empty_fanout + checksums;
    for (const std::string &data : {empty_fanout + checksums, v2}) {
        write_file(idx_path(), data);
        pack_handle *pack = open_handle();
        ASSERT_NE(pack, nullptr);
        EXPECT_EQ(packidx_open_and_check(idx_path().c_str(), pack), 0);
        EXPECT_EQ(pack->object_count, 0u);
        // With a count of zero there is no id table to search, and the lookup has to answer "not
        // found" without reading into the checksums.
        EXPECT_EQ(offset_of(pack, objects[0].id), 0u);
        drop_handle(pack);
    }
}

// A bad reference inside an otherwise sound index must cost one object, not the whole index:
// loading succeeds, and only the lookup of the object concerned finds nothing.
TEST_F(PackRead, EightByteOffsetReferencePastTheTableFindsNothing)
{
    build(2, true);
    std::string data = read_file(idx_path());
    uint32_t n = be32_at(data, 8 + 4 * 255);
    // The 4-byte offsets come after the header, the fan-out table, 20 bytes of id and 4 bytes of
    // checksum per object. With eight objects that is 8 + 1024 + 192 = 1224.
    size_t offsets = 8 + 1024 + 24 * size_t{n};
    // A set top bit means that the other 31 bits are a row in the table of 8-byte offsets.
    // 0x80000005 asks for row 5, while this index has one row, number 0.
    for (uint32_t i = 0; i < n; i++)
        if (be32_at(data, offsets + 4 * i) & 0x80000000u)
            put_be32(data, offsets + 4 * i, 0x80000005u);
    write_file(idx_path(), data);
    pack_handle *pack = open_handle();
    ASSERT_EQ(packidx_load(pack), 0);
    int found = 0;
    for (const expected_object &object : objects)
        found += offset_of(pack, object.id) != 0;
    EXPECT_EQ(found, static_cast<int>(objects.size()) - 1);
    drop_handle(pack);
}

// Damages the pack's header or trailer while the index stays good. Opening compares the two files,
// so a pack that does not belong to its index is refused before an entry is read.
TEST_F(PackRead, RefusesCorruptPackFiles)
{
    build(2, false);
    std::string original = read_file(pack_path());
    // The signature is at byte 0, the version at 4 and the object count at 8. The trailer is the
    // last 20 bytes, so a file has to hold at least 12 + 20 = 32 bytes, and 20 is too short.
    struct corruption {
        const char *name;
        void (*change)(std::string &);
    } cases[] = {
        {"bad signature", [](std::string &d) { d[0] = 'J'; }},
        {"version 4", [](std::string &d) { put_be32(d, 4, 4); }},
        {"object count differs from the index", [](std::string &d) { put_be32(d, 8, 1); }},
        {"trailer differs from the index's copy", [](std::string &d) { d[d.size() - 1] ^= 1; }},
        {"shorter than a header and trailer", [](std::string &d) { d.resize(20); }},
    };
    for (const corruption &c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = original;
        c.change(data);
        write_file(pack_path(), data);
        std::string path = idx_path();
        pack_handle *pack = pack_make_handle(path.c_str(), path.size(), 1);
        ASSERT_NE(pack, nullptr);
        EXPECT_EQ(pack_open_file(pack), -1);
        // The file may have been opened before it was refused, so this checks that no descriptor
        // stays behind on the handle.
        EXPECT_EQ(pack->fd, -1);
        drop_handle(pack);
    }
}

// Overwrites part of one entry at a time. The pack itself still opens, and unpacking the damaged
// entry must give null instead of wrong data.
TEST_F(PackRead, CorruptEntriesGiveNoObject)
{
    build(2, false);
    std::string original = read_file(pack_path());
    pack_handle *probe = open_handle();
    ASSERT_EQ(packidx_load(probe), 0);
    // Objects in pack order: commit, empty blob, blob, offset delta, chained
    // delta, reference delta, large blob, tree.
    uint64_t blob = offset_of(probe, objects[2].id);
    uint64_t delta = offset_of(probe, objects[3].id);
    uint64_t ref_delta = offset_of(probe, objects[5].id);
    drop_handle(probe);

    // The offsets depend on how these entries are stored: the blob and the offset delta have
    // two-byte headers, the reference delta a one-byte header followed by its base's id. The bytes
    // ff 7f encode a distance of ((127 + 1) << 7) + 127 = 16511, further back than the delta's own
    // position.
    struct corruption {
        const char *name;
        uint64_t offset;
        std::string bytes;
    } cases[] = {
        {"six-byte entry header", blob, std::string("\xb0\x80\x80\x80\x80\x01", 6)},
        {"type 5", blob, std::string("\x50", 1)},
        {"type 0", blob, std::string("\x00", 1)},
        {"zlib garbage", blob + 2, std::string("\x12\x34\x56\x78\x9a\xbc", 6)},
        {"size larger than the stream", blob, header_with_size(original, blob, +1)},
        {"size smaller than the stream", blob, header_with_size(original, blob, -1)},
        {"offset delta reaching before the pack", delta + 2, std::string("\xff\x7f", 2)},
        {"offset delta distance 0", delta + 2, std::string("\x00", 1)},
        {"reference delta base not in the pack", ref_delta + 1, std::string(20, '\x42')},
    };
    for (const corruption &c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = original;
        // The replacement is as long as what it covers, so later entries keep their offsets.
        data.replace(static_cast<size_t>(c.offset), c.bytes.size(), c.bytes);
        write_file(pack_path(), data);
        pack_handle *pack = open_handle();
        // Opening succeeds because the trailer bytes still equal the index's copy; the contents
        // are not hashed at this point.
        ASSERT_EQ(pack_open_file(pack), 0);
        // Some cases write past the entry header. The entry to unpack starts at the entry's own
        // offset, so blob + 2 leads back to blob and ref_delta + 1 to ref_delta.
        uint64_t offset = c.offset == blob + 2 || c.offset == blob ? blob
                          : c.offset == ref_delta + 1           ? ref_delta
                                                                 : delta;
        int type;
        size_t size;
        EXPECT_EQ(pack_unpack_entry(pack, offset, &type, &size), nullptr);
        drop_handle(pack);
    }
}

TEST_F(PackRead, DeltaOnACorruptBaseMarksTheBaseBad)
{
    build(2, false);
    std::string data = read_file(pack_path());
    pack_handle *pack = open_handle();
    ASSERT_EQ(packidx_load(pack), 0);
    // The offsets are read while the files are whole, and the handle is dropped before the pack is
    // rewritten.
    uint64_t blob = offset_of(pack, objects[2].id);
    uint64_t delta = offset_of(pack, objects[3].id);
    uint64_t ref_delta = offset_of(pack, objects[5].id);
    drop_handle(pack);
    // Skips the blob's two-byte header, so its type and size stay believable and the failure
    // appears only when the data is inflated.
    data.replace(static_cast<size_t>(blob) + 2, 4, "\x12\x34\x56\x78");
    // The reference delta names itself: a cycle.
    data.replace(static_cast<size_t>(ref_delta) + 1, content_id_size,
                 reinterpret_cast<const char *>(objects[5].id.hash), content_id_size);
    write_file(pack_path(), data);

    pack = open_handle();
    pack_link_handle(pack);
    ASSERT_EQ(pack_open_file(pack), 0);
    int type;
    size_t size;
    EXPECT_EQ(pack_unpack_entry(pack, delta, &type, &size), nullptr);
    // The blame goes to the entry that could not be read. The delta itself is intact and could
    // still be rebuilt from another copy of its base, so it must not be marked.
    EXPECT_TRUE(pack_is_bad(pack, objects[2].id));
    EXPECT_FALSE(pack_is_bad(pack, objects[3].id));
    // Following the base leads back to the same entry again and again, so both the unpacking and
    // the type query have to stop by themselves and report failure.
    EXPECT_EQ(pack_unpack_entry(pack, ref_delta, &type, &size), nullptr);
    EXPECT_EQ(pack_entry_type_and_size(pack, ref_delta, nullptr), -1);
    pack_forget_by_name(pack->name);
}

TEST_F(PackRead, ChainsUpToTheDepthLimitAreReadWithoutRecursion)
{
    // One reference chain a delta longer than the limit: every object but
    // the deepest is read from a cold cache, walking its whole chain.
    std::string command = "python3 '" + pack_builder.string() + "' '" + stem.string() +
                          "' 2 --chain=" + std::to_string(pack_delta_depth_limit + 1) + " --ref";
    ASSERT_EQ(system(command.c_str()), 0) << command;
    std::vector<content_id> chain;
    std::istringstream in(read_file(stem.string() + ".ids"));
    for (std::string hex; in >> hex;) {
        content_id id;
        ASSERT_EQ(hex_to_content_id(hex.c_str(), id.hash), 0);
        chain.push_back(id);
    }
    // The builder was asked for limit + 1 deltas; with the base under them that makes limit + 2
    // ids. They are in order of depth, so chain[0] is the base and the index of an id is the
    // number of deltas to apply.
    ASSERT_EQ(chain.size(), size_t{pack_delta_depth_limit} + 2);

    pack_handle *pack = open_handle();
    ASSERT_EQ(pack_open_file(pack), 0);
    struct probe {
        const char *name;
        size_t depth;
        bool readable;
    } probes[] = {
        {"the base", 0, true},
        {"past the old recursion limit", 3000, true},
        {"at the limit", pack_delta_depth_limit, true},
        {"one delta past the limit", size_t{pack_delta_depth_limit} + 1, false},
    };
    for (const probe &p : probes) {
        SCOPED_TRACE(p.name);
        // Bases left by the probe before would shorten the walk, and an object past the limit
        // could then be rebuilt from a cached one.
        pack_clear_delta_cache();
        uint64_t offset = offset_of(pack, chain[p.depth]);
        ASSERT_NE(offset, 0u);
        int type = 0;
        size_t size = 0;
        void *data = pack_unpack_entry(pack, offset, &type, &size);
        EXPECT_EQ(data != nullptr, p.readable);
        // The type query follows the same chain without building the object, and it has to stop at
        // the same depth as the unpacking.
        EXPECT_EQ(pack_entry_type_and_size(pack, offset, nullptr), p.readable ? obj_type_blob : -1);
        if (data) {
            EXPECT_EQ(type, obj_type_blob);
            // This pack has an .ids file and no expected contents, so the rebuilt bytes are
            // checked by hashing them and comparing with the id.
            EXPECT_EQ(odb_check_hash(chain[p.depth], data, size, "blob"), 0);
        }
        free(data);
    }
    drop_handle(pack);
}

// Looks entries up by offset, uses the distance to the next entry as the stored length, then turns
// on the per-entry checksum and shows that a single flipped bit is caught.
TEST_F(PackRead, ReverseIndexGivesStoredLengthsAndChecksCrcs)
{
    build(2, true);
    pack_handle *pack = open_handle();
    pack_link_handle(pack);
    ASSERT_EQ(pack_open_file(pack), 0);
    // Every object's stored length ends at the next one; the last at the
    // trailer.
    uint64_t total = 0;
    for (const expected_object &object : objects) {
        const revindex_entry *entry = pack_revindex_find(pack, offset_of(pack, object.id));
        ASSERT_NE(entry, nullptr);
        EXPECT_GE(entry->position, 0);
        // entry[1] may be read even for the last object, because a record for the trailer's offset
        // follows the last entry.
        total += entry[1].offset - entry->offset;
    }
    // The stored lengths must fill the file exactly between the 12-byte header and the 20-byte
    // trailer; a skipped or doubled entry would change the sum.
    EXPECT_EQ(total, pack->pack_size - pack_header_size - pack_trailer_size);
    // The first entry starts at 12, so 13 is inside it. Only the exact start of an entry counts as
    // found.
    EXPECT_EQ(pack_revindex_find(pack, 13), nullptr);

    int saved = pack_revindex_wanted;
    // Makes unpacking compare each entry's stored bytes with the checksum in the index. TearDown
    // does not restore this setting, so the test does it at the end.
    pack_revindex_wanted = 1;
    int type;
    size_t size;
    for (const expected_object &object : objects) {
        void *data = pack_unpack_entry(pack, offset_of(pack, object.id), &type, &size);
        EXPECT_NE(data, nullptr);
        free(data);
    }
    pack_forget_by_name(pack->name);

    std::string data = read_file(pack_path());
    pack = open_handle();
    ASSERT_EQ(packidx_load(pack), 0);
    uint64_t blob = offset_of(pack, objects[2].id);
    drop_handle(pack);
    // A flipped bit in the middle of the compressed data.
    data[static_cast<size_t>(blob) + 40] ^= 0x10;
    write_file(pack_path(), data);
    pack = open_handle();
    pack_link_handle(pack);
    EXPECT_EQ(pack_unpack_entry(pack, blob, &type, &size), nullptr);
    // Besides failing the read, the mismatch marks the object bad in this pack, so that lookups by
    // id pass over it.
    EXPECT_TRUE(pack_is_bad(pack, objects[2].id));
    pack_revindex_wanted = saved;
    pack_forget_by_name(pack->name);
}

// The first lookups in a pack scan its index; later ones use the sorted
// table. Both must give what a stable sort of the index's offsets gives,
// also for an index that repeats an offset, names the trailer's offset or
// one past the trailer.
TEST_F(PackRead, ReverseIndexScansAndSortedTableAgree)
{
    build(2, true);
    const std::string original = read_file(idx_path());
    const uint32_t n = be32_at(original, 8 + 4 * 255);
    ASSERT_GE(n, 4u);
    // Start of the 4-byte offset table in a version 2 index: header, fan-out table, then 24 bytes
    // per object for ids and checksums.
    const size_t offsets = 8 + 1024 + 24 * size_t{n};
    const uint64_t pack_size = read_file(pack_path()).size();
    const uint64_t trailer = pack_size - pack_trailer_size;
    uint32_t small = 0; // an entry with a 4-byte offset
    while (be32_at(original, offsets + 4 * small) & 0x80000000u)
        small++;
    // A second entry, different from small: entry 0, unless small is entry 0 itself. Its offset is
    // the one repeated in the "two entries" layout.
    const uint32_t other = small ? 0 : 1;
    struct layout {
        const char *name;
        // Apart from -1, the value -2 means "copy the offset of entry other", which is known only
        // once the index is loaded.
        int64_t value; // the new offset of entry small; -1 as built
    };
    const layout layouts[] = {
        {"as built", -1},
        {"two entries at one offset", -2},
        {"an entry at the trailer", static_cast<int64_t>(trailer)},
        {"an entry past the trailer", static_cast<int64_t>(trailer + 100)},
    };
    for (const layout &l : layouts) {
        SCOPED_TRACE(l.name);
        std::string data = original;
        pack_handle *pack = open_handle();
        ASSERT_EQ(packidx_load(pack), 0);
        // The index on disk may still be the one from the previous round. That does not matter,
        // since only entry small is ever changed and entry other keeps the offset it was built
        // with.
        uint64_t twin = packidx_entry_offset(pack, other);
        drop_handle(pack);
        if (l.value == -2)
            put_be32(data, offsets + 4 * small, static_cast<uint32_t>(twin));
        else if (l.value >= 0)
            put_be32(data, offsets + 4 * small, static_cast<uint32_t>(l.value));
        write_file(idx_path(), data);
        pack = open_handle();
        pack_link_handle(pack);
        ASSERT_EQ(pack_open_file(pack), 0);

        // What a stable sort gives: the trailer after the entries.
        std::vector<revindex_entry> sorted;
        for (uint32_t i = 0; i < n; i++)
            sorted.push_back({packidx_entry_offset(pack, i), static_cast<int64_t>(i)});
        sorted.push_back({trailer, -1});
        // Entries with equal offsets stay in index order, and the trailer's record, added last,
        // comes after an entry placed at the same offset.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const revindex_entry &a, const revindex_entry &b) {
                             return a.offset < b.offset;
                         });
        // Offsets 0 and 13 and the one seven bytes into the trailer start no entry in any layout;
        // trailer + 100 does so in the last layout alone. The offsets that do exist are added
        // after these.
        std::vector<uint64_t> probes{0, 13, trailer, trailer + 100, trailer + 7};
        for (const revindex_entry &e : sorted)
            probes.push_back(e.offset);

        // Compares each answer with the reference table and runs in both modes. Where two records
        // share an offset, either may be returned, so only the offset is checked and not the
        // position or the following record.
        auto check = [&](const char *mode) {
            SCOPED_TRACE(mode);
            for (uint64_t probe : probes) {
                SCOPED_TRACE(probe);
                auto first = std::find_if(sorted.begin(), sorted.end(),
                                          [&](const revindex_entry &e) { return e.offset == probe; });
                size_t count = static_cast<size_t>(std::count_if(
                    sorted.begin(), sorted.end(),
                    [&](const revindex_entry &e) { return e.offset == probe; }));
                const revindex_entry *got = pack_revindex_find(pack, probe);
                if (!count) {
                    EXPECT_EQ(got, nullptr);
                    continue;
                }
                ASSERT_NE(got, nullptr);
                EXPECT_EQ(got->offset, probe);
                if (count > 1)
                    continue; // any of the twins
                EXPECT_EQ(got->position, first->position);
                // The last entry has nothing after it: a stored length of 0.
                uint64_t next = first + 1 == sorted.end() ? first->offset : first[1].offset;
                EXPECT_EQ(got[1].offset, next);
            }
        };
        // This round must come first: the number of lookups made so far decides whether the pack
        // is scanned or uses its sorted table, and once the table is built the scan is no longer
        // exercised.
        check("scanned");
        // Enough lookups of an offset no entry has build the sorted table.
        for (int i = 0; i < 40; i++)
            pack_revindex_find(pack, 13);
        check("sorted");
        pack_forget_by_name(pack->name);
    }
}

TEST(PackFormat, EntryHeaderTakesAtMostFourContinuationBytes)
{
    // The first byte gives four size bits and each further byte seven. 9f 01 is type 1 with 15 +
    // (1 << 4) = 31. Four further bytes reach 4 + 28 = 32 bits, hence 0xffffffff as the largest
    // size. A sixth byte, a header cut off while its top bit promises more, and empty input are
    // rejected with -1.
    struct header_case {
        std::string bytes;
        int type;
        uint64_t size;
        size_t used;
    } cases[] = {
        {std::string("\x3a", 1), 3, 10, 1},
        {std::string("\x9f\x01", 2), 1, 31, 2},
        {std::string("\xbf\xff\xff\xff\x7f", 5), 3, 0xffffffffu, 5},
        {std::string("\xbf\xff\xff\xff\xff\x01", 6), -1, 0, 0},
        {std::string("\xbf\xff", 2), -1, 0, 0},
        {std::string(), -1, 0, 0},
    };
    for (const header_case &c : cases) {
        uint64_t size = 0;
        size_t used = 0;
        int type = pack_parse_entry_header(reinterpret_cast<const unsigned char *>(c.bytes.data()),
                                           c.bytes.size(), &size, &used);
        EXPECT_EQ(type, c.type) << testing::PrintToString(c.bytes);
        // After a rejection the size and the used length are not compared; they carry no meaning
        // then.
        if (c.type >= 0) {
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(used, c.used);
        }
    }
}

TEST(PackFormat, OffsetDeltaDistanceIsBiasedAndBounded)
{
    // Each further byte adds one before shifting: 80 00 gives (0 + 1) << 7 = 128, and 81 7f gives
    // ((1 + 1) << 7) + 127 = 383. Two bytes thus begin where one byte ends, at 127, and no
    // distance has two spellings. Rejected are a distance of 0, input that never ends, and a
    // distance that is too large.
    struct distance_case {
        std::string bytes;
        uint64_t distance; // 0: rejected
        size_t used;
    } cases[] = {
        {std::string("\x01", 1), 1, 1},
        {std::string("\x00", 1), 0, 0},
        {std::string("\x80\x00", 2), 128, 2},
        {std::string("\x81\x7f", 2), 383, 2},
        {std::string("\x80", 1), 0, 0},
        {std::string(9, '\xff'), 0, 0},
        {std::string(8, '\xfe') + std::string("\x7f", 1), 0, 0},
    };
    for (const distance_case &c : cases) {
        uint64_t distance = 0;
        size_t used = pack_parse_delta_distance(
            reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size(), &distance);
        EXPECT_EQ(used, c.used) << testing::PrintToString(c.bytes);
        if (c.used) {
            EXPECT_EQ(distance, c.distance);
        }
    }
}

TEST(PackCache, KeepLeavesTheEntryAndTakingRemovesIt)
{
    // The handle is never opened or linked; the cache needs it only as part of the key, together
    // with the offset.
    pack_handle *pack = pack_alloc_handle(4);
    // The cache takes over the allocated block, so the test does not free it after the call.
    pack_cache_put(pack, 100, mem_dup_bytes("base", 4), 4, pack_type_blob);
    int type;
    size_t size;
    // With a last argument of 1 the caller gets a copy of its own and the entry stays.
    void *copy = pack_cache_take(pack, 100, &type, &size, 1);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(copy), size), "base");
    free(copy);
    // With 0 the block is handed over and the entry leaves the cache, so the next request for the
    // same offset finds nothing.
    void *taken = pack_cache_take(pack, 100, &type, &size, 0);
    ASSERT_NE(taken, nullptr);
    free(taken);
    EXPECT_EQ(pack_cache_take(pack, 100, &type, &size, 1), nullptr);

    // Over the limit, blobs leave before trees.
    size_t saved = delta_cache_cap;
    // Tree and first blob together are 8 + 2 = 10 bytes and just fit; the second blob makes 12.
    // Dropping the blob at 13 brings the total back to 10, while the tree stays although it is
    // older.
    delta_cache_cap = 10;
    pack_cache_put(pack, 12, mem_dup_bytes("treetree", 8), 8, pack_type_tree);
    pack_cache_put(pack, 13, mem_dup_bytes("bb", 2), 2, pack_type_blob);
    pack_cache_put(pack, 14, mem_dup_bytes("cc", 2), 2, pack_type_blob);
    void *tree = pack_cache_take(pack, 12, &type, &size, 1);
    EXPECT_NE(tree, nullptr);
    free(tree);
    EXPECT_EQ(pack_cache_take(pack, 13, &type, &size, 1), nullptr);
    // The entries still name this handle, so the cache is emptied before the handle is freed.
    pack_clear_delta_cache();
    delta_cache_cap = saved;
    free(pack);
}

} // namespace

namespace {

// The pack fixture inside an object directory named by the object-directory
// variable, so that reads by id reach loose files too.
class PackInStore : public PackFixture {
protected:
    // Initialised before object_dir, which needs its path. Packs are still built next to this
    // directory, not inside it, so a scan of the store sees them only after a test copies them to
    // objects/pack.
    fs::path objects_dir = dir / "objects";
    test_support::scoped_location object_dir{object_dir_variable, objects_dir.c_str()};

    void SetUp() override { fs::create_directories(objects_dir); }
};

// The base of a delta is unreadable in the pack, but the same object exists as a loose file. Both
// the type query and the rebuild must go on with that copy.
TEST_F(PackInStore, CorruptDeltaBaseIsTakenFromAnotherCopy)
{
    build(2, false);
    pack_handle *pack = open_handle();
    ASSERT_EQ(packidx_load(pack), 0);
    uint64_t blob = offset_of(pack, objects[2].id);
    uint64_t delta = offset_of(pack, objects[3].id);
    free(pack);
    // The base's entry claims type 5, which no object has.
    std::string data = read_file(pack_path());
    // Keeps the continuation bit and the low size bits (0x8f) and replaces only the type: b5 would
    // become d5. The rest of the header still parses, so the type alone is what is refused.
    data[static_cast<size_t>(blob)] =
        static_cast<char>((data[static_cast<size_t>(blob)] & 0x8f) | 0x50);
    write_file(pack_path(), data);
    content_id loose;
    ASSERT_EQ(odb_write_object(objects[2].content.data(), objects[2].content.size(), "blob",
                               &loose),
              0);
    ASSERT_EQ(content_id_compare(loose, objects[2].id), 0);

    pack = open_handle();
    pack_link_handle(pack);
    ASSERT_EQ(pack_open_file(pack), 0);
    uint64_t size = 0;
    // The delta's type is that of its base, so the query has to look at the base, fails there and
    // takes the type from the loose copy. It also marks the packed base as bad, which the check
    // below sees.
    EXPECT_EQ(pack_entry_type_and_size(pack, delta, &size), objects[3].type);
    EXPECT_EQ(size, objects[3].content.size());
    EXPECT_TRUE(pack_is_bad(pack, objects[2].id));
    int type = 0;
    size_t length = 0;
    void *rebuilt = pack_unpack_entry(pack, delta, &type, &length);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(type, objects[3].type);
    EXPECT_EQ(std::string(static_cast<char *>(rebuilt), length), objects[3].content);
    free(rebuilt);
    pack_forget_by_name(pack->name);
}

TEST_F(PackInStore, ADamagedDeltaHasNoSizeAndAnotherCopyAnswers)
{
    build(2, false);
    const expected_object &target = objects[3];
    pack_handle *pack = open_handle();
    pack_link_handle(pack);
    ASSERT_EQ(pack_open_file(pack), 0);
    uint64_t offset = offset_of(pack, target.id);
    pack_view *cursor = nullptr;
    uint64_t position = offset, delta_size = 0;
    // Moves position past the entry header; the call for the base below moves it past the distance
    // as well. It then points at the first byte of the delta's compressed data, which is what gets
    // damaged.
    int kind = pack_read_entry_header(pack, &cursor, &position, &delta_size);
    ASSERT_EQ(kind, pack_type_offset_delta);
    ASSERT_NE(pack_delta_base_offset(pack, &cursor, &position, kind, offset), 0u);
    // The cursor's window belongs to the pack, so it is released before the pack is forgotten.
    pack_cursor_release(&cursor);
    pack_forget_by_name(pack->name);

    // The delta's compressed data no longer inflates.
    std::string damaged = read_file(pack_path());
    damaged[static_cast<size_t>(position)] = '\x01';
    damaged[static_cast<size_t>(position) + 1] = '\x02';
    fs::create_directories(objects_dir / "pack");
    write_file(objects_dir / "pack" / stem.filename().concat(".pack"), damaged);
    fs::copy_file(idx_path(), objects_dir / "pack" / stem.filename().concat(".idx"));

    // The pack list is program-wide: the questions run in a fresh process.
    child_result r = test_support::run_in_fresh_process([&] {
        std::string report;
        auto ask = [&](const char *label) {
            // A start value that is no real answer: if a query succeeded without setting the size,
            // 12345 would show up in the report.
            unsigned long size = 12345;
            int type = odb_object_type(target.id, &size);
            report += std::string(label) + ": " + std::to_string(type);
            if (type > 0)
                report += " " + std::to_string(size);
            report += "\n";
        };
        ask("only the damaged copy");
        content_id loose;
        // Adds the undamaged object as a loose file between the two questions, so the second has
        // somewhere else to find it.
        odb_write_object(target.content.data(), target.content.size(),
                         odb_type_word(target.type), &loose);
        ask("with a loose copy");
        return report;
    });
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, "only the damaged copy: -1\nwith a loose copy: " +
                            std::to_string(target.type) + " " +
                            std::to_string(target.content.size()) + "\n");
    // The failure must also be reported in words; a bare -1 would not tell a damaged object from
    // one that does not exist.
    EXPECT_NE(r.errors.find("corrupt delta data"), std::string::npos) << r.errors;
}

// First reads an object whose pack lies only in an alternate directory, then adds the same pack to
// the local store and checks that the local one is now preferred.
TEST_F(PackInStore, AlternatesPacksAreReadAndLocalPacksComeFirst)
{
    build(2, false);
    fs::path other = dir / "other";
    fs::create_directories(other / "pack");
    fs::copy_file(pack_path(), other / "pack" / stem.filename().concat(".pack"));
    fs::copy_file(idx_path(), other / "pack" / stem.filename().concat(".idx"));
    fs::create_directories(objects_dir / "info");
    // The file names one object directory per line; packs are looked for in its pack subdirectory.
    write_file(objects_dir / "info" / "alternates", other.string() + "\n");
    // The alternates are loaded once per process: the reads run in a fresh one.
    child_result r = test_support::run_in_fresh_process([&] {
        pack_rescan_list();
        int type = 0;
        unsigned long size = 0;
        void *data = odb_read_object_raw(objects[3].id, &type, &size);
        std::string report = "read: " + std::string(data ? "same" : "none") + "\n";
        if (data && std::string(static_cast<char *>(data), size) != objects[3].content)
            report = "read: different\n";
        // The only pack at this point comes from the alternate, so the expected report has 0 here.
        bool first_local = pack_list_head && (pack_list_head->flags & pack_flag_local);
        report += "first pack local: " + std::to_string(first_local) + "\n";
        report += "packed: " + std::to_string(odb_is_packed(objects[0].id)) + "\n";
        // A local copy joins ahead of the alternate's.
        fs::create_directories(objects_dir / "pack");
        fs::copy_file(pack_path(), objects_dir / "pack" / stem.filename().concat(".pack"));
        fs::copy_file(idx_path(), objects_dir / "pack" / stem.filename().concat(".idx"));
        pack_rescan_list();
        pack_handle *holder = pack_find_holder_from(objects[3].id, pack_list_head);
        report += "holder local: " + std::to_string(holder && (holder->flags & pack_flag_local)) +
                  "\n";
        // Without a holder the last two lines are left out, and the comparison of the report fails
        // instead of a null handle being used.
        if (holder) {
            pack_handle *from_id =
                pack_handle_from_id(holder->pack_id, packidx_path_for_id(holder->pack_id));
            // Asking by id must return the handle that is already in the list, not a second one
            // for the same pack.
            report += "found by id: " + std::to_string(from_id == holder) + "\n";
            report += "index by id: " + std::to_string(pack_index_exists_for_id(holder->pack_id)) +
                      "\n";
        }
        return report;
    });
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, "read: same\nfirst pack local: 0\npacked: 1\nholder local: 1\n"
                        "found by id: 1\nindex by id: 1\n");
}

TEST_F(PackInStore, ReadingByIdScansForNewPacksAndDiesOnACorruptOnlyCopy)
{
    build(2, false);
    const expected_object &tree = objects.back();
    ASSERT_EQ(tree.type, obj_type_tree);
    fs::path pack_dir = objects_dir / "pack";
    // Called with good bytes in the child and with damaged ones afterwards, on the same disk. The
    // index is therefore already there the second time and has to be overwritten.
    auto install = [&](const std::string &pack_bytes) {
        fs::create_directories(pack_dir);
        write_file(pack_dir / stem.filename().concat(".pack"), pack_bytes);
        fs::copy_file(idx_path(), pack_dir / stem.filename().concat(".idx"),
                      fs::copy_options::overwrite_existing);
    };
    content_id absent;
    memset(absent.hash, 0x5a, sizeof absent.hash);

    // The pack directory is scanned (and found empty) by the first read;
    // the pack that arrives afterwards is found by the next one. The pack
    // list is program-wide: the reads run in a fresh process.
    child_result r = test_support::run_in_fresh_process([&] {
        int type = 0;
        unsigned long size = 0;
        void *data = odb_read_object(absent, &type, &size, nullptr);
        std::string report = std::string("absent: ") + (data ? "found" : "missing") + "\n";
        free(data);
        install(read_file(pack_path()));
        data = odb_read_object(tree.id, &type, &size, nullptr);
        bool same = data && std::string(static_cast<char *>(data), size) == tree.content;
        report += std::string("tree: ") + (same ? "read" : data ? "different" : "missing") + "\n";
        free(data);
        return report;
    });
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, "absent: missing\ntree: read\n");

    // The tree's only copy does not inflate: the read dies naming the pack
    // (in a child of the same kind).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    pack_handle *probe = open_handle();
    ASSERT_EQ(packidx_load(probe), 0);
    uint64_t offset = offset_of(probe, tree.id);
    free(probe);
    std::string damaged = read_file(pack_path());
    damaged.replace(static_cast<size_t>(offset) + 2, 6, "\x12\x34\x56\x78\x9a\xbc");
    install(damaged);
    // The exit(0) in the block is reached only if the read returns, and then the status differs
    // from 128. The message is matched as a regular expression, hence the escaped brackets and
    // dots; the directory before /pack is left open.
    EXPECT_EXIT(
        {
            int type = 0;
            unsigned long size = 0;
            odb_read_object(tree.id, &type, &size, nullptr);
            exit(0);
        },
        testing::ExitedWithCode(128),
        "fatal: packed object " + std::string(hex_from_content_id(tree.id)) +
            " \\(stored in .*/pack/pack-0123456789abcdef0123456789abcdef01234567\\.pack\\) "
            "is corrupt");
}

// A miss must not cost a new directory scan each time, yet a pack that has arrived since must be
// found. The change time of the pack directory decides between the two.
TEST_F(PackInStore, ExistenceSeesAPackThatArrivedAfterTheScanOnlyWhenTheDirectoryChanged)
{
    build(2, false);
    const expected_object &tree = objects.back();
    fs::path pack_dir = objects_dir / "pack";
    fs::create_directories(pack_dir);
    // Changed long ago: its times vouch for it.
    fs::last_write_time(pack_dir, fs::file_time_type::clock::now() - std::chrono::hours(1));
    content_id absent;
    memset(absent.hash, 0x5a, sizeof absent.hash);

    // The pack list is program-wide: the questions run in a fresh process.
    child_result r = test_support::run_in_fresh_process([&] {
        std::string report = "absent: " + std::to_string(odb_has_object(absent)) + "\n";
        // The question about the absent id made the first scan. The directory still has its time
        // from an hour ago, so there is no reason to scan again, and 0 is returned.
        report += "unchanged, scanned again: " + std::to_string(pack_rescan_if_changed()) + "\n";
        // Another process writes a pack and removes the loose files.
        fs::copy_file(pack_path(), pack_dir / stem.filename().concat(".pack"));
        fs::copy_file(idx_path(), pack_dir / stem.filename().concat(".idx"));
        // Copying the files in changed the directory's time, so the lookup that misses in the
        // known packs scans again and finds the tree.
        report += "arrived: " + std::to_string(odb_has_object(tree.id)) + "\n";
        return report;
    });
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, "absent: 0\nunchanged, scanned again: 0\narrived: 1\n");
}

TEST_F(PackInStore, PackedObjectsAreWrittenOutAsLooseCopies)
{
    // The pack list is program-wide: the writes run in a fresh process.
    build(2, false);
    fs::path pack_dir = objects_dir / "pack";
    fs::create_directories(pack_dir);
    fs::copy_file(pack_path(), pack_dir / stem.filename().concat(".pack"));
    fs::copy_file(idx_path(), pack_dir / stem.filename().concat(".idx"));
    // The delta that builds on another delta. The loose file must hold the finished object, so two
    // deltas have to be applied before it is written.
    const expected_object &delta = objects[4];
    std::string hex = hex_from_content_id(delta.id);
    // The first two hex digits of the id name the directory and the other 38 the file.
    fs::path loose = objects_dir / hex.substr(0, 2) / hex.substr(2);
    content_id absent;
    memset(absent.hash, 0x5a, sizeof absent.hash);
    // The extra 64 bytes leave room for the header in front of the content. If the data does not
    // inflate or does not fit, the empty string returned cannot equal the expected object.
    auto inflated = [&]() {
        std::string file = read_file(loose);
        std::string out(delta.content.size() + 64, '\0');
        uLongf length = out.size();
        if (uncompress(reinterpret_cast<Bytef *>(out.data()), &length,
                       reinterpret_cast<const Bytef *>(file.data()), file.size()) != Z_OK)
            return std::string();
        return out.substr(0, length);
    };
    // Converted to the file clock so that it can be compared directly with what last_write_time
    // returns.
    const auto stamp = fs::file_time_type::clock::from_sys(
        std::chrono::system_clock::from_time_t(1234567890));
    child_result r = test_support::run_in_fresh_process([&] {
        std::string report = "copy: " + std::to_string(odb_write_loose_copy(delta.id, 1234567890));
        // The file inflates to the header and the delta's content.
        bool whole = inflated() == "blob " + std::to_string(delta.content.size()) + '\0' +
                                       delta.content;
        report += "\nwhole object: " + std::to_string(whole);
        report += "\nstamped: " + std::to_string(fs::last_write_time(loose) == stamp);
        // A loose file there already is left alone.
        report += "\nagain: " + std::to_string(odb_write_loose_copy(delta.id, 1500000000));
        report += "\nstamp kept: " + std::to_string(fs::last_write_time(loose) == stamp);
        report += "\nabsent: " + std::to_string(odb_write_loose_copy(absent, 0)) + "\n";
        return report;
    });
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, "copy: 0\nwhole object: 1\nstamped: 1\nagain: 0\nstamp kept: 1\n"
                        "absent: -1\n");
    EXPECT_NE(r.errors.find("cannot write 5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a"),
              std::string::npos)
        << r.errors;
}

// Forty packs are read with only about six descriptors to share, so the reader has to close pack
// files it is not using and open them again when needed.
TEST_F(PackInStore, ReadsEverythingUnderALowDescriptorLimit)
{
    build(1, false);
    // Many copies of one pack, each read object by object through its own
    // handle: every handle needs a descriptor of its own.
    constexpr int copies = 40;
    std::vector<std::string> indexes;
    for (int i = 0; i < copies; i++) {
        char name[60];
        // Pads the number with zeros to 40 digits, which keeps the form of a pack name with an id;
        // with the prefix and the closing zero byte that is 46 of the 60 characters.
        snprintf(name, sizeof(name), "pack-%040d", i);
        fs::path copy = dir / name;
        fs::copy_file(pack_path(), copy.string() + ".pack");
        fs::copy_file(idx_path(), copy.string() + ".idx");
        indexes.push_back(copy.string() + ".idx");
    }
    // The descriptor table and the mapping limits are changed for this
    // process only.
    child_result r = test_support::run_in_child([&] {
        // Fill every free descriptor, then give six back.
        std::vector<int> fillers;
        for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
            fillers.push_back(fd);
        for (int i = 0; i < 6 && !fillers.empty(); i++) {
            close(fillers.back());
            fillers.pop_back();
        }
        // With small windows and hardly any delta cache, reads have to go back to the pack files
        // instead of being answered from memory.
        pack_view_span = 1;
        delta_cache_cap = 1;
        int misread = 0;
        std::vector<pack_handle *> packs;
        for (const std::string &path : indexes) {
            pack_handle *pack = pack_make_handle(path.c_str(), path.size(), 1);
            pack_link_handle(pack);
            packs.push_back(pack);
        }
        // The second pass returns to packs that may have lost their descriptors during the first
        // and must be able to reopen them.
        for (int pass = 0; pass < 2; pass++)
            for (pack_handle *pack : packs)
                for (const expected_object &object : objects) {
                    uint64_t offset = packidx_find_offset(object.id, pack);
                    int type = 0;
                    size_t size = 0;
                    void *data = pack_cached_unpack(pack, offset, &type, &size, 1);
                    // A null result counts as misread, and the checks stop there, so no string is
                    // built from it.
                    misread += !data || type != object.type ||
                               std::string(static_cast<char *>(data), size) != object.content;
                    free(data);
                }
        // Descriptors were given back on the way.
        int open_packs = 0;
        for (pack_handle *pack : packs)
            open_packs += pack->fd >= 0;
        return "misread: " + std::to_string(misread) + "\nall packs open: " +
               std::to_string(open_packs == copies) + "\n";
    });
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, "misread: 0\nall packs open: 0\n");
}

// Compares two searches over the same sorted table: both must give the exact index of an id that
// is present and a negative number for one that is not.
TEST(PackLookup, GuessingSearchAgreesWithHalving)
{
    // Sorted ids with long runs that share their first bytes.
    std::vector<content_id> ids;
    // A fixed start value gives the same ids on every run; the unsigned arithmetic wraps by
    // definition.
    unsigned seed = 7;
    for (int i = 0; i < 500; i++) {
        content_id id{};
        for (auto &byte : id.hash) {
            seed = seed * 1103515245u + 12345u;
            byte = static_cast<unsigned char>(seed >> 16);
        }
        // All ids share the first byte, and every third one shares seven bytes. A guess made from
        // the leading bytes is then misleading, which is the hard case for the guessing search.
        id.hash[0] = 0x42;
        if (i % 3 == 0)
            memset(id.hash + 1, 0x11, 6);
        ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end(), [](const content_id &a, const content_id &b) {
        return content_id_compare(a, b) < 0;
    });
    // Duplicates are removed because an id that occurred twice could correctly be found at either
    // place, and the checks below expect index i.
    ids.erase(std::unique(ids.begin(), ids.end(),
                          [](const content_id &a, const content_id &b) {
                              return content_id_compare(a, b) == 0;
                          }),
              ids.end());
    auto id_at = [](size_t i, const void *table) {
        return static_cast<const content_id *>(table)[i].hash;
    };
    const auto *table = reinterpret_cast<const unsigned char *>(ids.data());
    uint32_t n = static_cast<uint32_t>(ids.size());
    for (uint32_t i = 0; i < n; i++) {
        EXPECT_EQ(id_table_bsearch(ids[i].hash, ids.data(), n, id_at), long(i));
        EXPECT_EQ(packidx_interpolation_search(table, sizeof(content_id), 0, 0, n, n,
                                               ids[i].hash),
                  long(i));
        content_id absent = ids[i];
        // Changing the lowest bit of the last byte gives an id right beside an existing one, so a
        // search that compares too few bytes would take it for a match.
        absent.hash[19] ^= 1;
        bool present = std::binary_search(
            ids.begin(), ids.end(), absent, [](const content_id &a, const content_id &b) {
                return content_id_compare(a, b) < 0;
            });
        // The changed id could happen to be another one in the table, in which case it is skipped.
        if (!present) {
            EXPECT_LT(id_table_bsearch(absent.hash, ids.data(), n, id_at), 0);
            EXPECT_LT(packidx_interpolation_search(table, sizeof(content_id), 0, 0, n, n,
                                                   absent.hash),
                      0);
        }
    }
}

TEST_F(PackRead, GuessingLookupFindsEveryObject)
{
    build(2, true);
    // The lookup variables are read once per process: the lookups run in a
    // fresh one.
    child_result r = test_support::run_in_fresh_process([&] {
        // Both variables must be set before the first lookup in the process; after that a change
        // has no effect.
        setenv(pack_lookup_guess_variable, "1", 1);
        setenv(pack_lookup_trace_variable, "1", 1);
        // No separate load follows, so the first lookup has to load the index by itself.
        pack_handle *pack = open_handle();
        int missed = 0;
        for (const expected_object &object : objects)
            missed += packidx_find_offset(object.id, pack) == 0;
        return "missed: " + std::to_string(missed);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "missed: 0");
    // The trace on the error output shows that the variables were seen; the count of misses alone
    // would be zero with the ordinary search too.
    EXPECT_NE(r.errors.find("pack lookup"), std::string::npos) << r.errors;
}

} // namespace
