// Hashing files from descriptors: large files in pieces (over several
// mapped windows), and files that turn out shorter than their stat data
// said.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "base/locations/repo_locations.h"
#include "base/testing/test_support.h"
#include "objects/store/file_views.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

// sha1sum of "blob <size>\0" and the file.
std::string independent_blob_id(const std::string &path)
{
    // The shell's printf turns \0 into the NUL that ends the header, and the byte count comes from
    // wc, so the expected id owes nothing to the code under test.
    std::string command = "{ printf 'blob %d\\0' \"$(wc -c <'" + path + "')\"; cat '" + path +
                          "'; } | sha1sum";
    FILE *pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    // One byte more than the 40 digits read; the zero fill ends the string, and the file name
    // sha1sum prints after them is left unread.
    char hex[41] = {};
    EXPECT_EQ(fread(hex, 1, 40, pipe), 40u);
    pclose(pipe);
    return hex;
}

TEST(ObjectHashing, LargeAndSmallFilesHashAsSha1sumSays)
{
    test_support::scratch_dir dir;
    // 32768 is the last size odb_hash_fd reads whole and 32769 the first it streams. The last size
    // spills one byte past two view spans, so the reader has to move its window.
    for (size_t size : {size_t(100), size_t(32768), size_t(32769), size_t(3 << 20) + 5,
                        2 * file_view_span + 1}) {
        std::string data(size, 'a');
        // A different byte at every 97th position breaks up the run of 'a', so that pieces hashed
        // twice or in the wrong order would show in the id.
        for (size_t i = 0; i < size; i += 97)
            data[i] = static_cast<char>(i * 31);
        std::string path = dir.at("f" + std::to_string(size));
        test_support::write_file(path, data);
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        file_status st{};
        ASSERT_EQ(win_stat_descriptor(fd, &st), 0);
        content_id id;
        // odb_hash_fd closes fd itself, so the test must not.
        ASSERT_EQ(odb_hash_fd(&id, fd, st, 0, obj_type_blob, nullptr), 0);
        EXPECT_EQ(hex_from_content_id(id), independent_blob_id(path)) << size;
    }
}

TEST(ObjectHashing, ALargeFileIsStoredAsZlibOfItsHeaderAndContent)
{
    test_support::scratch_dir dir;
    // Copied into a string because repo_set_dir below replaces the setting; it is put back at the
    // end.
    std::string saved = repo_dir_path() ? repo_dir_path() : "";
    std::filesystem::create_directories(dir.at("repo/objects"));
    repo_set_dir(dir.at("repo").c_str());
    std::string path = dir.at("large");
    // With the tail this is 2097156 bytes, far above the whole-read limit, so storing takes the
    // path that reads the file a second time while compressing.
    std::string data(2 << 20, 'q');
    data += "tail";
    test_support::write_file(path, data);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    file_status st{};
    ASSERT_EQ(win_stat_descriptor(fd, &st), 0);
    content_id id;
    ASSERT_EQ(odb_hash_fd(&id, fd, st, 1, obj_type_blob, nullptr), 0);
    std::string hex = hex_from_content_id(id);
    EXPECT_EQ(hex, independent_blob_id(path));
    std::string loose = dir.at("repo/objects/" + hex.substr(0, 2) + "/" + hex.substr(2));
    // sys.exit gets the result of a comparison: False, meaning equal, exits with 0, and True with
    // 1.
    std::string check =
        R"(python3 -c 'import sys, zlib
d = zlib.decompress(open(sys.argv[1], "rb").read())
c = open(sys.argv[2], "rb").read()
sys.exit(d != b"blob %d\0" % len(c) + c)' ')" +
        loose + "' '" + path + "'";
    EXPECT_EQ(system(check.c_str()), 0);
    if (!saved.empty())
        repo_set_dir(saved.c_str());
}

TEST(ObjectHashing, AFileShorterThanItsStatDataIsAnError)
{
    test_support::scratch_dir dir;
    // One size for each way of reading: 1000 + 10 is read whole, while 1048576 + 10 goes through
    // the mapped windows. Both must end in the same message.
    for (size_t size : {size_t(1000), size_t(1 << 20)}) {
        std::string path = dir.at("short");
        test_support::write_file(path, std::string(size, 'z'));
        int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        file_status st{};
        ASSERT_EQ(win_stat_descriptor(fd, &st), 0);
        st.size += 10; // the file shrank after its stat data were taken
        content_id id;
        testing::internal::CaptureStderr();
        EXPECT_EQ(odb_hash_fd(&id, fd, st, 0, obj_type_blob, "short"), -1) << size;
        std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find("read error while indexing short"), std::string::npos) << errors;
    }
}

} // namespace
