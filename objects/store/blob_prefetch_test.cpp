#include "objects/store/blob_prefetch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/locations/repo_locations.h"
#include "base/testing/program_state.h"
#include "base/testing/test_support.h"
#include "objects/store/object_store.h"

namespace {

namespace fs = std::filesystem;

struct BlobPrefetch : testing::Test {
    test_support::scratch_dir dir;
    std::string objects = dir.at("objects");
    test_support::scoped_location object_dir{object_dir_variable, objects.c_str()};

    void SetUp() override { fs::create_directories(objects); }
};

std::string taken_content(blob_fetch *job)
{
    char *data = nullptr;
    unsigned long size = 0;
    if (!blob_prefetch_take(job, &data, &size))
        return "(not read ahead)";
    std::string content(data, size);
    free(data);
    return content;
}

// A job taken long after the ones queued behind it (a side nobody loads
// until the walk ends) keeps its slot: once the ring has gone round, a new
// blob is not read ahead rather than put in its place, and every job gives
// its own blob's content.
TEST_F(BlobPrefetch, AJobNotTakenKeepsItsSlot)
{
    std::vector<content_id> ids;
    std::vector<std::string> contents;
    for (int i = 0; i < 300; i++) {
        contents.push_back("blob number " + std::to_string(i) + "\n");
        content_id id;
        ASSERT_EQ(odb_write_object(contents.back().data(), contents.back().size(), "blob", &id),
                  0);
        ids.push_back(id);
    }
    blob_prefetch_start();
    blob_fetch *first = blob_prefetch_queue(ids[0]);
    if (!first) {
        blob_prefetch_stop();
        GTEST_SKIP() << "one processor: nothing is read ahead";
    }
    size_t refused = 0;
    for (size_t i = 1; i < ids.size(); i++) {
        blob_fetch *job = blob_prefetch_queue(ids[i]);
        if (!job) {
            refused++;
            continue;
        }
        EXPECT_EQ(taken_content(job), contents[i]) << i;
    }
    EXPECT_EQ(taken_content(first), contents[0]);
    EXPECT_GT(refused, 0u);
    blob_fetch *after = blob_prefetch_queue(ids[1]);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(taken_content(after), contents[1]);
    blob_prefetch_stop();
}

} // namespace
