// Tests of packing references: the file written, a fresh read under the
// lock, pruning that never loses a value, and long names.
#include "refs/update/ref_pack.h"

#include <gtest/gtest.h>

#include <string>

#include "refs/store/ref_store.h"
#include "refs/store/ref_test_support.h"
#include "refs/update/ref_update.h"

namespace {

using ref_test::hex;
using ref_test::scratch_repo;

const char header[] = "# vok packed refs peeled \n";

TEST(RefPack, TheFileIsWrittenFromAFreshReadUnderTheLock)
{
    scratch_repo repo;
    content_id one = repo.commit("one"), two = repo.commit("two");
    repo.write("packed-refs", std::string(header) + hex(one) + " refs/heads/a\n");
    repo.write("refs/tags/t", hex(one) + "\n");
    // Another writer changes the packed file after this process read it.
    ASSERT_NE(ref_packed_list(nullptr), nullptr);
    repo.write("packed-refs", std::string(header) + hex(two) + " refs/heads/a\n" + hex(two) +
                                  " refs/heads/b\n");
    EXPECT_EQ(ref_write_packed_file(ref_pack_prune), 0);
    EXPECT_EQ(repo.read("packed-refs"), std::string(header) + hex(two) + " refs/heads/a\n" +
                                            hex(two) + " refs/heads/b\n" + hex(one) +
                                            " refs/tags/t\n");
    EXPECT_FALSE(repo.exists("refs/tags/t"));
    EXPECT_TRUE(repo.exists("refs/tags"));
    EXPECT_FALSE(repo.exists("packed-refs.lock"));
}

TEST(RefPack, AReferenceChangedBeforeItsPruningKeepsItsFile)
{
    scratch_repo repo;
    static content_id one, two;
    one = repo.commit("one");
    two = repo.commit("two");
    repo.write("refs/tags/moved", hex(one) + "\n");
    repo.write("refs/tags/kept", hex(one) + "\n");
    static scratch_repo *current;
    current = &repo;
    ref_guard_before_lock = [](const char *name) {
        if (!strcmp(name, "refs/tags/moved"))
            current->write("refs/tags/moved", hex(two) + "\n");
    };
    EXPECT_EQ(ref_write_packed_file(ref_pack_prune), 0);
    ref_guard_before_lock = nullptr;
    EXPECT_EQ(repo.read("refs/tags/moved"), hex(two) + "\n");
    EXPECT_FALSE(repo.exists("refs/tags/kept"));
    content_id id;
    ASSERT_EQ(ref_read_id("refs/tags/moved", &id), 0);
    EXPECT_EQ(hex(id), hex(two));
}

TEST(RefPack, LongNamesArePackedAndReadBack)
{
    scratch_repo repo;
    content_id one = repo.commit("one");
    // Two components below the namespace whose names together run past
    // what a line of the older reader held.
    std::string name = "refs/tags/" + std::string(110, 'a') + "/" + std::string(110, 'b');
    repo.write(name, hex(one) + "\n");
    EXPECT_EQ(ref_write_packed_file(ref_pack_prune | ref_pack_all), 0);
    EXPECT_FALSE(repo.exists(name));
    EXPECT_FALSE(repo.exists("refs/tags/" + std::string(110, 'a')));
    ref_caches_invalidate();
    content_id id;
    ASSERT_EQ(ref_read_id(name.c_str(), &id), 0);
    EXPECT_EQ(hex(id), hex(one));
}

} // namespace
