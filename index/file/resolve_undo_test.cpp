// The resolve-undo list: recording, restoring and the "REUC" extension.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/text/name_list.h"
#include "base/text/text_buf.h"
#include "index/file/index_test_support.h"
#include "index/file/resolve_undo.h"
#include "index/file/staging_index.h"

using namespace index_test;

namespace {

using listing = std::vector<std::string>;

// The bytes of a literal, embedded NULs included.
template <size_t n>
std::string bytes(const char (&literal)[n])
{
    // The size n counts the NUL the compiler appends, so n - 1 drops just that one: bytes("p\0")
    // gives two bytes, 'p' and NUL.
    return std::string(literal, n - 1);
}

// An index where "f" had three conflict stages and "g" two, both resolved
// by a stage-0 entry, and "h" never conflicted.
void resolve_conflicts(staging_index *index)
{
    // Each id starts with a byte equal to its stage (1, 2, 3), which lets the tests below tell the
    // restored stages of "f" apart.
    for (int stage = 1; stage <= 3; stage++)
        ASSERT_EQ(idx_insert_entry(index, make_entry("f", stage, static_cast<unsigned char>(stage)),
                                   idx_insert_may_add),
                  0);
    // "g" gets no stage 1, the case of a path without a common base, and its two stages differ in
    // mode so that a swap of the records would show.
    ASSERT_EQ(idx_insert_entry(index, make_entry("g", 2, 0x22, 0100755), idx_insert_may_add), 0);
    ASSERT_EQ(idx_insert_entry(index, make_entry("g", 3, 0x23), idx_insert_may_add), 0);
    ASSERT_EQ(idx_insert_entry(index, make_entry("h"), idx_insert_may_add), 0);
    // Options 0 is enough here: the path is already in the index at other stages, so it does not
    // count as new. The stage-0 entry takes the place of those stages, and this is the moment they
    // are recorded for undoing.
    ASSERT_EQ(idx_insert_entry(index, make_entry("f", 0, 0xf0), 0), 0);
    ASSERT_EQ(idx_insert_entry(index, make_entry("g", 0, 0xf1), 0), 0);
}

TEST(ResolveUndo, RestoresRecordedStages)
{
    scoped_index index;
    resolve_conflicts(index.get());
    EXPECT_EQ(index.listing(), (listing{"f:0", "g:0", "h:0"}));

    // One entry turns into three, so "g" moves from position 1 to 3 and "h" from 2 to 4; the
    // positions used further down count on that.
    int position = undo_unmerge_at(index.get(), 0);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(index.listing(), (listing{"f:1", "f:2", "f:3", "g:0", "h:0"}));
    EXPECT_EQ(index->entries[2]->id.hash[0], 3);
    name_list_item *item = nlist_find(index->resolve_undo, "f");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->extra, nullptr); // the record is used up
    // On an unmerged entry: the last position of its path.
    EXPECT_EQ(undo_unmerge_at(index.get(), 1), 2);
    // No record: nothing happens.
    EXPECT_EQ(undo_unmerge_at(index.get(), 4), 4);
    EXPECT_EQ(index->count, 5u);
}

// A stage that cannot go back (here a stage-2 entry below "f" stands where
// stage 2 of the file "f" would go) leaves the index as it was: the
// resolved entry stays, no stage is half restored, the record is kept.
TEST(ResolveUndo, AStageThatCannotBeRestoredLosesNothing)
{
    scoped_index index;
    resolve_conflicts(index.get());
    // The insertion succeeds because "f" is only at stage 0 while "f/x" is at stage 2; a file and
    // a directory clash only within one stage.
    ASSERT_EQ(idx_insert_entry(index.get(), make_entry("f/x", 2, 0x42), idx_insert_may_add), 0);
    const listing before = {"f:0", "f/x:2", "g:0", "h:0"};
    ASSERT_EQ(index.listing(), before);
    // The pointer is kept to show later that the very same entry survives, not an equal copy put
    // back in its place.
    staged_entry *resolved = index->entries[0];

    testing::internal::CaptureStderr();
    EXPECT_EQ(undo_unmerge_at(index.get(), 0), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot restore the conflict of 'f'"), std::string::npos) << err;
    EXPECT_EQ(index.listing(), before);
    EXPECT_EQ(index->entries[0], resolved);
    // An entry marked idx_flag_unhashed is never found again, so this lookup would fail if the
    // attempt had taken "f" out and reinserted it.
    EXPECT_EQ(idx_name_hash_find(index.get(), "f", 1, 0), resolved);
    name_list_item *item = nlist_find(index->resolve_undo, "f");
    ASSERT_NE(item, nullptr);
    ASSERT_NE(item->extra, nullptr);
    auto *record = static_cast<undo_record *>(item->extra);
    // The record's arrays count from 0 while conflict stages count from 1: slot 0 holds stage 1,
    // whose id begins with byte 1.
    for (int stage = 0; stage < 3; stage++) {
        EXPECT_EQ(record->mode[stage], 0100644u);
        EXPECT_EQ(record->id[stage].hash[0], stage + 1);
    }

    // With the obstacle gone the conflict comes back whole.
    ASSERT_EQ(idx_remove_path(index.get(), "f/x"), 0);
    EXPECT_EQ(undo_unmerge_at(index.get(), 0), 0);
    EXPECT_EQ(index.listing(), (listing{"f:1", "f:2", "f:3", "g:0", "h:0"}));
}

TEST(ResolveUndo, RestoreMatching)
{
    scoped_index index;
    resolve_conflicts(index.get());
    const char *patterns[] = {"g", nullptr};
    // "f" has a record too but does not match, so it stays resolved. "g" comes back with the two
    // stages it had, and no stage 1 is made up for it.
    undo_restore_matching(index.get(), patterns);
    EXPECT_EQ(index.listing(), (listing{"f:0", "g:2", "g:3", "h:0"}));
    EXPECT_EQ(index->entries[1]->mode, 0100755u);
    // A null list matches every path. "g" is unmerged by now and keeps its two stages; only "f"
    // changes.
    undo_restore_matching(index.get(), nullptr);
    EXPECT_EQ(index.listing(), (listing{"f:1", "f:2", "f:3", "g:2", "g:3", "h:0"}));
}

TEST(ResolveUndo, ExtensionMatchesTheTool)
{
    test_support::scratch_dir dir;
    std::string path = dir.at("index");
    scoped_index index;
    resolve_conflicts(index.get());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(idx_write_fd(index.get(), fd), 0);
    close(fd);
    // Each record lists three octal modes and then the ids. A stage that did not exist has mode 0
    // and no id, shown as "-" for stage 1 of "g".
    EXPECT_EQ(lines_of(parse_index_file(path), "reuc"),
              (listing{"reuc f 100644 100644 100644 " + hex_of(1) + " " + hex_of(2) + " " +
                           hex_of(3),
                       "reuc g 0 100755 100644 - " + hex_of(0x22) + " " + hex_of(0x23)}));

    scoped_index back;
    // The count covers the entries "f", "g" and "h" only; the two undo records are checked
    // separately through the list.
    ASSERT_EQ(idx_read_file(back.get(), path.c_str()), 3);
    ASSERT_NE(back->resolve_undo, nullptr);
    EXPECT_EQ(back->resolve_undo->count, 2u);
    EXPECT_EQ(undo_unmerge_at(back.get(), 1), 1);
    EXPECT_EQ(back.listing(), (listing{"f:0", "g:2", "g:3", "h:0"}));

    undo_forget_all(back.get());
    EXPECT_EQ(back->resolve_undo, nullptr);
    EXPECT_TRUE(back->changed);
}

// Damaged data: an error, and the list is dropped.
TEST(ResolveUndo, DamagedDataIsDropped)
{
    const std::string id(20, 'i');
    // An octal escape takes at most three digits, so "\0000" is a NUL followed by the character
    // '0', and "\000100644" is a NUL followed by "100644".
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"last mode followed by nothing", bytes("p\0000\0000\0000\0")},
        {"path only", bytes("p\0")},
        {"path without NUL", "p"},
        {"mode without digits", bytes("p\0\0000\000100644\0") + id},
        {"mode not ended by NUL", bytes("p\00010x\0000\000100644\0") + id},
        {"mode with a digit 8", bytes("p\0008\0000\000100644\0") + id},
        {"short id", bytes("p\000100644\0000\0000\0") + "short"},
    };
    for (const auto &[label, data] : cases) {
        SCOPED_TRACE(label);
        // Capturing anew for each case makes every damaged input report its own error; one message
        // cannot cover for another.
        testing::internal::CaptureStderr();
        EXPECT_EQ(undo_parse(data.data(), data.size()), nullptr);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("resolve-undo"), std::string::npos);
    }

    // The second mode is written " +0": the parser accepts the blank and the sign and reads 0.
    // Only the first mode is non-zero, so a single id follows.
    std::string good = bytes("p\000100644\0 +0\0000\0") + id;
    name_list *list = undo_parse(good.data(), good.size());
    ASSERT_NE(list, nullptr);
    auto *record = static_cast<undo_record *>(list->items[0].extra);
    EXPECT_EQ(record->mode[0], 0100644u);
    EXPECT_EQ(record->mode[1], 0u);
    text_buf out;
    // Writing the list back gives the plain form: " +0" comes out as "0", and the stages with mode
    // 0 again get no id.
    undo_serialize(&out, list);
    EXPECT_EQ(std::string(out.data, out.length), bytes("p\000100644\0000\0000\0") + id);
    tbuf_free_data(&out);
    nlist_clear(list, 1);
    free(list);
}

} // namespace
