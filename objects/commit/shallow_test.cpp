/*
 * Checks reading, one-time loading and guarded replacement of the shallow file in a scratch
 * repository directory. Ids are collected as hex text through the callback, so the graft table is
 * not involved. The cases that end the process run as death tests in a child, which lets the test
 * look at the files afterwards.
 */
#include "objects/commit/shallow.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/locations/repo_locations.h"
#include "base/testing/program_state.h"
#include "base/testing/test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string id_a = "0123456789abcdef0123456789abcdef01234567";
const std::string id_b = "fedcba9876543210fedcba9876543210fedcba98";

// A scratch repository directory, the repository for the record's life,
// whose shallow file is read afresh.
struct scratch_repo {
    // The directory is declared before the location because the location is set from its path; on
    // destruction the location is restored before the directory goes.
    test_support::scratch_dir dir;
    test_support::scoped_location repo{repo_dir_variable, dir.path.c_str()};
    // shallow_state belongs to the whole program, so it is reset on both ends: to look for this
    // file, and to leave nothing to the next test.
    scratch_repo() { shallow_state = -1; }
    ~scratch_repo() { shallow_state = -1; }
    std::string file() const { return dir.at("shallow"); }
    void write(const std::string &content) const { test_support::write_file(file(), content); }
    std::string read() const { return test_support::read_file(file()); }
};

// data must point to a vector of strings; the ids arrive there in file order.
void collect(const content_id &id, void *data)
{
    static_cast<std::vector<std::string> *>(data)->push_back(hex_from_content_id(id));
}

std::vector<std::string> read_text(const std::string &content)
{
    FILE *stream = tmpfile();
    fwrite(content.data(), 1, content.size(), stream);
    // Goes back to the start, as the stream stands at its end after the write.
    rewind(stream);
    std::vector<std::string> ids;
    int count = shallow_read_stream(stream, collect, &ids);
    fclose(stream);
    // The returned count must agree with the number of calls to the callback.
    EXPECT_EQ(count, static_cast<int>(ids.size()));
    return ids;
}

} // namespace

TEST(Shallow, ReadsEveryLinesIdInOrder)
{
    struct read_case {
        std::string content;
        std::vector<std::string> ids;
    } cases[] = {
        {"", {}},
        {id_a + "\n", {id_a}},
        {id_a + "\n" + id_b + "\n", {id_a, id_b}},
        {id_b, {id_b}},                            // no final newline
        {"0123456789ABCDEF0123456789ABCDEF01234567\n", {id_a}}, // upper case
        {id_a + " anything after the id\n", {id_a}},
    };
    // Upper case digits give the same id, which is printed in lower case, and text after the 40
    // digits is ignored.
    for (const read_case &c : cases) {
        SCOPED_TRACE(c.content);
        EXPECT_EQ(read_text(c.content), c.ids);
    }
}

TEST(Shallow, MalformedLineIsFatalQuotingIt)
{
    // Too short, empty, a wrong first digit and a wrong last digit: the last one shows that all 40
    // characters are checked.
    const char *bad_lines[] = {"0123456789abcdef\n", "\n", "g123456789abcdef0123456789abcdef01234567\n",
                               "0123456789abcdef0123456789abcdef0123456z\n"};
    for (const char *bad : bad_lines) {
        SCOPED_TRACE(bad);
        // A good line comes first, so the failure has to come from the second line.
        std::string content = id_a + "\n" + bad;
        std::string shown(bad, strcspn(bad, "\n"));
        EXPECT_EXIT(read_text(content), testing::ExitedWithCode(128),
                    "fatal: bad line in the shallow file: " + shown + "\n");
    }
}

TEST(Shallow, WithoutAFileTheStateIsZeroAndTheFileIsLookedForOnce)
{
    scratch_repo repo;
    std::vector<std::string> ids;
    EXPECT_EQ(shallow_load_file_using(collect, &ids), 0);
    // The file appears after the first look. The state was settled at 0, so neither the state nor
    // the ids change.
    repo.write(id_a + "\n");
    EXPECT_EQ(shallow_load_file_using(collect, &ids), 0);
    EXPECT_EQ(shallow_state, 0);
    EXPECT_TRUE(ids.empty());
}

TEST(Shallow, AFileIsLoadedOnceAndRegistersEveryId)
{
    scratch_repo repo;
    // id_b comes first, so a sorted result would be noticed.
    repo.write(id_b + "\n" + id_a + "\n");
    std::vector<std::string> ids;
    EXPECT_EQ(shallow_load_file_using(collect, &ids), 1);
    EXPECT_EQ(ids, (std::vector<std::string>{id_b, id_a}));
    // With the file gone, the second call can answer 1 only from the state, and the number of ids
    // must stay at 2.
    fs::remove(repo.file());
    EXPECT_EQ(shallow_load_file_using(collect, &ids), 1);
    EXPECT_EQ(ids.size(), 2u);
}

TEST(Shallow, WriteReplacesOrRemovesTheFile)
{
    scratch_repo repo;
    EXPECT_EQ(shallow_file_mtime(), 0);
    text_buf lines;
    tbuf_scope scope(lines);
    tbuf_append_text(&lines, (id_a + "\n").c_str());
    // The noted time 0 says that no file existed, which is true here, so the write may go ahead.
    EXPECT_EQ(shallow_write_file(&lines, 0), 0);
    EXPECT_EQ(repo.read(), id_a + "\n");
    EXPECT_FALSE(fs::exists(repo.file() + ".lock"));

    // Noted again after the write, because the replacement has a modification time of its own and
    // the old note of 0 would be refused.
    int64_t noted = shallow_file_mtime();
    EXPECT_NE(noted, 0);
    tbuf_append_text(&lines, (id_b + "\n").c_str());
    EXPECT_EQ(shallow_write_file(&lines, noted), 0);
    EXPECT_EQ(repo.read(), id_a + "\n" + id_b + "\n");

    text_buf empty;
    // An empty buffer removes the file, and the lock file must not stay behind either.
    EXPECT_EQ(shallow_write_file(&empty, shallow_file_mtime()), 0);
    EXPECT_FALSE(fs::exists(repo.file()));
    EXPECT_FALSE(fs::exists(repo.file() + ".lock"));
    // Removing a file that is already gone is not a failure.
    EXPECT_EQ(shallow_write_file(&empty, 0), 0);
}

TEST(Shallow, AFileChangedSinceItWasNotedIsNotOverwritten)
{
    scratch_repo repo;
    text_buf lines;
    tbuf_scope scope(lines);
    tbuf_append_text(&lines, (id_a + "\n").c_str());
    repo.write(id_b + "\n");
    // Noted as absent, now present; and noted at another time.
    EXPECT_EXIT(shallow_write_file(&lines, 0), testing::ExitedWithCode(128),
                "fatal: the shallow file was changed");
    // An older noted time is enough to refuse: the two times must be equal.
    EXPECT_EXIT(shallow_write_file(&lines, shallow_file_mtime() - 10),
                testing::ExitedWithCode(128), "changed");
    // Noted as present, now gone.
    int64_t noted = shallow_file_mtime();
    fs::remove(repo.file());
    // The missing file now reports 0, which differs from the noted time, so a removal counts as a
    // change too. The refused write must not create the file.
    EXPECT_EXIT(shallow_write_file(&lines, noted), testing::ExitedWithCode(128), "changed");
    EXPECT_FALSE(fs::exists(repo.file()));
}

TEST(Shallow, AHeldLockIsFatal)
{
    scratch_repo repo;
    // A lock file made by hand stands for another process holding the lock.
    test_support::write_file(repo.file() + ".lock", "");
    text_buf lines;
    tbuf_scope scope(lines);
    tbuf_append_text(&lines, (id_a + "\n").c_str());
    EXPECT_EXIT(shallow_write_file(&lines, 0), testing::ExitedWithCode(128), "fatal: ");
    EXPECT_FALSE(fs::exists(repo.file()));
}
