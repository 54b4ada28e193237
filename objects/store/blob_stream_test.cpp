/*
 * Runs the blob stream over loose files and a generated pack kept in a scratch object directory,
 * and compares what comes out with known content. Each test stores objects, opens them by id,
 * drains them in pieces and looks at the result of the final read: 0 for a sound object, -1 for a
 * damaged one. Damage is made by naming a loose file after one content while storing something
 * else, by cutting the file, or by flipping a byte of the pack. The fixture points the object
 * store at the scratch directory and restores the shared pack settings afterwards, so the tests do
 * not affect one another.
 */
#include "objects/store/blob_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>
#include <zlib.h>

#include "base/config/settings.h"
#include "base/locations/repo_locations.h"
#include "base/testing/program_state.h"
#include "base/testing/test_support.h"
#include "objects/hash/content_id.h"
#include "objects/pack/pack_read.h"
#include "objects/store/object_store.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

const fs::path pack_builder = fs::path(VOK_SOURCE_DIR) / "tests" / "support" / "make_pack.py";
// SetUp leaves the pack directory empty; the pack test builds under this stem and TearDown forgets
// the pack by the same name, so both must go on using this one constant.
const char pack_stem[] = "pack-0123456789abcdef0123456789abcdef01234567";

// The buffer starts at zlib's worst-case size for the input; compress then overwrites length with
// the bytes really used, and the string is cut to that. Without the cut, zero bytes would trail
// the compressed data.
std::string deflate_text(const std::string &bytes)
{
    uLongf length = compressBound(bytes.size());
    std::string out(length, '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &length,
             reinterpret_cast<const Bytef *>(bytes.data()), bytes.size());
    out.resize(length);
    return out;
}

// Two digits make one byte, so "0aff" gives the bytes 10 and 255. Empty input gives an empty
// string, and an odd last digit is dropped.
std::string from_hex(const std::string &hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Member order matters here: objects is built from dir, and object_dir from objects, so they must
// stay declared in this order.
struct BlobStream : testing::Test {
    test_support::scratch_dir dir;
    std::string objects = dir.at("objects");
    test_support::scoped_location object_dir{object_dir_variable, objects.c_str()};
    // Taken when the fixture is constructed, before a test body can shrink the windows; TearDown
    // puts both back because they are globals shared with other tests.
    size_t saved_span = pack_view_span, saved_cap = pack_mapped_cap;

    void SetUp() override
    {
        fs::create_directories(objects + "/pack");
        pack_rescan_list();
    }
    void TearDown() override
    {
        pack_view_span = saved_span;
        pack_mapped_cap = saved_cap;
        // This runs before the members are destroyed, so the pack is forgotten while its scratch
        // directory still exists. Tests that built no pack pass through here too.
        std::string pack = objects + "/pack/" + pack_stem + ".pack";
        pack_forget_by_name(pack.c_str());
        pack_rescan_list();
    }

    // The first two hex digits name the directory and the remaining ones the file.
    std::string loose_path(const content_id &id)
    {
        std::string hex = hex_from_content_id(id);
        return objects + "/" + hex.substr(0, 2) + "/" + hex.substr(2);
    }
    // Installs a loose file at the id of content, holding stored (the
    // header and content as given) compressed.
    content_id install_loose(const std::string &content, const std::string &stored)
    {
        content_id id;
        // The id comes from content alone and never from stored, so a caller can put a wrong size
        // or altered bytes under an id that promises something else.
        odb_hash_buffer(content.data(), content.size(), "blob", &id);
        write_file(loose_path(id), deflate_text(stored));
        return id;
    }

    // Everything the stream gives, in pieces of piece bytes; *status is the
    // last read's result.
    static std::string drain(odb_stream *stream, size_t piece, long *status)
    {
        // Bytes received before an error are still returned, so callers must look at *status to
        // tell a sound end (0) from a failure (-1). piece must be above 0, since a read of no
        // bytes would end the loop at once.
        std::string out;
        std::vector<char> buffer(piece);
        for (;;) {
            long got = odb_stream_read(stream, buffer.data(), piece);
            *status = got;
            if (got <= 0)
                return out;
            out.append(buffer.data(), static_cast<size_t>(got));
        }
    }
};

TEST_F(BlobStream, LooseObjectsComeOutWholeInAnyPieceSize)
{
    std::string large;
    // The multiplier scatters the numbers (0, 7919, 5831, ...), so neighbouring rows differ and a
    // piece lost or given twice would show in the comparison.
    for (int i = 0; large.size() < 400000; i++)
        large += "row " + std::to_string(i * 7919 % 10007) + "\n";
    for (const std::string &content : {std::string(), std::string("short\n"), large}) {
        // The NUL that ends the header is added as a one-character string, because a string
        // literal would stop at it. For "short\n" the header is "blob 6" and the NUL.
        content_id id = install_loose(
            content, "blob " + std::to_string(content.size()) + std::string(1, '\0') + content);
        for (size_t piece : {size_t{1}, size_t{4093}, size_t{1} << 20}) {
            // Single-byte reads are kept to the empty and the short content; the large one would
            // need over 400000 calls.
            if (piece == 1 && content.size() > 1000)
                continue;
            int type = 0;
            unsigned long size = 0;
            odb_stream *stream = odb_stream_open(id, &type, &size);
            ASSERT_NE(stream, nullptr);
            EXPECT_EQ(type, obj_type_blob);
            EXPECT_EQ(size, content.size());
            long status = 0;
            EXPECT_EQ(drain(stream, piece, &status), content);
            EXPECT_EQ(status, 0);
            // The end is lasting: another call, even one asking for no bytes, still answers 0.
            EXPECT_EQ(odb_stream_read(stream, nullptr, 0), 0);
            odb_stream_close(stream);
        }
    }
    content_id absent{};
    memset(absent.hash, 0x5a, sizeof absent.hash);
    int type = 0;
    unsigned long size = 0;
    EXPECT_EQ(odb_stream_open(absent, &type, &size), nullptr);
}

TEST_F(BlobStream, PackedObjectsAndDeltasMatchTheBuilder)
{
    std::string stem = objects + "/pack/" + pack_stem;
    std::string command = "python3 '" + pack_builder.string() + "' '" + stem + "' 2";
    ASSERT_EQ(system(command.c_str()), 0);
    fs::remove(stem + ".expected.keep");
    // The expected list is read into memory before its file is removed.
    std::istringstream in(read_file(stem + ".expected"));
    fs::remove(stem + ".expected");
    // The rescan in SetUp saw an empty directory, so the list is refreshed now that the pack
    // exists.
    pack_rescan_list();
    // Tiny windows make the large blob cross many of them.
    pack_view_span = 1;
    pack_mapped_cap = 1;
    std::string line;
    int count = 0;
    content_id last{};
    size_t last_size = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string hex, content;
        int want_type = 0;
        // A line holds the id in hex, the type number and the content in hex. For an empty object
        // the third field is missing and content stays empty, which is the value wanted.
        fields >> hex >> want_type >> content;
        content = from_hex(content);
        content_id id;
        std::string raw = from_hex(hex);
        memcpy(id.hash, raw.data(), content_id_size);
        SCOPED_TRACE(hex);
        int type = 0;
        unsigned long size = 0;
        odb_stream *stream = odb_stream_open(id, &type, &size);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(type, want_type);
        EXPECT_EQ(size, content.size());
        long status = 0;
        EXPECT_EQ(drain(stream, 6000, &status), content);
        EXPECT_EQ(status, 0);
        odb_stream_close(stream);
        count++;
        // Despite its name, last ends up as the largest object, and the first of them if sizes
        // tie.
        if (content.size() > last_size) {
            last = id;
            last_size = content.size();
        }
    }
    // Without this, an empty list would skip the loop and pass with nothing compared.
    ASSERT_GT(count, 0);

    // The largest object is a blob stored whole: a byte changed inside its
    // compressed data is caught before the read ends.
    ASSERT_GT(last_size, 100000u);
    pack_entry entry{};
    ASSERT_TRUE(pack_find_entry(last, &entry));
    std::string pack = read_file(stem + ".pack");
    // The exclusive or with a nonzero value always changes the byte. It lies 5000 bytes past the
    // start of the entry, well beyond the entry's header, so opening still succeeds below and only
    // reading fails.
    pack[entry.offset + 5000] ^= 0x55;
    // The loop above has just read through this pack, so it is forgotten before its file is
    // rewritten, and the rescan then lets the altered file be found.
    pack_forget_by_name((stem + ".pack").c_str());
    write_file(stem + ".pack", pack);
    pack_rescan_list();
    int type = 0;
    unsigned long size = 0;
    odb_stream *stream = odb_stream_open(last, &type, &size);
    ASSERT_NE(stream, nullptr);
    long status = 0;
    drain(stream, 6000, &status);
    EXPECT_EQ(status, -1);
    odb_stream_close(stream);
}

TEST_F(BlobStream, DamagedLooseFilesEndTheReadWithAnError)
{
    std::string content(100000, 'q');
    // Every 97th byte becomes another letter (a, t, m, ...), which breaks up the run of q. The
    // content stays lowercase, so the X put at 5000 in the last case is sure to be a change; it
    // keeps the length at 100000, leaving only the id to reveal it.
    for (size_t i = 0; i < content.size(); i += 97)
        content[i] = static_cast<char>('a' + i % 26);
    std::string header = "blob " + std::to_string(content.size()) + std::string(1, '\0');
    struct damage {
        const char *name;
        std::string stored;  // header and content as compressed into the file
        bool cut;            // the compressed file loses its second half
    } cases[] = {
        {"the compressed data is cut short", header + content, true},
        {"the header promises more than there is",
         "blob " + std::to_string(content.size() + 10) + std::string(1, '\0') + content, false},
        {"there is more than the header promises",
         "blob " + std::to_string(content.size() - 10) + std::string(1, '\0') + content, false},
        {"the content is not the id's",
         header + content.substr(0, 5000) + "X" + content.substr(5001), false},
    };
    for (const damage &c : cases) {
        SCOPED_TRACE(c.name);
        content_id id = install_loose(content, c.stored);
        // The front half survives, header included, so the open succeeds and the damage shows only
        // while reading.
        if (c.cut) {
            std::string file = read_file(loose_path(id));
            write_file(loose_path(id), file.substr(0, file.size() / 2));
        }
        int type = 0;
        unsigned long size = 0;
        odb_stream *stream = odb_stream_open(id, &type, &size);
        ASSERT_NE(stream, nullptr);
        long status = 0;
        drain(stream, 8192, &status);
        EXPECT_EQ(status, -1);
        // A failure is lasting as well: a later call repeats -1 rather than reporting an end.
        EXPECT_EQ(odb_stream_read(stream, nullptr, 0), -1);
        odb_stream_close(stream);
        fs::remove(loose_path(id));
    }
}

// Pieces handed out by the stream itself: large content is hashed on a
// second thread behind the reader, small content as it passes; either way
// every piece but the last is full, and content that is not the id's never
// gives its last piece.
TEST_F(BlobStream, StreamPiecesAreWholeAndCheckedBeforeTheLast)
{
    std::string large;
    // The count is long long because the product passes the range of a 32-bit int from i = 20506,
    // and about 60000 lines are needed. The size is 24 pieces of 65536 bytes and a little over, so
    // the last piece is short.
    for (long long i = 0; large.size() < 1536 * 1024 + 123; i++)
        large += "line " + std::to_string(i * 104729 % 99991) + " of the lantern\n";
    // 70000 bytes make one full piece and a last one of 4464.
    std::string small = large.substr(0, 70000);
    for (const std::string *content : {&small, &large}) {
        SCOPED_TRACE(content->size());
        std::string header = "blob " + std::to_string(content->size()) + std::string(1, '\0');
        std::string altered = *content;
        // Flipping one bit a third of the way in keeps the length, so the sizes agree and only the
        // hash can tell.
        altered[content->size() / 3] ^= 0x20;
        struct variant {
            const char *name;
            std::string stored;
            bool sound;
        } cases[] = {
            {"sound", header + *content, true},
            {"the content is not the id's", header + altered, false},
            {"the header promises more than there is",
             "blob " + std::to_string(content->size() + 10) + std::string(1, '\0') + *content,
             false},
            {"there is more than the header promises", header + *content + "tail", false},
        };
        for (const variant &c : cases) {
            SCOPED_TRACE(c.name);
            content_id id = install_loose(*content, c.stored);
            int type = 0;
            unsigned long size = 0;
            odb_stream *stream = odb_stream_open(id, &type, &size);
            ASSERT_NE(stream, nullptr);
            std::string out;
            const char *piece = nullptr;
            long got;
            bool short_piece = false;
            while ((got = odb_stream_next_piece(stream, 65536, &piece)) > 0) {
                EXPECT_FALSE(short_piece) << "a short piece before the last";
                // Set once a piece falls short of 65536, so any further piece fails the check
                // above.
                short_piece = got < 65536;
                out.append(piece, static_cast<size_t>(got));
            }
            if (c.sound) {
                EXPECT_EQ(got, 0);
                EXPECT_EQ(out, *content);
            } else {
                EXPECT_EQ(got, -1);
                // size is what the header claims. Staying below it shows that the last piece was
                // held back, although earlier pieces, possibly with the altered byte, were handed
                // out.
                EXPECT_LT(out.size(), size);
                EXPECT_EQ(odb_stream_next_piece(stream, 65536, &piece), -1);
            }
            odb_stream_close(stream);
            fs::remove(loose_path(id));
        }
    }
}

} // namespace
