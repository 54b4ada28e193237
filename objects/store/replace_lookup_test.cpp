/*
 * Checks, against a scratch repository with real replace references, that id lookup and object
 * reads follow a replacement while replace_lookup_on is set and ignore it while it is clear.
 */
#include "objects/store/object_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/repo/replace_setting.h"
#include "refs/store/ref_test_support.h"

namespace {

using namespace ref_test;

// Copies by size, so content with NUL bytes survives, and frees the store's buffer; a null result
// becomes "<missing>", leaving size unread.
std::string read_object(const content_id &id, content_id *read_id)
{
    int type;
    unsigned long size;
    void *data = odb_read_object(id, &type, &size, read_id);
    std::string text = data ? std::string(static_cast<char *>(data), size) : "<missing>";
    free(data);
    return text;
}

TEST(ReplaceLookup, ReadsGoToTheReplacementUnlessTurnedOff)
{
    scratch_repo repo;
    content_id original = repo.store("blob", "original");
    content_id replacement = repo.store("blob", "replacement");
    content_id plain = repo.store("blob", "plain");
    repo.write("refs/replace/" + hex(original), hex(replacement) + "\n");
    // The name has 9 characters, not 40 hex digits, so register_replacement passes over it.
    repo.write("refs/replace/not-an-id", hex(plain) + "\n");
    const content_id gone = id_of("00000000000000000000000000000000000000aa");
    content_id dangling_target = id_of("00000000000000000000000000000000000000bb");
    repo.write("refs/replace/" + hex(gone), hex(dangling_target) + "\n");

    // The table is loaded by the first lookup with the switch on, then kept for this repository
    // directory, so every reference must be written before that.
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
    // The switch is program-wide; EXPECT checks continue after a failure, so this restore is still
    // reached.
    replace_lookup_on = saved;
}

} // namespace
