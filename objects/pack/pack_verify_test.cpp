// Tests of pack verification against packs built independently by
// tests/support/make_pack.py, whole and with single bytes damaged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/test_support.h"
#include "objects/pack/pack_format.h"
#include "objects/pack/pack_read.h"
#include "objects/pack/pack_verify.h"

namespace fs = std::filesystem;

namespace {

// The path is built from the source directory, so the tests find the script whatever directory
// they are started in.
const fs::path pack_builder = fs::path(VOK_SOURCE_DIR) / "tests" / "support" / "make_pack.py";
// The 40 digits are a fixed text and not derived from the pack, so packs of either index version
// go under this one name.
const char pack_stem[] = "pack-0123456789abcdef0123456789abcdef01234567";

using test_support::read_file;
using test_support::write_file;

// Where a damage goes.
enum class damage_site {
    none,
    first_entry_data,  // inside the first entry's zlib stream
    last_entry_data,   // inside the last entry's zlib stream
    pack_trailer,
    trailer_and_entry, // the trailer and the first entry's data
    index_ids,         // the first id of the index
    index_crcs,        // the first CRC-32 (version 2 only)
    index_pack_copy,   // the copy of the pack's trailer in the index
    index_checksum,    // the index's own checksum
};

struct verify_case {
    const char *name;
    int version;
    damage_site site;
    // Only compared as zero or nonzero; the exact failure value is not pinned.
    int expect_failure;
    std::vector<const char *> expected;   // texts the error stream holds
    std::vector<const char *> unexpected; // texts it must not hold
};

class PackVerify : public ::testing::Test {
protected:
    test_support::scratch_dir dir;

    // Builds the pack, damages a copy of it and checks it; the error stream
    // is returned in *errors.
    int check(const verify_case &c, std::string *errors)
    {
        fs::path source = dir.at("source");
        fs::create_directories(source);
        fs::path stem = source / pack_stem;
        // The single quotes keep a path with spaces in it one argument of the shell command.
        std::string command = "python3 '" + pack_builder.string() + "' '" + stem.string() + "' " +
                              std::to_string(c.version);
        // An ASSERT macro can't stand here, since it returns without a value and this method
        // returns an int.
        EXPECT_EQ(system(command.c_str()), 0) << command;
        std::string pack = read_file(stem.string() + ".pack");
        std::string index = read_file(stem.string() + ".idx");
        // The pack header holds its object count as a big-endian number at byte 8. It is needed to
        // find the CRC table, which lies behind the n ids of a version 2 index.
        size_t n = pack_get_be32(reinterpret_cast<const unsigned char *>(pack.data()) + 8);
        // Byte position of the first id. In version 2 the ids directly follow the fan-out table.
        // In version 1 each record is a 4-byte offset followed by its id, so the first id starts
        // at 1024 + 4 = 1028.
        size_t ids = c.version == 2 ? packidx_v2_header_size + packidx_fanout_size
                                    : packidx_fanout_size + 4;
        switch (c.site) {
        case damage_site::none:
            break;
        case damage_site::first_entry_data:
            // An exclusive or changes the byte whatever it held, so the damage can't turn out to
            // be a no-op.
            pack[pack_header_size + 8] ^= 0x40;
            break;
        case damage_site::last_entry_data:
            // A zlib stream ends in a 4-byte checksum, so the sixth byte from its end still
            // belongs to the compressed data.
            pack[pack.size() - pack_trailer_size - 6] ^= 0x40;
            break;
        case damage_site::pack_trailer:
            pack[pack.size() - 1] ^= 1;
            break;
        case damage_site::trailer_and_entry:
            pack[pack.size() - 1] ^= 1;
            pack[pack_header_size + 8] ^= 0x40;
            break;
        case damage_site::index_ids:
            // Changes the last of the id's 20 bytes. Its first byte stays as it was, and so the
            // fan-out table still agrees with the ids.
            index[ids + 19] ^= 1;
            break;
        case damage_site::index_crcs:
            index[packidx_v2_header_size + packidx_fanout_size + 20 * n] ^= 1;
            break;
        case damage_site::index_pack_copy:
            // Two 20-byte hashes end the index: the copy of the pack's trailer, then the index's
            // own checksum. The copy therefore starts 40 bytes before the end.
            index[index.size() - 40] ^= 1;
            break;
        case damage_site::index_checksum:
            index[index.size() - 1] ^= 1;
            break;
        }
        // The damaged pack and index share one stem in a directory of their own, because the
        // handle is made from the index path alone.
        fs::path checked = dir.at("checked");
        fs::create_directories(checked);
        std::string index_path = (checked / pack_stem).string() + ".idx";
        write_file(checked / (std::string(pack_stem) + ".pack"), pack);
        write_file(index_path, index);

        pack_handle *handle = pack_make_handle(index_path.c_str(), index_path.size(), 1);
        EXPECT_NE(handle, nullptr);
        // A failed EXPECT does not stop the method, so a null handle has to be turned away here.
        // *errors then stays empty.
        if (!handle)
            return 0;
        pack_link_handle(handle);
        testing::internal::CaptureStderr();
        int result = pack_check_integrity(handle);
        *errors = testing::internal::GetCapturedStderr();
        // The cases of one test share the directory and the pack name. The handle and the delta
        // cache of this case must be gone before the next case puts other bytes under the same
        // name.
        pack_forget_by_name(handle->name);
        pack_clear_delta_cache();
        return result;
    }
};

// Each row ties one damage to the messages it must cause, and the unexpected texts keep the causes
// apart. A changed id in the index leaves the object unpackable as before but no longer hashing to
// its id, hence "is corrupt"; a changed CRC leaves the object sound, hence no "cannot unpack".
TEST_F(PackVerify, ReportsEachDamageAndPassesWholePacks)
{
    const verify_case cases[] = {
        {"whole, version 1", 1, damage_site::none, 0, {}, {"error"}},
        {"whole, version 2", 2, damage_site::none, 0, {}, {"error"}},
        {"entry data, version 2: CRC, checksums and the object",
         2,
         damage_site::first_entry_data,
         1,
         {"does not match itself", "does not match its index", "CRC mismatch",
          "cannot unpack"},
         {}},
        {"entry data, version 1: no CRC to compare",
         1,
         damage_site::first_entry_data,
         1,
         {"does not match itself", "cannot unpack"},
         {"CRC"}},
        {"the last entry's data", 2, damage_site::last_entry_data, 1,
         {"CRC mismatch", "cannot unpack"}, {}},
        // The index keeps the copy of the trailer that the pack's bytes
        // still hash to.
        {"pack trailer: the pack does not match itself, its objects are sound",
         2,
         damage_site::pack_trailer,
         1,
         {"does not match itself"},
         {"does not match its index", "cannot unpack", "CRC", "corrupt"}},
        {"pack trailer and an entry: the objects are still checked",
         2,
         damage_site::trailer_and_entry,
         1,
         {"does not match itself", "cannot unpack"},
         {}},
        {"an id of the index, version 2", 2, damage_site::index_ids, 1,
         {"index checksum mismatch", "is corrupt"}, {}},
        {"an id of the index, version 1", 1, damage_site::index_ids, 1,
         {"index checksum mismatch", "is corrupt"}, {}},
        {"a CRC of the index", 2, damage_site::index_crcs, 1,
         {"index checksum mismatch", "CRC mismatch"}, {"cannot unpack"}},
        {"the index's copy of the trailer", 2, damage_site::index_pack_copy, 1,
         {"index checksum mismatch", "does not match its index"}, {"does not match itself"}},
        {"the index's own checksum", 1, damage_site::index_checksum, 1,
         {"index checksum mismatch"}, {"does not match"}},
    };
    for (const verify_case &c : cases) {
        // Names the case in each failure message, since all cases run through the same
        // expectations.
        SCOPED_TRACE(c.name);
        std::string errors;
        int result = check(c, &errors);
        EXPECT_EQ(result != 0, c.expect_failure != 0) << errors;
        for (const char *text : c.expected)
            EXPECT_NE(errors.find(text), std::string::npos) << text << "\n" << errors;
        for (const char *text : c.unexpected)
            EXPECT_EQ(errors.find(text), std::string::npos) << text << "\n" << errors;
    }
}

// A load failure gives -1 exactly, whereas the damage cases above only require a nonzero result.
TEST_F(PackVerify, AnIndexThatDoesNotLoadGivesMinusOne)
{
    fs::path stem = dir.at(pack_stem);
    std::string command = "python3 '" + pack_builder.string() + "' '" + stem.string() +
                          "' 2 --no-large-blob";
    ASSERT_EQ(system(command.c_str()), 0);
    std::string index_path = stem.string() + ".idx";
    std::string index = read_file(index_path);
    // 1000 bytes are fewer than the 1024 of the fan-out table alone, so no index of either version
    // can be that short.
    write_file(index_path, index.substr(0, 1000));
    pack_handle *handle = pack_make_handle(index_path.c_str(), index_path.size(), 1);
    ASSERT_NE(handle, nullptr);
    pack_link_handle(handle);
    testing::internal::CaptureStderr();
    EXPECT_EQ(pack_check_integrity(handle), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("too small"), std::string::npos);
    // Takes the handle off the list, which outlives this test and its directory.
    pack_forget_by_name(handle->name);
}

} // namespace
