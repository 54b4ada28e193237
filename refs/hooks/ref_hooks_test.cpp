/*
 * Checks that the object store reaches references through the installed hooks. Each test writes
 * references as plain files in a scratch repository and then calls the object store, never the
 * hooks directly. One test covers replacements, for lookups and full reads; the other covers
 * hashing a nested repository's directory. The replacement switch is a global that the tests must
 * put back.
 */
#include "refs/hooks/ref_hooks.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/locations/replace_setting.h"
#include "objects/store/object_store.h"
#include "refs/store/ref_test_support.h"

namespace {

using namespace ref_test;

// The object store reads references through the hooks, installed as the
// program's start-up installs them.
struct RefHooks : testing::Test {
    scratch_repo repo;
    // The scratch repository is a member, so it exists before the hooks are installed.
    void SetUp() override { ref_install_hooks(); }
};

// Returns the content or "<missing>", and frees the buffer the store hands over. read_id may be
// null when the id really read does not matter.
std::string read_object(const content_id &id, content_id *read_id)
{
    int type;
    unsigned long size;
    void *data = odb_read_object(id, &type, &size, read_id);
    std::string text = data ? std::string(static_cast<char *>(data), size) : "<missing>";
    free(data);
    return text;
}

TEST_F(RefHooks, ReadsGoToTheReplacementUnlessTurnedOff)
{
    content_id original = repo.store("blob", "original");
    content_id replacement = repo.store("blob", "replacement");
    content_id plain = repo.store("blob", "plain");
    // The reference's name carries the id to replace, its content the id to use instead.
    repo.write("refs/replace/" + hex(original), hex(replacement) + "\n");
    // A name that is no id must replace nothing; plain is expected to stand for itself below.
    repo.write("refs/replace/not-an-id", hex(plain) + "\n");
    const content_id gone = id_of("00000000000000000000000000000000000000aa");
    content_id dangling_target = id_of("00000000000000000000000000000000000000bb");
    repo.write("refs/replace/" + hex(gone), hex(dangling_target) + "\n");

    int saved = replace_lookup_on;
    replace_lookup_on = 0;
    EXPECT_EQ(hex(odb_lookup_replacement(original)), hex(original));
    replace_lookup_on = 1;
    EXPECT_EQ(hex(odb_lookup_replacement(original)), hex(replacement));
    EXPECT_EQ(hex(odb_lookup_replacement(plain)), hex(plain));
    content_id read_id;
    EXPECT_EQ(read_object(original, &read_id), "replacement");
    EXPECT_EQ(hex(read_id), hex(replacement));
    EXPECT_EQ(read_object(plain, &read_id), "plain");
    // A replacement whose object is missing is skipped by the walk (with an
    // error), so the id stands for itself.
    EXPECT_EQ(hex(odb_lookup_replacement(gone)), hex(gone));
    replace_lookup_on = 0;
    EXPECT_EQ(read_object(original, nullptr), "original");
    // Restored so that later tests see the setting they expect.
    replace_lookup_on = saved;
}

TEST_F(RefHooks, NestedRepositoryHashesToTheCommitItsHeadNames)
{
    std::string nested = repo.at("work/sub");
    const char head_commit[] = "0123456789abcdef0123456789abcdef01234567";
    fs::create_directories(nested + "/.vok/objects");
    fs::create_directories(nested + "/.vok/refs/heads");
    // HEAD leads to the branch file, which holds the id. No commit object is stored, so the hash
    // must come from the references alone.
    write_file(nested + "/.vok/HEAD", "ref: refs/heads/main\n");
    write_file(nested + "/.vok/refs/heads/main", std::string(head_commit) + "\n");
    file_status st;
    ASSERT_EQ(win_stat_nofollow(nested.c_str(), &st), 0);
    content_id id;
    ASSERT_EQ(odb_hash_path(&id, nested.c_str(), st, 1), 0);
    EXPECT_STREQ(hex_from_content_id(id), head_commit);

    // A plain directory is no nested repository.
    std::string plain = repo.at("work/plain");
    fs::create_directories(plain);
    ASSERT_EQ(win_stat_nofollow(plain.c_str(), &st), 0);
    // The failure must also name the directory on stderr, so the output is captured around the
    // call.
    testing::internal::CaptureStderr();
    EXPECT_LT(odb_hash_path(&id, plain.c_str(), st, 1), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(plain), std::string::npos);
}

} // namespace
