// The index file format, checked against files built and parsed by
// testdata/index_file.py.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/config/settings.h"
#include "base/testing/program_state.h"
#include "base/text/name_list.h"
#include "index/file/cached_tree.h"
#include "index/file/hostile_paths.h"
#include "index/file/index_test_support.h"
#include "index/file/resolve_undo.h"
#include "index/file/staging_index.h"
#include "objects/hash/sha1.h"

using namespace index_test;

namespace {

// Each test gets a scratch directory of its own. The directory has to be declared before the path,
// because members are initialised in that order and the path is made from it.
struct IndexFile : testing::Test {
    test_support::scratch_dir dir;
    std::string path = dir.at("index");

    // Writes the index to the file at path.
    void write(staging_index *index)
    {
        // Truncating matters for tests that write twice: a shorter second image would otherwise
        // keep the tail of the first. A failed assertion in here leaves this helper, not the
        // calling test.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(idx_write_fd(index, fd), 0);
        close(fd);
    }
};

// Puts the right checksum of the bytes before the trailer into it.
void resign(std::string *bytes)
{
    sha1_state sha;
    sha1_start(&sha);
    // The checksum covers everything but the last 20 bytes, which hold it. The text must be at
    // least 20 bytes long, or the unsigned subtraction wraps round.
    sha1_feed(&sha, bytes->data(), bytes->size() - 20);
    unsigned char digest[20];
    sha1_finish(digest, &sha);
    bytes->replace(bytes->size() - 20, 20, reinterpret_cast<const char *>(digest), 20);
}

// The extra text is spliced in before the closing brace, so it has to start with a comma, as in ",
// \"stage\": 2". The path goes in unescaped and must not contain quotes or backslashes; json_text
// handles those.
std::string entry_json(const std::string &path, const std::string &extra = "")
{
    return "{\"path\": \"" + path + "\", \"id\": \"" + hex_of(0x11) + "\"" + extra + "}";
}

TEST_F(IndexFile, ReadsWhatTheToolBuilds)
{
    std::string long_path(5000, 'p');
    // JSON has no octal numbers, so modes are given in decimal: 40960 is 0120000, a symbolic link.
    // The nine stat values are all different, so two fields read in the wrong order would show.
    // The entries are listed in index order, which the reader insists on.
    build_index_file(path, "{\"entries\": [" +
                               entry_json("a", ", \"stat\": [1, 2, 3, 4, 5, 6, 7, 8, 9]") + ", " +
                               entry_json("b", ", \"stage\": 2, \"trust\": true") + ", " +
                               entry_json("c", ", \"placeholder\": true") + ", " +
                               entry_json("d", ", \"sparse\": true, \"mode\": 40960") + ", " +
                               entry_json(long_path) + "]}");
    scoped_index index;
    ASSERT_EQ(idx_read_file(index.get(), path.c_str()), 5);
    EXPECT_TRUE(index->state & idx_state_read);
    // Reading also records a time for the index file, which later writing compares with the
    // entries' modification times.
    EXPECT_NE(index->timestamp_seconds, 0);

    const staged_entry *a = index->entries[0];
    EXPECT_EQ(a->ctime_seconds, 1u);
    EXPECT_EQ(a->ctime_nanoseconds, 2u);
    EXPECT_EQ(a->mtime_seconds, 3u);
    EXPECT_EQ(a->mtime_nanoseconds, 4u);
    EXPECT_EQ(a->device, 5u);
    EXPECT_EQ(a->inode, 6u);
    EXPECT_EQ(a->uid, 7u);
    EXPECT_EQ(a->gid, 8u);
    EXPECT_EQ(a->size, 9u);
    EXPECT_EQ(a->mode, 0100644u);
    EXPECT_EQ(hex_from_content_id(a->id), hex_of(0x11));

    EXPECT_EQ(idx_entry_stage(index->entries[1]), 2);
    EXPECT_TRUE(index->entries[1]->flags & idx_flag_trust);
    // The mask cuts out the flags kept in the extended word, so equality proves that the expected
    // mark is set and the other extended ones are not.
    EXPECT_EQ(index->entries[2]->flags & idx_flag_extended_mask, idx_flag_placeholder);
    EXPECT_EQ(index->entries[3]->flags & idx_flag_extended_mask, idx_flag_sparse);
    EXPECT_EQ(index->entries[3]->mode, 0120000u);
    EXPECT_EQ(index->entries[4]->flags & idx_flag_name_mask, idx_flag_name_mask);
    // The name field holds 4095 at most, so for this path of 5000 bytes the length has to come
    // from the text instead of the flags.
    EXPECT_EQ(idx_entry_path_length(index->entries[4]), long_path.size());
    EXPECT_EQ(std::string(index->entries[4]->path), long_path);

    // Read once: a second read is a no-op until the index is discarded.
    EXPECT_EQ(idx_read_file(index.get(), "/nonexistent/index"), 5);
    idx_discard(index.get());
    EXPECT_TRUE(idx_is_unborn(index.get()));
}

TEST_F(IndexFile, MissingFileIsAnEmptyUnreadIndex)
{
    scoped_index index;
    EXPECT_EQ(idx_read_file(index.get(), dir.at("none").c_str()), 0);
    // The read state stays clear for a missing file, which sets it apart from an existing file
    // with no entries, although both give a count of 0.
    EXPECT_FALSE(index->state & idx_state_read);
    EXPECT_TRUE(idx_is_unborn(index.get()));
}

TEST_F(IndexFile, ReadsExtensionsAndSkipsOptionalOnes)
{
    // The modes 33188 and 33261 are 0100644 and 0100755. The middle stage has mode 0 and no id, so
    // it was absent. The unknown "Zopt" starts with a capital letter, which makes it optional; the
    // lower-case "zreq" in the next test is required and stops the reading.
    build_index_file(
        path, "{\"entries\": [" + entry_json("a/b") + "], \"extensions\": ["
                  "{\"signature\": \"TREE\", \"tree\": {\"name\": \"\", \"count\": 1, \"id\": \"" +
                  hex_of(0x21) +
                  "\", \"children\": [{\"name\": \"a\", \"count\": 1, \"id\": \"" + hex_of(0x22) +
                  "\"}]}},"
                  "{\"signature\": \"Zopt\", \"hex\": \"0102\"},"
                  "{\"signature\": \"REUC\", \"reuc\": [[\"a/b\", [33188, 0, 33261], [\"" +
                  hex_of(0x31) + "\", null, \"" + hex_of(0x33) + "\"]]]}]}");
    scoped_index index;
    testing::internal::CaptureStderr();
    ASSERT_EQ(idx_read_file(index.get(), path.c_str()), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Zopt"), std::string::npos);

    ASSERT_NE(index->cache_tree, nullptr);
    EXPECT_EQ(index->cache_tree->entry_count, 1);
    EXPECT_EQ(hex_from_content_id(index->cache_tree->id), hex_of(0x21));
    cached_tree_node *a = ctree_find_path(index->cache_tree, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(hex_from_content_id(a->id), hex_of(0x22));

    ASSERT_NE(index->resolve_undo, nullptr);
    name_list_item *item = nlist_find(index->resolve_undo, "a/b");
    ASSERT_NE(item, nullptr);
    auto *record = static_cast<undo_record *>(item->extra);
    EXPECT_EQ(record->mode[0], 0100644u);
    // A mode of 0 marks a stage that did not exist. Its slot is kept, so stage 3 stays in slot 2.
    EXPECT_EQ(record->mode[1], 0u);
    EXPECT_EQ(record->mode[2], 0100755u);
    EXPECT_EQ(hex_from_content_id(record->id[2]), hex_of(0x33));
}

// Files the reader must refuse with the corrupt-index error.
TEST_F(IndexFile, RefusesDamagedFiles)
{
    struct bad_case {
        const char *label;
        std::string layout;
        // A null message selects the case whose bytes are patched after building, because the tool
        // writes the correct extension size by itself.
        const char *message;
    };
    const std::string one = entry_json("a");
    // The extended word sits in the upper half of the flags, so 4096, or 0x1000, is reported as
    // 0x10000000. With a 100-byte path the one entry takes (62 + 100 + 8) & ~7 = 168 bytes, more
    // than two of the smallest 64-byte entries, so a count of 2 shows up when reading runs past
    // the end. The decimal modes 33204 and 41380 are 0100664 and 0120644.
    const std::vector<bad_case> cases = {
        {"bad trailer", "{\"entries\": [" + one + "], \"bad_trailer\": true}", "checksum"},
        {"version 4", "{\"entries\": [" + one + "], \"version\": 4}", "version"},
        {"version 1", "{\"entries\": [], \"version\": 1}", "version"},
        {"unknown required extension",
         "{\"entries\": [" + one + "], \"extensions\": [{\"signature\": \"zreq\", \"hex\": \"00\"}]}",
         "zreq"},
        {"unknown extended flag",
         "{\"entries\": [" + entry_json("a", ", \"extra_extended\": 4096") + "]}", "0x10000000"},
        {"count beyond the file", "{\"entries\": [" + one + "], \"count\": 1000}", "entries"},
        {"count one more",
         "{\"entries\": [" + entry_json(std::string(100, 'l')) + "], \"count\": 2}",
         "past the end"},
        {"out of order", "{\"entries\": [" + entry_json("b") + ", " + one + "]}", "order"},
        {"duplicate", "{\"entries\": [" + one + ", " + one + "]}", "order"},
        {"dot-dot path", "{\"entries\": [" + entry_json("../x") + "]}", "invalid path"},
        {"repository directory", "{\"entries\": [" + entry_json("a/.VOK/x") + "]}",
         "invalid path"},
        // Only the four entry modes: anything else would be written into
        // trees as it stands.
        {"directory mode", "{\"entries\": [" + entry_json("a", ", \"mode\": 16384") + "]}",
         "mode 040000"},
        {"no mode", "{\"entries\": [" + entry_json("a", ", \"mode\": 0") + "]}", "mode 000000"},
        {"group-writable mode",
         "{\"entries\": [" + entry_json("a", ", \"mode\": 33204") + "]}", "mode 100664"},
        {"link with permissions",
         "{\"entries\": [" + entry_json("a", ", \"mode\": 41380") + "]}", "mode 120644"},
        {"extension past the end",
         "{\"entries\": [" + one + "], \"extensions\": [{\"signature\": \"TREE\", \"hex\": \"00\"}]}",
         nullptr},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.label);
        build_index_file(path, c.layout);
        if (!c.message) {
            // The extension's size claims more bytes than there are.
            std::string bytes = test_support::read_file(path);
            // Counted from the end there are 20 bytes of trailer and one byte of extension data,
            // and before them the low byte of the big-endian size. It changes from 1 to 100.
            bytes[bytes.size() - 20 - 1 - 1] = 100;
            // Without a matching checksum the file would be refused for its trailer, and the size
            // would not be tested.
            resign(&bytes);
            test_support::write_file(path, bytes);
        }
        // The reader ends the process on a corrupt file, so the statement runs in a child process.
        // The exit code must be 128, and the pattern is searched in what the child wrote to
        // standard error.
        EXPECT_EXIT(
            {
                scoped_index index;
                idx_read_file(index.get(), path.c_str());
            },
            testing::ExitedWithCode(128), c.message ? c.message : "corrupt");
    }
}

// A path as a JSON string: quotes, backslashes and control bytes escaped.
std::string json_text(const std::string &text)
{
    std::string out = "\"";
    // The bytes are taken as unsigned, because with a signed char those from 0x80 upwards would be
    // negative and fall into the control range below 0x20. As it is, they pass through unchanged.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Every path of the hostile table as the only entry of an index file: the
// file is refused exactly when the rules in force refuse the path, with
// case folding off and on.
TEST_F(IndexFile, HostilePathsMakeTheFileUnusable)
{
    // One run of the tool's builder makes a file per path.
    const auto &table = hostile_paths::table();
    // The jobs form a JSON array of pairs, each with a file name and the layout to build there.
    // Starting Python once for the whole table avoids one process per path.
    std::string jobs = "[";
    for (size_t i = 0; i < table.size(); i++)
        jobs += std::string(i ? ", " : "") + "[\"" + dir.at(std::to_string(i)) +
                "\", {\"entries\": [{\"path\": " + json_text(table[i].path) + ", \"id\": \"" +
                hex_of(0x11) + "\"}]}]";
    jobs += "]";
    std::string jobs_path = dir.at("jobs.json");
    test_support::write_file(jobs_path, jobs);
    // The tool's directory is passed as an argument and put on the module search path so that the
    // import finds it. The jobs come through standard input, which keeps the hostile paths out of
    // the shell's command line.
    std::string command = "python3 -c 'import json, sys; sys.path.insert(0, sys.argv[1]); "
                          "import index_file; [open(p, \"wb\").write(index_file.build(l)) "
                          "for p, l in json.load(sys.stdin)]' '" +
                          index_tool().parent_path().string() + "' < '" + jobs_path + "'";
    ASSERT_EQ(system(command.c_str()), 0);

    int saved_folding = path_case_folding;
    for (size_t i = 0; i < table.size(); i++) {
        const auto &c = table[i];
        SCOPED_TRACE(std::string(c.why) + ": " + c.path);
        const std::string bytes = test_support::read_file(dir.at(std::to_string(i)));
        for (int folding : {0, 1}) {
            // Case folding is a global setting that the path check reads, so it has to be set
            // before parsing. The value saved above is put back after the loop.
            path_case_folding = folding;
            bool windows = folding || compat_windows_file_names();
            scoped_index index;
            testing::internal::CaptureStderr();
            // Parsing from memory returns -1 for a bad file, where idx_read_file ends the process.
            // That lets each path be tried without a child process, and with two folding settings
            // on the same bytes.
            int count = idx_parse_buffer(index.get(), bytes.data(), bytes.size());
            std::string errors = testing::internal::GetCapturedStderr();
            if (hostile_paths::is_refused(c, windows)) {
                EXPECT_EQ(count, -1) << "folding " << folding;
                EXPECT_NE(errors.find("invalid path"), std::string::npos) << errors;
                EXPECT_EQ(index->count, 0u);
            } else {
                // This has to be an assertion that stops the test, since the next line reads the
                // first entry.
                ASSERT_EQ(count, 1) << "folding " << folding << ": " << errors;
                EXPECT_EQ(std::string(index->entries[0]->path), c.path);
            }
        }
    }
    path_case_folding = saved_folding;
}

// Byte-level damage the tool cannot describe: a length field that does not
// match the path, a path running into the trailer, too short a file, a bad
// signature. The trailer is made right again each time.
TEST_F(IndexFile, RefusesInconsistentEntries)
{
    build_index_file(path, "{\"entries\": [" + entry_json("abc") + "]}");
    const std::string good = test_support::read_file(path);
    struct damage {
        const char *label;
        size_t at;
        std::string bytes;
        // A size other than 0 cuts the file to that many bytes, and its trailer is then not
        // recomputed.
        size_t size; // 0: keep
    };
    // The entry starts after the 12-byte header and has its two flag bytes at offsets 60 and 61,
    // the length in the low 12 bits. "abc" has length 3, so 5 is too long and 2 too short, while
    // 0x0fff claims a path of 4095 bytes or more. A file of 31 bytes is one short of the header
    // and trailer together.
    const std::vector<damage> cases = {
        {"length field too long", 12 + 61, std::string(1, '\x05'), 0},
        {"length field too short", 12 + 61, std::string(1, '\x02'), 0},
        {"length 4095 with a short path", 12 + 60, std::string("\x0f\xff", 2), 0},
        {"bad signature", 0, "DIRX", 0},
        {"too small", 0, "", 31},
    };
    for (const damage &d : cases) {
        SCOPED_TRACE(d.label);
        std::string bytes = good;
        bytes.replace(d.at, d.bytes.size(), d.bytes);
        if (d.size)
            bytes.resize(d.size);
        else
            resign(&bytes);
        test_support::write_file(path, bytes);
        // The empty pattern matches whatever is printed, so these cases are judged by the exit
        // code alone.
        EXPECT_EXIT(
            {
                scoped_index index;
                idx_read_file(index.get(), path.c_str());
            },
            testing::ExitedWithCode(128), "");
    }
}

TEST_F(IndexFile, WritesWhatTheToolReads)
{
    scoped_index index;
    staged_entry *one = make_entry("a", 0, 0x41);
    one->mtime_seconds = 77;
    one->size = 5;
    // One of the two marks belongs in the file and the other is for memory use, so setting both
    // shows that the writer separates them.
    one->flags |= idx_flag_trust | idx_flag_uptodate;
    ASSERT_EQ(idx_insert_entry(index.get(), one, idx_insert_may_add), 0);
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("bc", 0, 0x42), idx_insert_may_add), 0);
    std::string long_path = "d/" + std::string(4200, 'q');
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry(long_path), idx_insert_may_add), 0);
    staged_entry *gone = make_entry("e");
    // An entry marked as removed is still in the array while writing. The writer has to leave it
    // out of the count as well as the entries, which is why the header says 3 and not 4.
    gone->flags |= idx_flag_removed;
    ASSERT_EQ(idx_insert_entry(index.get(), gone, idx_insert_may_add), 0);
    write(index.get());

    std::vector<std::string> lines = parse_index_file(path);
    EXPECT_EQ(lines_of(lines, "version"), std::vector<std::string>{"version 2"});
    EXPECT_EQ(lines_of(lines, "count"), std::vector<std::string>{"count 3"});
    std::vector<std::string> entries = lines_of(lines, "entry");
    ASSERT_EQ(entries.size(), 3u);
    // Trust mark kept, the in-memory up-to-date bit not written; one path
    // byte and one NUL make 64 bytes, two path bytes 72.
    EXPECT_EQ(entries[0], "entry a 100644 " + hex_of(0x41) + " 0 8001 - 64 0 0 77 0 0 0 0 0 5");
    // The flags 0002 are the path length with no marks, and the entry size is (62 + 2 + 8) & ~7 =
    // 72. In the line before, 8001 is the trust bit 0x8000 together with length 1.
    EXPECT_EQ(entries[1], "entry bc 100644 " + hex_of(0x42) + " 0 0002 - 72 0 0 0 0 0 0 0 0 0");
    EXPECT_EQ(entries[2].substr(0, 6 + long_path.size()), "entry " + long_path);
    // The path has 4202 bytes, so the length field is written as its maximum, 0fff.
    EXPECT_NE(entries[2].find(" 0 0fff - "), std::string::npos);
    EXPECT_EQ(lines_of(lines, "trailer"), std::vector<std::string>{"trailer ok"});
    EXPECT_EQ(lines_of(lines, "trailing"), std::vector<std::string>{"trailing 0"});
    EXPECT_TRUE(lines_of(lines, "extension").empty());
    EXPECT_NE(index->timestamp_seconds, 0);
}

TEST_F(IndexFile, EmptyIndexIs32Bytes)
{
    scoped_index index;
    write(index.get());
    // An empty index consists of the 12-byte header and the 20-byte checksum.
    EXPECT_EQ(test_support::read_file(path).size(), 32u);
    scoped_index back;
    EXPECT_EQ(idx_read_file(back.get(), path.c_str()), 0);
    EXPECT_TRUE(back->state & idx_state_read);
}

TEST_F(IndexFile, VersionFollowsTheMarks)
{
    build_index_file(path, "{\"entries\": [" + entry_json("a", ", \"sparse\": true") + ", " +
                               entry_json("b", ", \"placeholder\": true") + "]}");
    scoped_index index;
    ASSERT_EQ(idx_read_file(index.get(), path.c_str()), 2);
    write(index.get());
    std::vector<std::string> lines = parse_index_file(path);
    EXPECT_EQ(lines_of(lines, "version"), std::vector<std::string>{"version 3"});
    std::vector<std::string> entries = lines_of(lines, "entry");
    ASSERT_EQ(entries.size(), 2u);
    // The bit 0x4000 in the first flags word announces a second one, and 1 is the path length. The
    // extra two bytes raise the size from 64 to (62 + 2 + 1 + 8) & ~7 = 72. The second word tells
    // the marks apart: 4000 for sparse here, 2000 for the placeholder in the next entry.
    EXPECT_NE(entries[0].find(" 4001 4000 72 "), std::string::npos) << entries[0];
    EXPECT_NE(entries[1].find(" 4001 2000 72 "), std::string::npos) << entries[1];

    // Without the marks, the same index is written as version 2.
    index->entries[0]->flags &= ~idx_flag_extended_mask;
    index->entries[1]->flags &= ~idx_flag_extended_mask;
    // Writing works out the version from the flags as they are now, so the version 3 that was read
    // is not carried over.
    write(index.get());
    lines = parse_index_file(path);
    EXPECT_EQ(lines_of(lines, "version"), std::vector<std::string>{"version 2"});
    EXPECT_NE(lines_of(lines, "entry")[0].find(" 0001 - 64 "), std::string::npos);
}

TEST_F(IndexFile, WritesExtensions)
{
    scoped_index index;
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("a/b"), idx_insert_may_add), 0);
    index->cache_tree = ctree_node_new(); // invalid root without children
    // The entry is at stage 2, so it lands in the middle slot of a new record. The other two slots
    // are written with mode 0 and no id, shown as "-" in the parsed line.
    undo_record_stage(index.get(), make_entry("a/b", 2, 0x52));
    write(index.get());
    std::vector<std::string> lines = parse_index_file(path);
    std::vector<std::string> extensions = lines_of(lines, "extension");
    ASSERT_EQ(extensions.size(), 2u);
    // The NUL of the empty name, "-1 0" and a newline: no id.
    EXPECT_EQ(extensions[0], "extension TREE 002d3120300a");
    EXPECT_EQ(lines_of(lines, "reuc"),
              std::vector<std::string>{"reuc a/b 0 100644 0 - " + hex_of(0x52) + " -"});
    EXPECT_EQ(lines_of(lines, "trailer"), std::vector<std::string>{"trailer ok"});
}

// Sizes around the write buffer's end: every file must read back whole,
// which checks the trailer however the last buffer fell.
TEST_F(IndexFile, RoundTripsAcrossBufferBoundaries)
{
    // The names have length + 3 digits, from 4 to 12. Entries take 72 bytes for names of up to 9
    // characters and 80 bytes from 10 on, so the padding varies along with the place where the
    // buffer ends.
    for (size_t length = 1; length <= 9; length++) {
        // The entries that fill the first buffer after the header, give or
        // take a few: the trailer falls on each side of the buffer's end.
        int filling = static_cast<int>((idx_write_chunk_size - 12) / ((62 + length + 3 + 8) & ~7u));
        for (int count = filling - 3; count <= filling + 3; count++) {
            scoped_index index;
            for (int i = 0; i < count; i++) {
                char name[32];
                // Leading zeros give the names one width, so counting up also sorts them: with
                // length 1, number 7 is "0007". Appending does no sorting, and the reader refuses
                // a file that is out of order.
                snprintf(name, sizeof name, "%0*d", static_cast<int>(length + 3), i);
                ASSERT_EQ(idx_insert_entry(index.get(), make_entry(name, 0, static_cast<unsigned char>(i)),
                                           idx_insert_append),
                          0);
            }
            write(index.get());
            scoped_index back;
            ASSERT_EQ(idx_read_file(back.get(), path.c_str()), count);
            for (int i = 0; i < count; i++)
                ASSERT_STREQ(back->entries[i]->path, index->entries[i]->path);
        }
    }
}

// The checks installed by the entry status module; here they report the
// stat data unchanged and the content different.
unsigned no_stat_change(const staged_entry *, const file_status &) { return 0; }
// Each entry put to this check counts as changed, so the sizes written show which entries the
// writer chose to check.
unsigned content_changed(const staged_entry *, const file_status &) { return 0x20; }

TEST_F(IndexFile, RacyEntriesAreWrittenWithSizeZero)
{
    // The entries' paths are relative to the working tree, so the files must be reachable from the
    // current directory. The pointer allows changing back before the test ends.
    auto in_dir = std::make_unique<test_support::scoped_current_dir>(dir.path);
    test_support::write_file("racy", "x");
    test_support::write_file("settled", "x");
    test_support::write_file("verified", "x");
    idx_worktree_checks saved = idx_checks;
    idx_checks.stat_changes = no_stat_change;
    idx_checks.content_differs = content_changed;

    scoped_index index;
    const char *names[] = {"racy", "settled", "verified"};
    for (const char *name : names) {
        staged_entry *entry = make_entry(name);
        entry->size = 1;
        entry->mtime_seconds = 1000;
        ASSERT_EQ(idx_insert_entry(index.get(), entry, idx_insert_may_add), 0);
    }
    index->entries[1]->mtime_seconds = 999; // older than the index file
    index->entries[2]->flags |= idx_flag_uptodate;
    // An entry is in doubt when its modification time is not older than the index's own time: 1000
    // against 1000 for "racy", whereas 999 settles the second. The third also has 1000, but its
    // up-to-date mark spares it the check. Writing sets a new time, so this must come before it.
    index->timestamp_seconds = 1000;
    write(index.get());

    idx_checks = saved;
    in_dir.reset();
    std::vector<std::string> entries = lines_of(parse_index_file(path), "entry");
    ASSERT_EQ(entries.size(), 3u);
    // The size is the last field of the line. A size of 0 cannot match the one-byte file, so a
    // later comparison has to look at the content.
    EXPECT_EQ(entries[0].substr(entries[0].size() - 2), " 0");
    EXPECT_EQ(entries[1].substr(entries[1].size() - 2), " 1");
    EXPECT_EQ(entries[2].substr(entries[2].size() - 2), " 1");
}

// The writing that leaves a file holding the same bytes alone: what the
// file at path holds beforehand decides whether anything is written.
TEST_F(IndexFile, WritesUnlessTheFileHoldsTheSameBytes)
{
    // case | how the file at path differs from what the index writes
    enum { same, entry_changed, one_entry_more, trailer_damaged, no_file };
    const char *names[] = {"same", "entry changed", "one entry more", "trailer damaged",
                           "no file"};
    for (int kind : {same, entry_changed, one_entry_more, trailer_damaged, no_file}) {
        SCOPED_TRACE(names[kind]);
        // Enough entries for the image to span several write buffers: paths
        // of 1,009 bytes below a long directory name, 1,072 bytes on disk,
        // over two buffers and a half.
        const std::string long_dir(1000, 'd');
        // Numbers padded to four digits keep the appended paths in order. "/file0000" has 9 bytes,
        // which gives 1009 with the directory name and (62 + 1009 + 8) & ~7 = 1072 on disk.
        auto fill = [&long_dir](staging_index *index, int count) {
            for (int i = 0; i < count; i++) {
                char name[16];
                snprintf(name, sizeof name, "/file%04d", i);
                ASSERT_EQ(idx_insert_entry(index,
                                           make_entry(long_dir + name, 0, static_cast<unsigned char>(i)),
                                           idx_insert_append),
                          0);
            }
        };
        const int count = static_cast<int>(idx_write_chunk_size * 5 / 2 / 1072);
        scoped_index index;
        fill(index.get(), count);
        write(index.get());
        std::string expected = test_support::read_file(path);
        std::string before = expected;
        // The flipped bit lies in the middle of the file, well away from the header and the
        // trailer. The trailer is recomputed further down, so the file is valid in itself and
        // differs just in content.
        if (kind == entry_changed)
            before[expected.size() / 2] ^= 1;
        if (kind == one_entry_more) {
            // The longer index is written to the same path and read back from there, which gives a
            // valid file with one more entry and a higher count in its header.
            scoped_index more;
            fill(more.get(), count + 1);
            write(more.get());
            before = test_support::read_file(path);
        }
        if (kind == entry_changed)
            resign(&before);
        if (kind == trailer_damaged)
            before[before.size() - 1] ^= 1;
        if (kind == no_file)
            std::filesystem::remove(path);
        else
            test_support::write_file(path, before);

        std::string out = dir.at("out");
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // The time is cleared so that the check below can tell whether this call set it. The
        // earlier write had already given it a value.
        index->timestamp_seconds = 0;
        // The result is 1 when the file at the path already holds the same bytes, and 0 when the
        // index was written to the descriptor. The comparison reads one file and the output goes
        // to another, so an unneeded write would show as a non-empty output.
        int result = idx_write_fd_unless_same(index.get(), fd, path.c_str());
        close(fd);
        EXPECT_EQ(result, kind == same ? 1 : 0);
        EXPECT_EQ(test_support::read_file(out), kind == same ? "" : expected);
        EXPECT_EQ(index->timestamp_seconds != 0, kind != same);
        if (kind != same) {
            EXPECT_EQ(lines_of(parse_index_file(out), "trailer"),
                      std::vector<std::string>{"trailer ok"});
        }
    }
}

TEST_F(IndexFile, ShortWriteFails)
{
    scoped_index index;
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("a"), idx_insert_may_add), 0);
    // The descriptor is opened for reading only, so the system refuses the write. The failure has
    // to come back as -1 instead of ending the process, which leaves the caller to close the
    // descriptor.
    int fd = open(path.c_str(), O_RDONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(idx_write_fd(index.get(), fd), -1);
    close(fd);
}

} // namespace
