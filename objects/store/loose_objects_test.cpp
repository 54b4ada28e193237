#include "base/locations/repo_locations.h"
#include "objects/store/object_store.h"

#include <gtest/gtest.h>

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

#include "base/testing/child_process.h"
#include "base/testing/program_state.h"
#include "base/testing/shell_command.h"
#include "base/testing/test_support.h"
#include "objects/hash/content_id.h"
#include "platform/fault_injection.h"

namespace {

namespace fs = std::filesystem;

using test_support::child_result;
using test_support::read_file;
using test_support::write_file;

std::string zlib_compress(const std::string &bytes);

// A fresh object directory for each test, named by the object-directory
// variable.
struct LooseStore : testing::Test {
    test_support::scratch_dir dir;
    std::string root = dir.path;
    std::string objects = dir.at("objects");
    test_support::scoped_location object_dir{object_dir_variable, objects.c_str()};

    void SetUp() override { fs::create_directories(objects); }

    std::string object_path(const content_id &id)
    {
        std::string hex = hex_from_content_id(id);
        return objects + "/" + hex.substr(0, 2) + "/" + hex.substr(2);
    }
    // Installs raw bytes as the loose file of id.
    void install(const content_id &id, const std::string &bytes)
    {
        write_file(object_path(id), bytes);
    }
    // Stores content as a loose blob in another object directory.
    static content_id install_blob_in(const std::string &dir, const std::string &content)
    {
        content_id id;
        odb_hash_buffer(content.data(), content.size(), "blob", &id);
        std::string hex = hex_from_content_id(id);
        write_file(dir + "/" + hex.substr(0, 2) + "/" + hex.substr(2),
                   zlib_compress("blob " + std::to_string(content.size()) + '\0' + content));
        return id;
    }
    // The alternates in list order, each a directory below root and a space.
    std::string alternate_dirs() const
    {
        std::vector<std::string> dirs;
        odb_for_each_alternate(
            [](alt_object_dir *alternate, void *data) {
                // base holds the directory and a '/' before the name's room.
                static_cast<std::vector<std::string> *>(data)->emplace_back(
                    alternate->base, alternate->name - alternate->base - 1);
                return 0;
            },
            &dirs);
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
        std::vector<std::string> stray;
        for (auto &entry : fs::recursive_directory_iterator(objects))
            if (entry.is_regular_file() && entry.path().filename().string().size() != 38)
                stray.push_back(entry.path().string());
        return stray;
    }
};

std::string run_python(const std::string &script, const std::string &argument)
{
    std::string command = "python3 -c '" + script + "' '" + argument + "'";
    return test_support::run_shell(command).output;
}

std::string zlib_compress(const std::string &bytes)
{
    uLongf length = compressBound(uLong(bytes.size()));
    std::string out(length, '\0');
    compress(reinterpret_cast<Bytef *>(out.data()), &length,
             reinterpret_cast<const Bytef *>(bytes.data()), uLong(bytes.size()));
    out.resize(length);
    return out;
}

content_id id_from_hex(const char *hex)
{
    content_id id;
    EXPECT_EQ(hex_to_content_id(hex, id.hash), 0);
    return id;
}

TEST_F(LooseStore, WriteReadRoundTripsMatchAnIndependentHashAndZlib)
{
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
        std::string object = type + " " + std::to_string(content.size()) + std::string(1, '\0') +
                             content;
        std::string path = object_path(id);

        // The id is SHA-1 of header and content, computed by python.
        std::string expected = run_python(
            "import hashlib,sys; "
            "d=open(sys.argv[1],\"rb\").read(); import zlib; "
            "print(hashlib.sha1(zlib.decompress(d)).hexdigest())",
            path);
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
        EXPECT_EQ(data[size], '\0');
        EXPECT_EQ(content_id_compare(read_id, id), 0);
        free(data);

        unsigned long header_size = 1;
        EXPECT_EQ(odb_object_type(id, &header_size), read_type);
        EXPECT_EQ(header_size, content.size());
        EXPECT_EQ(odb_has_object(id), 1);
    }
    EXPECT_TRUE(stray_files().empty());
}

TEST_F(LooseStore, ObjectsLargerThan4GiBReadBack)
{
    if (sizeof(size_t) < 8 || sizeof(unsigned long) < 8)
        GTEST_SKIP() << "sizes of 4 GiB and more do not fit this host's types";
    // Zeros to 1 MiB past 4 GiB and a marked end, deflated here by zlib
    // directly: the file is about 20 MB, the object needs its whole size in
    // memory.
    const size_t size = (size_t{1} << 32) + (size_t{1} << 20);
    const std::string tail = "the end of it  \n";
    std::string header = "blob " + std::to_string(size) + '\0';
    z_stream stream{};
    ASSERT_EQ(deflateInit(&stream, 1), Z_OK);
    std::string file;
    std::vector<unsigned char> zeros(size_t{64} << 20);
    std::vector<unsigned char> out(size_t{4} << 20);
    auto feed = [&](const void *data, size_t length, int flush) {
        stream.next_in = static_cast<Bytef *>(const_cast<void *>(data));
        stream.avail_in = uInt(length);
        do {
            stream.next_out = out.data();
            stream.avail_out = uInt(out.size());
            ASSERT_NE(deflate(&stream, flush), Z_STREAM_ERROR);
            file.append(reinterpret_cast<char *>(out.data()), out.size() - stream.avail_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && stream.avail_in));
    };
    feed(header.data(), header.size(), Z_NO_FLUSH);
    for (size_t left = size - tail.size(); left;) {
        size_t step = left < zeros.size() ? left : zeros.size();
        feed(zeros.data(), step, Z_NO_FLUSH);
        left -= step;
    }
    feed(tail.data(), tail.size(), Z_FINISH);
    deflateEnd(&stream);
    content_id id;
    memset(id.hash, 0x4b, sizeof id.hash);
    install(id, file);

    size_t file_size = 0;
    void *mapped = loose_map_object(id, &file_size);
    ASSERT_NE(mapped, nullptr);
    int type = 0;
    unsigned long read_size = 0;
    char *data = static_cast<char *>(loose_unpack_whole(id, mapped, file_size, &type, &read_size));
    free(mapped);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(type, obj_type_blob);
    EXPECT_EQ(read_size, size);
    EXPECT_EQ(std::string(data + size - tail.size(), tail.size()), tail);
    EXPECT_EQ(data[size], '\0');
    EXPECT_EQ(data[size_t{1} << 32], '\0');
    free(data);
}

TEST_F(LooseStore, OddIdsMatchPythonHashlib)
{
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
    EXPECT_EQ(before.st_mode & 0222, 0u);
    ASSERT_EQ(odb_write_object("same", 4, "blob", &id), 0);
    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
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
    ASSERT_NE(hex_from_content_id(id)[0], hex_from_content_id(other)[0]);
    std::string fanout = fs::path(object_path(id)).parent_path().string();
    ASSERT_FALSE(fs::exists(fanout));
    // The first creation finds no fan-out directory; a concurrent prune
    // removes the one made then before the second creation.
    fault_arm(fault_rule{fault_open, 2, ENOENT, false});
    int written = odb_write_object("racing prune", 12, "blob", &id);
    bool fired = fault_has_fired();
    std::string failed = fault_failed_path();
    fault_disarm();
    EXPECT_TRUE(fired);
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
    file += char(0x80 | (3 << 4) | (300 & 15));
    file += char(300 >> 4);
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
    EXPECT_EQ(odb_object_type(id, &header_size), obj_type_blob);
    EXPECT_EQ(header_size, 300u);
}

TEST_F(LooseStore, CorruptFilesGiveErrorsNotCrashes)
{
    std::string good = std::string("blob 5") + '\0' + "hello";
    std::string compressed = zlib_compress(good);
    const struct {
        const char *name;
        std::string bytes;
        bool header_bad;
    } cases[] = {
        {"truncated zlib", compressed.substr(0, compressed.size() / 2), false},
        {"size too small", zlib_compress(std::string("blob 4") + '\0' + "hello"), false},
        {"size too large", zlib_compress(std::string("blob 6") + '\0' + "hello"), false},
        {"leading zero", zlib_compress(std::string("blob 05") + '\0' + "hello"), true},
        {"no NUL", zlib_compress("blob 5"), true},
        {"ten-letter type", zlib_compress(std::string("blobblobbl 5") + '\0' + "hello"), true},
        {"huge size", zlib_compress(std::string("blob 4000000000") + '\0' + "hello"), false},
        {"overflowing size",
         zlib_compress(std::string("blob 99999999999999999999999") + '\0' + "hello"), true},
        {"garbage after stream", compressed + "junk", false},
        {"garbage bytes", std::string("\x78\x9c garbage that is no deflate data"), true},
        {"older form bad type", std::string("\x70") + zlib_compress("x"), true},
        {"older form endless size", std::string("\xb5\xff\xff\xff\xff\xff\xff", 7), true},
        {"empty file", "", true},
    };
    content_id id = id_from_hex("0123456789abcdef0123456789abcdef01234567");
    for (const auto &c : cases) {
        install(id, c.bytes);
        size_t file_size = 0;
        void *file = loose_map_object(id, &file_size);
        ASSERT_NE(file, nullptr) << c.name;
        int type;
        unsigned long size;
        void *data = loose_unpack_whole(id, file, file_size, &type, &size);
        EXPECT_EQ(data, nullptr) << c.name;
        free(data);
        free(file);
        if (c.header_bad) {
            EXPECT_LT(odb_object_type(id, &size), 0) << c.name;
        }
    }
    // odb_read_object dies on a loose file that exists but cannot be read.
    install(id, compressed.substr(0, 3));
    int type;
    unsigned long size;
    EXPECT_EXIT(odb_read_object(id, &type, &size, nullptr), testing::ExitedWithCode(128),
                "is corrupt");
}

TEST_F(LooseStore, HeaderParsing)
{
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
        unsigned long size = 99;
        size_t used = 0;
        int type = loose_parse_header(c.header.data(), c.header.size(), &size, &used);
        EXPECT_EQ(type, c.type) << c.header;
        if (type > 0) {
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(used, c.header.size());
        }
    }
    std::string unknown("blobby 1", 9);
    unsigned long size;
    size_t used;
    EXPECT_EXIT(loose_parse_header(unknown.data(), unknown.size(), &size, &used),
                testing::ExitedWithCode(128), "invalid object type");
}

TEST_F(LooseStore, MemoryObjectsAndTheEmptyTree)
{
    content_id empty_tree = id_from_hex("4b825dc642cb6eb9a060e54bf8d69288fbee4904");
    int type = 0;
    unsigned long size = 5;
    void *data = odb_read_object(empty_tree, &type, &size, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(type, obj_type_tree);
    EXPECT_EQ(size, 0u);
    free(data);
    EXPECT_EQ(odb_has_object(empty_tree), 0);
    EXPECT_LT(odb_object_type(empty_tree, nullptr), 0);

    content_id id;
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
    EXPECT_EQ(odb_read_object(missing, &type, &size, nullptr), nullptr);
    EXPECT_LT(odb_object_type(missing, nullptr), 0);
    EXPECT_EQ(odb_has_object(missing), 0);

    content_id tree;
    odb_write_object("", 0, "tree", &tree);
    std::string commit_text = std::string("tree ") + hex_from_content_id(tree) + "\n\nm\n";
    content_id commit;
    odb_write_object(commit_text.data(), commit_text.size(), "commit", &commit);
    std::string tag_text = std::string("object ") + hex_from_content_id(commit) + "\ntype commit\n";
    content_id tag;
    odb_write_object(tag_text.data(), tag_text.size(), "tag", &tag);
    std::string bad_text = "object nothex\n";
    content_id bad;
    odb_write_object(bad_text.data(), bad_text.size(), "tag", &bad);

    content_id read_id;
    void *data = odb_read_peeled_as(tag, "tree", &size, &read_id);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(content_id_compare(read_id, tree), 0);
    free(data);
    data = odb_read_peeled_as(tag, "commit", &size, nullptr);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(static_cast<char *>(data), size), commit_text);
    free(data);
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
    EXPECT_EQ(stray_files(), std::vector<std::string>{fanout});
    fs::remove(fanout);

    // Placing onto a path that cannot be made removes the temporary file.
    std::string temp = objects + "/tmp_obj_leftover";
    write_file(temp, "x");
    EXPECT_LT(loose_move_into_place(temp.c_str(), (objects + "/no/such/dir/x").c_str()), 0);
    EXPECT_FALSE(fs::exists(temp));
}

TEST_F(LooseStore, HashFdReadsPipesAndFiles)
{
    for (size_t length : {size_t(0), size_t(32768), size_t(32769)}) {
        std::string content(length, 'z');
        std::string path = root + "/input";
        write_file(path, content);
        int fd = open(path.c_str(), O_RDONLY);
        file_status st;
        ASSERT_EQ(win_stat_descriptor(fd, &st), 0);
        content_id id;
        ASSERT_EQ(odb_hash_fd(&id, fd, st, 1, obj_type_blob, path.c_str()), 0);
        content_id expected;
        odb_hash_buffer(content.data(), content.size(), "blob", &expected);
        EXPECT_EQ(content_id_compare(id, expected), 0) << length;
        EXPECT_TRUE(fs::exists(object_path(id)));
    }
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    ASSERT_EQ(write(pipe_ends[1], "piped", 5), 5);
    close(pipe_ends[1]);
    file_status st;
    ASSERT_EQ(win_stat_descriptor(pipe_ends[0], &st), 0);
    content_id id;
    ASSERT_EQ(odb_hash_fd(&id, pipe_ends[0], st, 0, obj_type_blob, nullptr), 0);
    content_id expected;
    odb_hash_buffer("piped", 5, "blob", &expected);
    EXPECT_EQ(content_id_compare(id, expected), 0);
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
    child_result r = test_support::run_in_fresh_process([&] {
        std::string report = "alternates: " + alternate_dirs() + "\n";
        content_id id = install_blob_in(second, "shared");
        std::string hex = hex_from_content_id(id);
        int type;
        unsigned long size;
        void *data = odb_read_object(id, &type, &size, nullptr);
        report += "read: " + (data ? std::string(static_cast<char *>(data), size) : "-") + "\n";
        report += "in an alternate: " + std::to_string(loose_exists_in_alternates(id)) + "\n";
        report += "written: " + std::to_string(odb_write_object("shared", 6, "blob", &id)) + "\n";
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
        bool found = loose_exists(install_blob_in(second, "joined"));
        report += "joined object found: " + std::to_string(found) + "\n";
        std::string text = read_file(file);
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
    EXPECT_EXIT(odb_add_alternate_path(odd.c_str()), testing::ExitedWithCode(128),
                "holds a newline");
    // The file is written under its lock.
    write_file(file, first + "\n");
    write_file(file + ".lock", "");
    EXPECT_EXIT(odb_add_alternate_path(second.c_str()), testing::ExitedWithCode(128),
                "alternates.lock");
    EXPECT_EQ(read_file(file), first + "\n");
}

TEST_F(LooseStore, AlternatesAreComparedAsWholeDirectories)
{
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
        content_id id = install_blob_in(shorter, "short");
        int type;
        unsigned long size;
        void *data = odb_read_object(id, &type, &size, nullptr);
        return report + "read: " + (data ? std::string(static_cast<char *>(data), size) : "-");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "alternates: ab/objects a \nread: short");
    EXPECT_EQ(r.errors, "");
}

} // namespace
