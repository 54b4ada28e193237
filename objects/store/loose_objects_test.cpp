/*
 * Checks how loose objects are written, read and refused, using files in a scratch object
 * directory that LooseStore sets up for each test. A test either stores content through the odb_
 * functions and then looks at the file, or puts crafted bytes at an id's path and reads them back.
 * Python's hashlib and zlib, or streams deflated here, give results to compare with that do not
 * come from the store. Reads that may be fatal run in a child or a death test, and checks of the
 * alternates list run in a fresh process. The injected fault and the allocation hook act beyond a
 * single call, so they are set just before the call under test and cleared right after it.
 */
#include "base/locations/repo_locations.h"
#include "objects/store/object_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "base/report/memory.h"
#include "base/testing/child_process.h"
#include "base/testing/program_state.h"
#include "base/testing/shell_command.h"
#include "base/testing/test_support.h"
#include "objects/hash/content_id.h"
#include "objects/store/loose_inflate.h"
#include "objects/store/loose_read_plain.h"
#include "platform/fault_injection.h"

namespace {

namespace fs = std::filesystem;

using test_support::child_result;
using test_support::read_file;
using test_support::write_file;

// Declared ahead of its definition because install_blob_in, inside the fixture, calls it.
std::string zlib_compress(const std::string &bytes);

// A fresh object directory for each test, named by the object-directory
// variable.
struct LooseStore : testing::Test {
    // Members are initialised in this order, and the later ones use the earlier: root and objects
    // are built from dir, and object_dir takes its value from objects. Moving one up would read a
    // member that is not built yet.
    test_support::scratch_dir dir;
    std::string root = dir.path;
    std::string objects = dir.at("objects");
    test_support::scoped_location object_dir{object_dir_variable, objects.c_str()};

    // The directory has to exist even for a test that stores nothing, since stray_files throws
    // when it iterates over a missing one.
    void SetUp() override { fs::create_directories(objects); }

    std::string object_path(const content_id &id)
    {
        // The first two hex digits name the fan-out directory and the other 38 the file:
        // 0123456789... lies at objects/01/23456789....
        std::string hex = hex_from_content_id(id);
        return objects + "/" + hex.substr(0, 2) + "/" + hex.substr(2);
    }
    // Installs raw bytes as the loose file of id.
    void install(const content_id &id, const std::string &bytes)
    {
        // Nothing checks that the bytes hash to id, which lets tests put damaged or foreign
        // content under an id of their choice.
        write_file(object_path(id), bytes);
    }
    // Stores content as a loose blob in another object directory.
    static content_id install_blob_in(const std::string &dir, const std::string &content)
    {
        // The file is built by hand because odb_write_object takes no target directory. Hashing
        // gives the id and leaves the file to be written here.
        content_id id;
        odb_hash_buffer(content.data(), content.size(), "blob", &id);
        std::string hex = hex_from_content_id(id);
        // The '\0' is added as a single character, so it stays in the string; "shared" becomes
        // "blob 6", a NUL and "shared" before compression.
        write_file(dir + "/" + hex.substr(0, 2) + "/" + hex.substr(2),
                   zlib_compress("blob " + std::to_string(content.size()) + '\0' + content));
        return id;
    }
    // The alternates in list order, each a directory below root and a space.
    std::string alternate_dirs() const
    {
        std::vector<std::string> dirs;
        // The lambda captures nothing so that it can serve as a plain callback; the vector reaches
        // it through the data pointer instead.
        odb_for_each_alternate(
            [](alt_object_dir *alternate, void *data) {
                // base holds the directory and a '/' before the name's room.
                static_cast<std::vector<std::string> *>(data)->emplace_back(
                    alternate->base, alternate->name - alternate->base - 1);
                // Zero lets the walk go on to the next alternate.
                return 0;
            },
            &dirs);
        // Cutting root off keeps the expected text the same from run to run: root + "/first" is
        // listed as "first ". A directory outside root is shown in full, so it would stand out in
        // a comparison.
        std::string listed;
        for (const std::string &dir_path : dirs)
            listed += (dir_path.rfind(root + "/", 0) == 0 ? dir_path.substr(root.size() + 1)
                                                          : dir_path) +
                      " ";
        return listed;
    }
    // Every file below the object directory that is not a final object name.
    std::vector<std::string> stray_files()
    {
        // A final name has 38 characters, the 40 hex digits less the two of the fan-out directory.
        // Only the length is tested, so a file sitting where a fan-out directory belongs counts as
        // stray too, and so would info/alternates.
        std::vector<std::string> stray;
        for (auto &entry : fs::recursive_directory_iterator(objects))
            if (entry.is_regular_file() && entry.path().filename().string().size() != 38)
                stray.push_back(entry.path().string());
        return stray;
    }
};

// Runs a python script with one argument, which it sees as sys.argv[1], and returns what it
// printed. Both are put between single quotes for the shell, so neither may hold a single quote;
// that is why the scripts use double quotes.
std::string run_python(const std::string &script, const std::string &argument)
{
    std::string command = "python3 -c '" + script + "' '" + argument + "'";
    return test_support::run_shell(command).output;
}

std::string zlib_compress(const std::string &bytes)
{
    // compressBound gives the worst-case size, so compress has room enough. length goes in as the
    // room available and comes back as the bytes used, to which the string is then cut.
    uLongf length = compressBound(uLong(bytes.size()));
    std::string out(length, '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &length,
             reinterpret_cast<const Bytef *>(bytes.data()), uLong(bytes.size()));
    out.resize(length);
    return out;
}

// Bytes that deflate cannot shrink (xorshift).
std::string noise(size_t length)
{
    // The seed is fixed, so a given length yields the same bytes on each run. The first value is
    // 270369, from 1 by way of 8193. Four bytes are added at a time, so the string can overshoot
    // by up to three, hence the reserve and the final cut: for length 5, eight bytes are made and
    // three dropped.
    std::string bytes;
    bytes.reserve(length + 4);
    for (uint32_t x = 1; bytes.size() < length;) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes.append(reinterpret_cast<const char *>(&x), sizeof x);
    }
    bytes.resize(length);
    return bytes;
}

// A bad digit string is reported with EXPECT rather than ASSERT, since ASSERT can only be used in
// a function that returns nothing.
content_id id_from_hex(const char *hex)
{
    content_id id;
    EXPECT_EQ(hex_to_content_id(hex, id.hash), 0);
    return id;
}

TEST_F(LooseStore, WriteReadRoundTripsMatchAnIndependentHashAndZlib)
{
    // Content with a NUL is built with an explicit length, because a plain literal would stop
    // there. The tree entry is nine bytes of mode, name and NUL, followed by a raw 20-byte id.
    const std::string cases[][2] = {
        {"blob", ""},
        {"blob", "hello\n"},
        {"tree", std::string("100644 a\0", 9) + std::string(20, '\x11')},
        {"commit", "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n\nmsg\n"},
        {"blob", std::string(100000, 'x') + std::string("\0\1\2", 3)},
    };
    for (const auto &c : cases) {
        const std::string &type = c[0];
        const std::string &content = c[1];
        content_id id;
        ASSERT_EQ(odb_write_object(content.data(), content.size(), type.c_str(), &id), 0);
        // The size is that of the content alone, in decimal, and the NUL is part of the object:
        // "hello\n" is stored as "blob 6", a NUL and the six bytes.
        std::string object = type + " " + std::to_string(content.size()) + std::string(1, '\0') +
                             content;
        std::string path = object_path(id);

        // The id is SHA-1 of header and content, computed by python.
        std::string expected = run_python(
            "import hashlib,sys; "
            "d=open(sys.argv[1],\"rb\").read(); import zlib; "
            "print(hashlib.sha1(zlib.decompress(d)).hexdigest())",
            path);
        // print ends its line, hence the newline added to the expected id.
        EXPECT_EQ(expected, std::string(hex_from_content_id(id)) + "\n") << type;
        // The file inflates to exactly header and content.
        std::string inflated = run_python(
            "import sys,zlib; "
            "sys.stdout.buffer.write(zlib.decompress(open(sys.argv[1],\"rb\").read()))",
            path);
        EXPECT_EQ(inflated, object) << type;

        int read_type = 0;
        unsigned long size = 0;
        content_id read_id;
        char *data = static_cast<char *>(odb_read_object(id, &read_type, &size, &read_id));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(read_type, odb_type_number(type.c_str()));
        EXPECT_EQ(std::string(data, size), content);
        // The buffer holds one byte more than the reported size, and it is NUL. Code that treats
        // content as a C string depends on it.
        EXPECT_EQ(data[size], '\0');
        EXPECT_EQ(content_id_compare(read_id, id), 0);
        free(data);

        // Starting from 1, a size that none of the cases has, shows up a call that leaves the size
        // unset, even for the empty blob.
        unsigned long header_size = 1;
        EXPECT_EQ(odb_object_type(id, &header_size), read_type);
        EXPECT_EQ(header_size, content.size());
        EXPECT_EQ(odb_has_object(id), 1);
    }
    EXPECT_TRUE(stray_files().empty());
}

// Guards against a size or offset cut to 32 bits somewhere in the read: the size used here,
// 4296015872, would shrink to 1048576.
TEST_F(LooseStore, ObjectsLargerThan4GiBReadBack)
{
    if (sizeof(size_t) < 8 || sizeof(unsigned long) < 8)
        GTEST_SKIP() << "sizes of 4 GiB and more do not fit this host's types";
    // Zeros to 1 MiB past 4 GiB and a marked end, deflated here by zlib
    // directly: the file is about 20 MB, the object needs its whole size in
    // memory.
    const size_t size = (size_t{1} << 32) + (size_t{1} << 20);
    // These 16 bytes are part of size, not added to it: the zeros fill size - 16 bytes, and the
    // tail ends the content exactly at size.
    const std::string tail = "the end of it  \n";
    std::string header = "blob " + std::to_string(size) + '\0';
    z_stream stream{};
    // Level 1 is zlib's fastest, which matters with more than 4 GiB to deflate.
    ASSERT_EQ(deflateInit(&stream, 1), Z_OK);
    std::string file;
    // One block of zeros is fed again and again. zlib counts its input in a uInt, which is 32 bits
    // wide here, so the content could not be passed in one call anyway.
    std::vector<unsigned char> zeros(size_t{64} << 20);
    std::vector<unsigned char> out(size_t{4} << 20);
    // Pushes one block through deflate. A full output buffer means that more may be waiting, so
    // the loop runs until a call leaves room in it; by then the input is used up.
    auto feed = [&](const void *data, size_t length, int flush) {
        stream.next_in = static_cast<Bytef *>(const_cast<void *>(data));
        stream.avail_in = uInt(length);
        do {
            stream.next_out = out.data();
            stream.avail_out = uInt(out.size());
            // Only Z_STREAM_ERROR counts as failure. Z_BUF_ERROR is harmless: it comes when the
            // call before filled the buffer exactly and nothing was left to write.
            ASSERT_NE(deflate(&stream, flush), Z_STREAM_ERROR);
            file.append(reinterpret_cast<char *>(out.data()), out.size() - stream.avail_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && stream.avail_in));
    };
    feed(header.data(), header.size(), Z_NO_FLUSH);
    // The zeros go in as 64 full steps of 64 MiB, which make up 4 GiB, and a last one of 1048560
    // bytes, 1 MiB less the tail.
    for (size_t left = size - tail.size(); left;) {
        size_t step = left < zeros.size() ? left : zeros.size();
        feed(zeros.data(), step, Z_NO_FLUSH);
        left -= step;
    }
    feed(tail.data(), tail.size(), Z_FINISH);
    deflateEnd(&stream);
    content_id id;
    // The id is made up and only names the file. The read below must return the content all the
    // same, so loose_read_object is not expected to compare hashes.
    memset(id.hash, 0x4b, sizeof id.hash);
    install(id, file);

    int type = 0;
    unsigned long read_size = 0;
    char *data = static_cast<char *>(loose_read_object(id, &type, &read_size));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(type, obj_type_blob);
    EXPECT_EQ(read_size, size);
    // The tail is found only if the content was inflated right up to its end, past the 4 GiB mark.
    EXPECT_EQ(std::string(data + size - tail.size(), tail.size()), tail);
    EXPECT_EQ(data[size], '\0');
    // This offset is the first that does not fit in 32 bits, and it lies among the zeros.
    EXPECT_EQ(data[size_t{1} << 32], '\0');
    free(data);
}

TEST_F(LooseStore, OddIdsMatchPythonHashlib)
{
    // The contents travel to python as a shell argument, so they can hold no NUL and no single
    // quote. Line ends are hashed as they stand: the last one counts 11 bytes, with its carriage
    // return.
    const char *contents[] = {"", "a", "line\r\nline\n"};
    for (const char *content : contents) {
        content_id id;
        odb_write_object(content, strlen(content), "blob", &id);
        std::string expected = run_python(
            "import hashlib,sys; c=sys.argv[1].encode(); "
            "print(hashlib.sha1(b\"blob %d\\0\" % len(c) + c).hexdigest())",
            content);
        EXPECT_EQ(expected, std::string(hex_from_content_id(id)) + "\n");
    }
}

TEST_F(LooseStore, ExistingObjectCountsAsWrittenAndIsLeftAlone)
{
    content_id id;
    ASSERT_EQ(odb_write_object("same", 4, "blob", &id), 0);
    std::string path = object_path(id);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    // The stored file has no write bit for anyone. A test that wants to damage it has to add the
    // bit first.
    EXPECT_EQ(before.st_mode & 0222, 0u);
    ASSERT_EQ(odb_write_object("same", 4, "blob", &id), 0);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // The same inode shows that the second write did not put a new file in the place of the first.
    EXPECT_EQ(before.st_ino, after.st_ino);

    // A final file that shows up while a temporary one is written: placing
    // succeeds and removes the temporary file.
    std::string temp = fs::path(path).parent_path().string() + "/tmp_obj_racing";
    write_file(temp, "x");
    EXPECT_EQ(loose_move_into_place(temp.c_str(), path.c_str()), 0);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(stray_files().empty());
}

TEST_F(LooseStore, AWriterMakesItsFanOutDirectoryAgainWhenItVanishes)
{
    // Alternates and the like are loaded by an earlier write.
    content_id other;
    ASSERT_EQ(odb_write_object("first", 5, "blob", &other), 0);
    content_id id;
    odb_hash_buffer("racing prune", 12, "blob", &id);
    // Different first digits mean different fan-out directories, so the warm-up write cannot have
    // made the one that has to be missing here.
    ASSERT_NE(hex_from_content_id(id)[0], hex_from_content_id(other)[0]);
    std::string fanout = fs::path(object_path(id)).parent_path().string();
    ASSERT_FALSE(fs::exists(fanout));
    // The first creation finds no fan-out directory; a concurrent prune
    // removes the one made then before the second creation.
    fault_arm(fault_rule{fault_open, 2, ENOENT, false});
    int written = odb_write_object("racing prune", 12, "blob", &id);
    // The outcome is collected first and checked after fault_disarm, so that no assertion runs
    // with the fault still armed.
    bool fired = fault_has_fired();
    std::string failed = fault_failed_path();
    fault_disarm();
    EXPECT_TRUE(fired);
    // The failed open must have been inside the fan-out directory. Were it some other file, the
    // write could succeed without the directory having to be made again.
    EXPECT_EQ(failed.rfind(fanout + "/", 0), 0u) << failed;
    EXPECT_EQ(written, 0);
    EXPECT_TRUE(fs::exists(object_path(id)));
    EXPECT_TRUE(stray_files().empty());
}

TEST_F(LooseStore, OlderPackedHeaderFormReadsLikeTheCurrentForm)
{
    std::string content(300, 'q');
    content_id id;
    odb_hash_buffer(content.data(), content.size(), "blob", &id);
    // Type 3 in bits 6-4, size 300 = 12 + (18 << 4): 0x80|0x30|12, 18.
    std::string file;
    // The two bytes come out as 0xbc and 0x12. The high bit of the first says that the size goes
    // on; the second, 18, has it clear and so ends the size.
    file += char(0x80 | (3 << 4) | (300 & 15));
    file += char(300 >> 4);
    // In this form the header stands before the zlib stream and only the content is compressed. In
    // the current form the header is the start of the stream itself.
    file += zlib_compress(content);
    install(id, file);

    int type = 0;
    unsigned long size = 0;
    char *data = static_cast<char *>(odb_read_object(id, &type, &size, nullptr));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(type, obj_type_blob);
    EXPECT_EQ(std::string(data, size), content);
    free(data);
    unsigned long header_size = 0;
    // Asking for the type alone has to understand the older form too, not just a full read.
    EXPECT_EQ(odb_object_type(id, &header_size), obj_type_blob);
    EXPECT_EQ(header_size, 300u);
}

// The ways a loose file is read whole: from memory, and inflated as it is
// read in pieces (tiny ones, so that small files cross many piece
// boundaries, and the real size), reporting or quiet.
struct read_way {
    const char *name;
    bool from_memory;
    // The count of bytes taken at a time; 0 in the rows that read from memory. Pieces of 16 and 17
    // put the boundaries at different offsets of the same file.
    size_t piece;
    // A quiet read must give no message and must not exit, even on an unknown type word.
    bool quiet;
};
// EveryWayOfReadingAFileWholeAgrees picks read_ways[4] by its index, so a row added above that one
// changes what it tests.
const read_way read_ways[] = {
    {"from memory", true, 0, false},
    {"in pieces of 16", false, 16, false},
    {"in pieces of 17", false, 17, false},
    {"in pieces of 256 KiB", false, loose_read_piece, false},
    {"quietly in pieces of 16", false, 16, true},
    {"quietly from memory", true, 0, true},
};

// Reads the file at path one way, in a child (a bad type word is fatal):
// "type content" or "null" as output, the messages as errors.
child_result read_loose_file(const read_way &way, const std::string &path, const content_id &id,
                             uint64_t claimed_size, unsigned long largest = ULONG_MAX)
{
    return test_support::run_in_child([&] {
        // A null id makes the read quiet. The third field separates the two paths: SIZE_MAX for
        // reading from memory, 0 for inflating in pieces.
        loose_reading reading{way.quiet ? nullptr : &id, largest, way.from_memory ? SIZE_MAX : 0,
                              way.piece};
        int fd = open(path.c_str(), O_RDONLY);
        int type = 0;
        unsigned long size = 0;
        void *data = loose_inflate_file(fd, path.c_str(), claimed_size, reading, &type, &size);
        close(fd);
        // The content is copied by its length, so NULs inside it survive on the way to the parent.
        std::string shown = data ? std::string(odb_type_word(type)) + " " +
                                       std::string(static_cast<char *>(data), size)
                                 : "null";
        // The check is made here because only text reaches the parent. The extra words make its
        // comparison with the expected content fail.
        if (data && static_cast<char *>(data)[size])
            shown += " (no NUL after the content)";
        free(data);
        return shown;
    });
}

TEST_F(LooseStore, EveryWayOfReadingAFileWholeAgrees)
{
    std::string good = std::string("blob 5") + '\0' + "hello";
    std::string compressed = zlib_compress(good);
    // Content that does not shrink spans many pieces, and more than the
    // header's first inflation takes.
    std::string mixed = noise(20000);
    // 20000 bytes of noise give a file of about that size, so pieces of 16 cross more than a
    // thousand boundaries.
    std::string mixed_file = zlib_compress("blob " + std::to_string(mixed.size()) + '\0' + mixed);
    std::string older;
    older += char(0x80 | (3 << 4) | (300 & 15));
    older += char(300 >> 4);
    older += zlib_compress(std::string(300, 'q'));
    const char *corrupt = "corrupt loose object '";
    const char *garbage = "garbage at end of loose object '";
    // Damage is placed at different depths. A declared size of 4 for "hello" is already corrupt in
    // the header's first inflation, while 12000 for 20000 bytes shows only later, as garbage. In
    // the older form 0x70 has a type of 7 and no further size byte, and 0xb5 followed by 0xff
    // bytes is a size that never ends.
    const struct {
        const char *name;
        std::string bytes;
        const char *message; // null: reads as content
        std::string content;
    } cases[] = {
        {"small blob", compressed, nullptr, "blob hello"},
        {"empty tree", zlib_compress(std::string("tree 0", 7)), nullptr, "tree "},
        {"content of many pieces", mixed_file, nullptr, "blob " + mixed},
        {"older form", older, nullptr, "blob " + std::string(300, 'q')},
        {"truncated zlib", compressed.substr(0, compressed.size() / 2), corrupt, ""},
        {"truncated after many pieces", mixed_file.substr(0, mixed_file.size() - 40), corrupt,
         ""},
        {"size too small", zlib_compress(std::string("blob 4") + '\0' + "hello"), corrupt, ""},
        {"size too small after many pieces",
         zlib_compress("blob 12000" + std::string(1, '\0') + mixed), garbage, ""},
        {"size too large", zlib_compress(std::string("blob 6") + '\0' + "hello"), corrupt, ""},
        {"leading zero", zlib_compress(std::string("blob 05") + '\0' + "hello"), corrupt, ""},
        {"no NUL", zlib_compress("blob 5"), corrupt, ""},
        {"ten-letter type", zlib_compress(std::string("blobblobbl 5") + '\0' + "hello"), corrupt,
         ""},
        {"unknown type", zlib_compress(std::string("blobby 5") + '\0' + "hello"),
         "invalid object type", ""},
        {"huge size", zlib_compress(std::string("blob 4000000000") + '\0' + "hello"), corrupt,
         ""},
        {"overflowing size",
         zlib_compress(std::string("blob 99999999999999999999999") + '\0' + "hello"), corrupt, ""},
        {"garbage after stream", compressed + "junk", garbage, ""},
        {"garbage after many pieces", mixed_file + std::string(4000, 'j'), garbage, ""},
        {"garbage bytes", std::string("\x78\x9c garbage that is no deflate data"), corrupt, ""},
        {"older form bad type", std::string("\x70") + zlib_compress("x"), corrupt, ""},
        {"older form endless size", std::string("\xb5\xff\xff\xff\xff\xff\xff", 7), corrupt, ""},
        {"empty file", "", corrupt, ""},
    };
    // One id serves for all the cases, so each install replaces the file before it. It is not the
    // hash of their contents, and the good cases must still read.
    content_id id = id_from_hex("0123456789abcdef0123456789abcdef01234567");
    std::string path = object_path(id);
    for (const auto &c : cases) {
        install(id, c.bytes);
        for (const read_way &way : read_ways) {
            child_result r = read_loose_file(way, path, id, c.bytes.size());
            std::string where = std::string(c.name) + ", " + way.name;
            if (!c.message) {
                EXPECT_EQ(r.status, 0) << where;
                // The strings are compared inside EXPECT_TRUE so that a failure prints 40
                // characters and not 20000 bytes of noise.
                EXPECT_TRUE(r.output == c.content) << where << ": " << r.output.substr(0, 40);
                EXPECT_EQ(r.errors, "") << where;
                continue;
            }
            // A fatal read exits before it can return text, so its output is empty; a refused one
            // returns null and says so.
            EXPECT_EQ(r.output, r.status ? "" : "null") << where;
            if (way.quiet) {
                EXPECT_EQ(r.status, 0) << where;
                EXPECT_EQ(r.errors, "") << where;
            } else {
                EXPECT_NE(r.errors.find(c.message), std::string::npos) << where << ": " << r.errors;
            }
        }
        // The whole read of the bytes in memory is the same decoder.
        int type;
        unsigned long size;
        // The unknown type is left out because it is fatal, and this call runs in the test process
        // itself, not in a child.
        if (c.message && strcmp(c.message, "invalid object type")) {
            void *data = loose_unpack_whole(id, c.bytes.data(), c.bytes.size(), &type, &size);
            EXPECT_EQ(data, nullptr) << c.name;
            free(data);
        }
    }

    // A file shorter than it was said to be is an error, never content.
    install(id, mixed_file);
    for (const read_way &way : read_ways) {
        // Claiming one byte more than the file has stands in for a file that got shorter after its
        // size was taken.
        child_result r = read_loose_file(way, path, id, mixed_file.size() + 1);
        EXPECT_EQ(r.output, "null") << way.name;
        EXPECT_EQ(r.errors.find(garbage), std::string::npos) << way.name;
        if (!way.quiet) {
            EXPECT_NE(r.errors.find("cannot read " + path + ": short read"), std::string::npos)
                << way.name << ": " << r.errors;
        }
    }
    // Bytes after the stream are found when it ends with a piece too.
    install(id, mixed_file + "junk");
    for (bool quiet : {false, true}) {
        // With a piece as long as the stream, the first read ends exactly where the stream does.
        // The four bytes of junk come only with the next read, so the reader must look further
        // before it accepts the content.
        read_way ending{"in pieces ending with the stream", false, mixed_file.size(), quiet};
        child_result ended = read_loose_file(ending, path, id, mixed_file.size() + 4);
        EXPECT_EQ(ended.output, "null") << quiet;
        // The message must be there when the read reports, and must be missing when it is quiet.
        EXPECT_EQ(ended.errors.find(garbage) != std::string::npos, !quiet) << ended.errors;
    }
    // Content above the largest asked for is refused.
    child_result r = read_loose_file(read_ways[4], path, id, mixed_file.size(), mixed.size() - 1);
    EXPECT_EQ(r.output, "null");
    // The limit is inclusive: 19999 refuses the 20000 bytes and 20000 lets them through. The file
    // still ends in junk, but the claimed size stops before it, so those bytes are not part of the
    // read.
    r = read_loose_file(read_ways[4], path, id, mixed_file.size(), mixed.size());
    EXPECT_EQ(r.output, "blob " + mixed);
}

TEST_F(LooseStore, CorruptFilesGiveErrorsNotCrashes)
{
    std::string good = std::string("blob 5") + '\0' + "hello";
    std::string compressed = zlib_compress(good);
    // These cases are broken at their start, within what a look at the header meets. A stream that
    // is damaged only further on is no case for odb_object_type.
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"leading zero", zlib_compress(std::string("blob 05") + '\0' + "hello")},
        {"no NUL", zlib_compress("blob 5")},
        {"ten-letter type", zlib_compress(std::string("blobblobbl 5") + '\0' + "hello")},
        {"overflowing size",
         zlib_compress(std::string("blob 99999999999999999999999") + '\0' + "hello")},
        {"garbage bytes", std::string("\x78\x9c garbage that is no deflate data")},
        {"older form bad type", std::string("\x70") + zlib_compress("x")},
        {"older form endless size", std::string("\xb5\xff\xff\xff\xff\xff\xff", 7)},
        {"empty file", ""},
    };
    content_id id = id_from_hex("0123456789abcdef0123456789abcdef01234567");
    unsigned long size;
    for (const auto &c : cases) {
        install(id, c.bytes);
        // A negative type is the whole failure report here; the call must return and not exit.
        EXPECT_LT(odb_object_type(id, &size), 0) << c.name;
    }
    // odb_read_object dies on a loose file that exists but cannot be read.
    install(id, compressed.substr(0, 3));
    int type;
    // The read exits with 128, so it runs in a death test, which keeps the exit out of this
    // process and matches the text it wrote.
    EXPECT_EXIT(odb_read_object(id, &type, &size, nullptr), testing::ExitedWithCode(128),
                "is corrupt");
}

// Sizes of the allocations of at least 64 KiB since it was emptied.
std::vector<size_t> large_allocations;

// Called for allocations while it is installed as the fail check. It only takes notes: returning 0
// lets the allocation go ahead. The sizes are kept at file scope because the hook receives nothing
// but the byte count.
int note_large_allocation(size_t bytes)
{
    if (bytes >= (size_t{64} << 10))
        large_allocations.push_back(bytes);
    return 0;
}

TEST_F(LooseStore, ALargeLooseObjectIsInflatedAsItIsRead)
{
    // Content that does not shrink: its file is a little larger than it.
    std::string content = noise(size_t{3} << 20);
    content_id id;
    ASSERT_EQ(odb_write_object(content.data(), content.size(), "blob", &id), 0);
    std::string path = object_path(id);
    std::string file = read_file(path);
    // The checks below need this: only when the file is larger than its content does a buffer for
    // the whole file differ from one for the content.
    ASSERT_GT(file.size(), content.size());

    // Its compressed bytes are never held whole beside the content.
    large_allocations.clear();
    // Installed for the one read and removed before the assertions.
    mem_set_fail_check(note_large_allocation);
    int type = 0;
    unsigned long size = 0;
    char *data = static_cast<char *>(odb_read_object(id, &type, &size, nullptr));
    mem_set_fail_check(nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(type, obj_type_blob);
    // The sizes are compared first, so memcmp stays inside both buffers. EXPECT_TRUE also keeps 3
    // MiB of noise out of a failure message.
    EXPECT_TRUE(size == content.size() && !memcmp(data, content.data(), size));
    free(data);
    // The largest buffer allowed is the content with its closing NUL, 3145729 bytes.
    for (size_t bytes : large_allocations)
        EXPECT_LE(bytes, content.size() + 1);
    // This closes the gap left by the bound above, which would let a file buffer pass if the file
    // were just one byte larger than the content.
    EXPECT_EQ(std::count(large_allocations.begin(), large_allocations.end(), file.size()), 0);

    // The worker threads' reader gets the same content.
    data = static_cast<char *>(loose_read_plain(path.c_str(), ULONG_MAX, &type, &size));
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(size == content.size() && !memcmp(data, content.data(), size));
    free(data);

    // Damage past the first piece is found: bytes after the stream, and a
    // stream cut short.
    const struct {
        const char *name;
        std::string bytes;
        const char *message;
    } damaged[] = {
        {"garbage after the stream", file + "junk", "garbage at end of loose object"},
        {"cut short", file.substr(0, file.size() - 100), "corrupt loose object"},
        {"a flipped byte", file.substr(0, 2 << 20) + char(file[2 << 20] ^ 1) +
                               file.substr((2 << 20) + 1),
         "corrupt loose object"},
    };
    // The flipped byte lies 2 MiB into the file and the other two kinds of damage at its end, so
    // much of the content has been inflated before the damage is met.
    for (const auto &d : damaged) {
        // The stored file is read-only, so the owner's write bit is added before its bytes are
        // replaced.
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
        write_file(path, d.bytes);
        // The same damage ends differently by reader: loose_read_plain returns null to its caller,
        // while odb_read_object, below, exits the process.
        EXPECT_EQ(loose_read_plain(path.c_str(), ULONG_MAX, &type, &size), nullptr) << d.name;
        EXPECT_EXIT(odb_read_object(id, &type, &size, nullptr), testing::ExitedWithCode(128),
                    std::string(d.message) + ".*is corrupt")
            << d.name;
    }
}

TEST_F(LooseStore, HeaderParsing)
{
    // The explicit lengths decide whether the closing NUL is included: "blob 0" is given as 7
    // bytes, with it, while "tree 12" as 7 bytes has none and is refused. The other refusals are
    // leading zeros, a second space, an empty type, a type of ten letters and a letter in the
    // size.
    const struct {
        std::string header;
        int type;
        unsigned long size;
    } cases[] = {
        {std::string("blob 0", 7), obj_type_blob, 0},
        {std::string("commit 123", 11), obj_type_commit, 123},
        {std::string("tag 007", 8), -1, 0},
        {std::string("tree 12", 7), -1, 0},
        {std::string("tree  12", 9), -1, 0},
        {std::string(" 12", 4), -1, 0},
        {std::string("abcdefghij 1", 13), -1, 0},
        {std::string("tree 1x", 8), -1, 0},
    };
    for (const auto &c : cases) {
        // No case expects 99, so a size that was not set is noticed.
        unsigned long size = 99;
        size_t used = 0;
        int type = loose_parse_header(c.header.data(), c.header.size(), &size, &used);
        EXPECT_EQ(type, c.type) << c.header;
        if (type > 0) {
            EXPECT_EQ(size, c.size);
            // The count includes the NUL, so it is the offset at which the content starts: 11 for
            // "commit 123".
            EXPECT_EQ(used, c.header.size());
        }
    }
    std::string unknown("blobby 1", 9);
    unsigned long size;
    size_t used;
    // A well-formed header with an unknown type word exits, whereas the malformed ones above
    // return -1.
    EXPECT_EXIT(loose_parse_header(unknown.data(), unknown.size(), &size, &used),
                testing::ExitedWithCode(128), "invalid object type");
}

TEST_F(LooseStore, MemoryObjectsAndTheEmptyTree)
{
    content_id empty_tree = id_from_hex("4b825dc642cb6eb9a060e54bf8d69288fbee4904");
    int type = 0;
    // Starts at 5 because the expected size is 0, which the read has to store itself.
    unsigned long size = 5;
    void *data = odb_read_object(empty_tree, &type, &size, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(type, obj_type_tree);
    EXPECT_EQ(size, 0u);
    free(data);
    // No file was written for the empty tree. Reading it works nonetheless, while odb_has_object
    // and odb_object_type do not count it as present.
    EXPECT_EQ(odb_has_object(empty_tree), 0);
    EXPECT_LT(odb_object_type(empty_tree, nullptr), 0);

    content_id id;
    // Registering yields an id that can be read back in this process, but stores nothing on disk,
    // as the last two checks show.
    ASSERT_EQ(odb_register_memory_object("in memory", 9, obj_type_blob, &id), 0);
    data = odb_read_object(id, &type, &size, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(data), size), "in memory");
    free(data);
    EXPECT_EQ(odb_has_object(id), 0);
    EXPECT_FALSE(fs::exists(object_path(id)));
}

TEST_F(LooseStore, MissingObjectsAndPeeling)
{
    content_id missing = id_from_hex("1111111111111111111111111111111111111111");
    int type;
    unsigned long size;
    // A missing object gives null, unlike a file that exists but cannot be read, which is fatal.
    EXPECT_EQ(odb_read_object(missing, &type, &size, nullptr), nullptr);
    EXPECT_LT(odb_object_type(missing, nullptr), 0);
    EXPECT_EQ(odb_has_object(missing), 0);

    content_id tree;
    odb_write_object("", 0, "tree", &tree);
    // The objects form a chain for peeling, from tag to commit to tree. Each text holds only the
    // lines that lead to the next object.
    std::string commit_text = std::string("tree ") + hex_from_content_id(tree) + "\n\nm\n";
    content_id commit;
    odb_write_object(commit_text.data(), commit_text.size(), "commit", &commit);
    std::string tag_text = std::string("object ") + hex_from_content_id(commit) + "\ntype commit\n";
    content_id tag;
    odb_write_object(tag_text.data(), tag_text.size(), "tag", &tag);
    // The object line carries no id, so peeling this tag has nowhere to go.
    std::string bad_text = "object nothex\n";
    content_id bad;
    odb_write_object(bad_text.data(), bad_text.size(), "tag", &bad);

    content_id read_id;
    // Two steps are taken here, through the commit. read_id receives the id of the tree that was
    // reached, not of the tag that was asked for.
    void *data = odb_read_peeled_as(tag, "tree", &size, &read_id);
    // An empty result still has a buffer; null is kept for failure.
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(content_id_compare(read_id, tree), 0);
    free(data);
    data = odb_read_peeled_as(tag, "commit", &size, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(data), size), commit_text);
    free(data);
    // A tree leads to no other object, so asking it for a commit fails.
    EXPECT_EQ(odb_read_peeled_as(tree, "commit", &size, nullptr), nullptr);
    EXPECT_EQ(odb_read_peeled_as(bad, "tree", &size, nullptr), nullptr);
}

TEST_F(LooseStore, FailedWriteLeavesNoTemporaryFile)
{
    // A fan-out name taken by a file: the temporary file cannot be made.
    content_id id;
    odb_hash_buffer("blocked", 7, "blob", &id);
    std::string fanout = objects + "/" + std::string(hex_from_content_id(id)).substr(0, 2);
    write_file(fanout, "not a directory");
    EXPECT_LT(odb_write_object("blocked", 7, "blob", &id), 0);
    // The blocking file itself is listed, since its name has 2 characters and not 38. The
    // comparison therefore says that nothing else was left.
    EXPECT_EQ(stray_files(), std::vector<std::string>{fanout});
    fs::remove(fanout);

    // Placing onto a path that cannot be made removes the temporary file.
    std::string temp = objects + "/tmp_obj_leftover";
    write_file(temp, "x");
    // The temporary file goes even though placing fails, so a caller has nothing to clean up after
    // a negative result.
    EXPECT_LT(loose_move_into_place(temp.c_str(), (objects + "/no/such/dir/x").c_str()), 0);
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(LooseStore, HashFdReadsPipesAndFiles)
{
    // Covers the empty file and two lengths that differ by a single byte, on either side of 32
    // KiB.
    for (size_t length : {size_t(0), size_t(32768), size_t(32769)}) {
        std::string content(length, 'z');
        std::string path = root + "/input";
        write_file(path, content);
        int fd = open(path.c_str(), O_RDONLY);
        file_status st;
        ASSERT_EQ(win_stat_descriptor(fd, &st), 0);
        content_id id;
        // With 1 as the fourth argument the object is stored as well as hashed; the pipe below
        // passes 0 and gets only the id.
        ASSERT_EQ(odb_hash_fd(&id, fd, st, 1, obj_type_blob, path.c_str()), 0);
        content_id expected;
        odb_hash_buffer(content.data(), content.size(), "blob", &expected);
        EXPECT_EQ(content_id_compare(id, expected), 0) << length;
        EXPECT_TRUE(fs::exists(object_path(id)));
    }
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    ASSERT_EQ(write(pipe_ends[1], "piped", 5), 5);
    // Closing the write end lets the reader meet the end of the data instead of waiting for more.
    // The five bytes fit in the pipe's buffer, so writing them before anyone reads does not block.
    close(pipe_ends[1]);
    file_status st;
    ASSERT_EQ(win_stat_descriptor(pipe_ends[0], &st), 0);
    content_id id;
    ASSERT_EQ(odb_hash_fd(&id, pipe_ends[0], st, 0, obj_type_blob, nullptr), 0);
    content_id expected;
    odb_hash_buffer("piped", 5, "blob", &expected);
    EXPECT_EQ(content_id_compare(id, expected), 0);
    // The id was computed without leaving an object file.
    EXPECT_FALSE(fs::exists(object_path(id)));
}

TEST_F(LooseStore, AlternatesAreReadAndDeduplicated)
{
    // The list is loaded once per process: the reads run in a fresh one.
    std::string first = root + "/first";
    std::string second = root + "/second";
    fs::create_directories(first);
    fs::create_directories(second);
    fs::create_directories(objects + "/info");
    write_file(objects + "/info/alternates", "# comment\n" + first + "\n\n" + first + "\n" +
                                                 objects + "\n../second\n" + root + "/missing\n");
    fs::create_directories(first + "/info");
    write_file(first + "/info/alternates", "relative\n");
    // The checks return their findings as one string, since the comparison has to take place in
    // the parent.
    child_result r = test_support::run_in_fresh_process([&] {
        std::string report = "alternates: " + alternate_dirs() + "\n";
        // The object is added after the list was loaded. It can still be found, because the list
        // holds directories and not their contents.
        content_id id = install_blob_in(second, "shared");
        std::string hex = hex_from_content_id(id);
        int type;
        unsigned long size;
        void *data = odb_read_object(id, &type, &size, nullptr);
        report += "read: " + (data ? std::string(static_cast<char *>(data), size) : "-") + "\n";
        report += "in an alternate: " + std::to_string(loose_exists_in_alternates(id)) + "\n";
        report += "written: " + std::to_string(odb_write_object("shared", 6, "blob", &id)) + "\n";
        // The missing fan-out directory is enough to show that no copy was made, as a copy would
        // need it.
        bool own_copy = fs::exists(objects + "/" + hex.substr(0, 2));
        report += "own copy: " + std::to_string(own_copy) + "\n";
        return report;
    });
    // first and objects/../second; the own directory, the repeat, the
    // missing one and the relative entry of first are dropped. An object
    // an alternate has counts as written without a copy of its own.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "alternates: first second \nread: shared\nin an alternate: 1\n"
                        "written: 0\nown copy: 0\n");
    EXPECT_NE(r.errors.find(": ignoring relative alternate object store relative\n"),
              std::string::npos)
        << r.errors;
}

TEST_F(LooseStore, AddingAnAlternateAppendsALineAndJoinsALoadedList)
{
    // The list is loaded once per process: the checks run in a fresh one.
    std::string first = root + "/first";
    std::string second = root + "/second";
    fs::create_directories(first);
    fs::create_directories(second);
    fs::create_directories(objects + "/info");
    std::string file = objects + "/info/alternates";
    child_result r = test_support::run_in_fresh_process([&] {
        // Before the list is loaded the line only goes to the file (made
        // here); once it is loaded a new directory joins it at once.
        odb_add_alternate_path(first.c_str());
        std::string report = "after the first: " + alternate_dirs() + "\n";
        odb_add_alternate_path(second.c_str());
        report += "after the second: " + alternate_dirs() + "\n";
        // The directory joined the loaded list a moment ago; finding an object there shows that
        // the entry is used for lookups and not just listed.
        bool found = loose_exists(install_blob_in(second, "joined"));
        report += "joined object found: " + std::to_string(found) + "\n";
        std::string text = read_file(file);
        // The scratch path differs on each run, so it is replaced by "@" before comparing. Each
        // round removes one occurrence, and the loop ends when none is left.
        for (size_t at; (at = text.find(root)) != std::string::npos;)
            text.replace(at, root.size(), "@");
        report += "file: " + text;
        report += "lock left: " + std::to_string(fs::exists(file + ".lock")) + "\n";
        return report;
    });
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, "after the first: first \nafter the second: first second \n"
                        "joined object found: 1\nfile: @/first\n@/second\nlock left: 0\n");

    // These die before the list is touched: the children are forked here
    // and work on this test's files.
    GTEST_FLAG_SET(death_test_style, "fast");
    // A name with a newline would read back as two directories.
    std::string odd = second + "\n" + first;
    // Written as it is, the name would fill two lines of the file, and each would later be read as
    // a directory of its own.
    EXPECT_EXIT(odb_add_alternate_path(odd.c_str()), testing::ExitedWithCode(128),
                "holds a newline");
    // The file is written under its lock.
    write_file(file, first + "\n");
    // An existing lock file stands for another writer at work. The call must exit and leave the
    // list as it was, which the last check confirms.
    write_file(file + ".lock", "");
    EXPECT_EXIT(odb_add_alternate_path(second.c_str()), testing::ExitedWithCode(128),
                "alternates.lock");
    EXPECT_EQ(read_file(file), first + "\n");
}

TEST_F(LooseStore, AlternatesAreComparedAsWholeDirectories)
{
    // root + "/a" is the beginning of this path as text, and the longer one is listed first. A
    // comparison of leading characters alone would take the shorter for a repeat and drop it.
    std::string longer = root + "/ab/objects";
    std::string shorter = root + "/a";
    fs::create_directories(longer);
    fs::create_directories(shorter);
    fs::create_directories(objects + "/info");
    // A prefix of a listed directory is another directory; a second spelling
    // of a listed one is not.
    write_file(objects + "/info/alternates",
               longer + "\n" + shorter + "\n" + shorter + "/\n" + longer + "/../objects\n");
    child_result r = test_support::run_in_fresh_process([&] {
        std::string report = "alternates: " + alternate_dirs() + "\n";
        // The blob lies only in the shorter directory, so it can be read only if that entry was
        // kept.
        content_id id = install_blob_in(shorter, "short");
        int type;
        unsigned long size;
        void *data = odb_read_object(id, &type, &size, nullptr);
        return report + "read: " + (data ? std::string(static_cast<char *>(data), size) : "-");
    });
    EXPECT_EQ(r.status, 0);
    // Four lines leave two entries: "a/" is the same directory as "a", and "ab/objects/../objects"
    // the same as "ab/objects".
    EXPECT_EQ(r.output, "alternates: ab/objects a \nread: short");
    // Repeats are dropped without a message, unlike the relative entry in the test of duplicates
    // above.
    EXPECT_EQ(r.errors, "");
}

} // namespace
