// Tests of the pack stream indexer's core on packs built independently by
// tests/fixtures/index_pack/make_test_pack.py: results under any delta-base
// cache limit, and refusals that come back as errors, never as crashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/config/settings.h"
#include "base/testing/test_support.h"
#include "objects/pack/pack_stream_index.h"

namespace fs = std::filesystem;

namespace {

using test_support::read_file;
using test_support::scratch_dir;

const fs::path pack_builder =
    fs::path(VOK_SOURCE_DIR) / "tests" / "fixtures" / "index_pack" / "make_test_pack.py";

std::string build(const scratch_dir &dir, const std::string &kind)
{
    std::string stem = dir.at(kind);
    std::string command = "python3 '" + pack_builder.string() + "' '" + stem + "' " + kind;
    EXPECT_EQ(system(command.c_str()), 0) << command;
    return stem;
}

struct index_result {
    int status;
    std::string error;
    std::string ids; // sorted hex ids, one a line
    std::string records; // offset, CRC-32 and id of every entry in pack order
};

// Indexes the pack file in-process, resolving on the threads given: status,
// error text and ids.
index_result index_file(const std::string &path, int threads = 1)
{
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    auto *state = new idxbuild_state;
    idxbuild_init(state, fd, -1, fd, path.c_str(), 0);
    state->threads = threads;
    index_result result{0, "", "", ""};
    result.status = idxbuild_parse_pack(state);
    if (!result.status)
        result.status = idxbuild_resolve_deltas(state);
    if (!result.status && idxbuild_unresolved(state))
        result.status = idxbuild_fail(state, "%u unresolved", idxbuild_unresolved(state));
    if (result.status) {
        result.error = state->error;
    } else {
        std::vector<std::string> ids;
        for (uint32_t i = 0; i < state->object_count; i++) {
            const packidx_record &entry = state->objects[i].entry;
            ids.push_back(hex_from_content_id(entry.id));
            result.records += std::to_string(entry.offset) + " " + std::to_string(entry.crc32) +
                              " " + ids.back() + "\n";
        }
        std::sort(ids.begin(), ids.end());
        for (const auto &id : ids)
            result.ids += id + "\n";
    }
    idxbuild_release(state);
    delete state;
    close(fd);
    return result;
}

TEST(PackStreamIndex, AnyDeltaCacheLimitGivesTheSameObjects)
{
    scratch_dir dir;
    size_t saved = delta_cache_cap;
    for (const char *kind : {"mixed", "deep"}) {
        std::string stem = build(dir, kind);
        for (size_t cap : {size_t{0}, size_t{3000}, size_t{64} << 20}) {
            SCOPED_TRACE(testing::Message() << kind << " with a cache of " << cap);
            delta_cache_cap = cap;
            index_result result = index_file(stem + ".pack");
            EXPECT_EQ(result.status, 0) << result.error;
            EXPECT_EQ(result.ids, read_file(stem + ".ids"));
        }
    }
    delta_cache_cap = saved;
}

// Any number of threads finds the same objects with the same CRC-32 (taken
// on the sink's thread when there are several), or fails with the error met
// first in pack order, also when each thread's share of the cache is too
// small to hold a base.
TEST(PackStreamIndex, ThreadsGiveTheSameObjectsAndTheSameFirstError)
{
    scratch_dir dir;
    size_t saved = delta_cache_cap;
    const struct {
        const char *kind;
        const char *error; // part of the error text, or null when it indexes
    } cases[] = {
        {"mixed", nullptr},
        {"deep", nullptr},
        {"bad-delta", "failed to apply delta"},
        {"bad-deltas", "failed to apply delta"},
        {"cycle", "2 unresolved"},
        {"missing-base", "4 unresolved"},
    };
    for (const auto &c : cases) {
        std::string stem = build(dir, c.kind);
        index_result one = index_file(stem + ".pack", 1);
        if (c.error) {
            EXPECT_EQ(one.status, -1) << c.kind;
            EXPECT_NE(one.error.find(c.error), std::string::npos) << c.kind << ": " << one.error;
        } else {
            EXPECT_EQ(one.status, 0) << c.kind << ": " << one.error;
            EXPECT_EQ(one.ids, read_file(stem + ".ids")) << c.kind;
        }
        for (size_t cap : {size_t{3000}, size_t{64} << 20}) {
            delta_cache_cap = cap;
            for (int threads : {2, 3, 8}) {
                SCOPED_TRACE(testing::Message() << c.kind << " on " << threads << " threads, cache "
                                                << cap);
                index_result many = index_file(stem + ".pack", threads);
                EXPECT_EQ(many.status, one.status);
                EXPECT_EQ(many.error, one.error);
                EXPECT_EQ(many.ids, one.ids);
                EXPECT_EQ(many.records, one.records);
            }
        }
        delta_cache_cap = saved;
    }
}

TEST(PackStreamIndex, EveryTruncationIsRefusedWithAnError)
{
    scratch_dir dir;
    std::string stem = build(dir, "mixed");
    std::string pack = read_file(stem + ".pack");
    std::string cut = dir.at("cut.pack");
    for (size_t length = 0; length < pack.size(); length += 7) {
        SCOPED_TRACE(length);
        FILE *out = fopen(cut.c_str(), "wb");
        fwrite(pack.data(), 1, length, out);
        fclose(out);
        // Also while the stream is hashed on a thread of its own.
        for (int threads : {1, 4}) {
            index_result result = index_file(cut, threads);
            EXPECT_EQ(result.status, -1) << threads;
            EXPECT_FALSE(result.error.empty()) << threads;
        }
    }
}

// The flusher's syncs run on its own thread: a failure there must still
// come back from the stop, with its error number.
TEST(PackStreamIndex, FlusherTellsAFailedSync)
{
    scratch_dir dir;
    int open_fd = open(dir.at("pack").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(open_fd, 0);
    int closed_fd = open(dir.at("gone").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(closed_fd, 0);
    close(closed_fd);
    const struct {
        const char *what;
        int fd;
        int status;
    } cases[] = {
        {"an open file", open_fd, 0},
        {"a closed descriptor", closed_fd, -1},
    };
    for (const auto &c : cases) {
        for (uint64_t written : {uint64_t{0}, uint64_t{1} << 30}) {
            SCOPED_TRACE(testing::Message() << c.what << " after " << written << " bytes");
            idxbuild_flusher *flusher = idxbuild_flusher_start(c.fd);
            ASSERT_NE(flusher, nullptr);
            if (written) {
                idxbuild_flusher_note(flusher, written / 2);
                idxbuild_flusher_note(flusher, written);
            }
            errno = 0;
            EXPECT_EQ(idxbuild_flusher_stop(flusher), c.status);
            if (c.status) {
                EXPECT_NE(errno, 0);
            }
        }
    }
    close(open_fd);
}

TEST(PackStreamIndex, BytesAfterThePackFileTrailerAreRefused)
{
    scratch_dir dir;
    std::string stem = build(dir, "empty");
    FILE *out = fopen((stem + ".pack").c_str(), "ab");
    fputs("junk", out);
    fclose(out);
    index_result result = index_file(stem + ".pack");
    EXPECT_EQ(result.status, -1);
    EXPECT_NE(result.error.find("after the pack"), std::string::npos) << result.error;
}

} // namespace
