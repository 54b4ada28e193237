/*
 * Runs the pending diff queue through its life and checks the result: pairs enter through the
 * callbacks in diff_settings or straight through diff_pair_make, diff_queue_postprocess assigns
 * status letters and drops pairs, and statuses() flattens what is left into one comparable string.
 * The queue is a global shared by the tests, so each test that fills it holds a queue_scope to
 * empty it again. Settings such as the filter must be in place before postprocessing, and the
 * reverse flag before queueing.
 */
#include "diff/queue/diff_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/test_support.h"

namespace {

// Two ids are equal exactly when their bytes are, since the rest of the hash stays zero.
content_id id_of(unsigned char byte)
{
    content_id id{};
    id.hash[0] = byte;
    return id;
}

// Clearing in the destructor also covers the early return of a failed ASSERT, which would
// otherwise leave pairs for the next test.
struct queue_scope {
    ~queue_scope() { diff_queue_clear(&pending_diff_queue); }
};

std::string statuses()
{
    std::string out;
    for (int k = 0; k < pending_diff_queue.count; k++) {
        diff_pair *p = pending_diff_queue.items[k];
        out += p->status;
        // Mode 0 marks an absent side, so an addition takes its path from two; a rename or copy
        // shows its source path.
        out += p->one->mode ? p->one->path : p->two->path;
        out += ' ';
    }
    return out;
}

// Queues one pair of each kind through the producer callbacks.
void queue_each_kind(diff_settings *s)
{
    content_id a = id_of(1), b = id_of(2);
    s->add_remove_fn(s, '+', 0100644, &a, "added", 0);
    s->add_remove_fn(s, '-', 0100644, &a, "deleted", 0);
    s->change_fn(s, 0100644, 0100644, &a, &b, "modified", 0, 0);
    s->change_fn(s, 0100644, 0120000, &a, &b, "retyped", 0, 0);
    s->change_fn(s, 0100644, 0100755, &a, &a, "chmod", 0, 0);
    // Mode and id match on both sides here; the final 2 marks the new side side_link_modified,
    // which is what keeps the pair as an M.
    s->change_fn(s, 0160000, 0160000, &a, &a, "link", 0, 2);
}

TEST(DiffQueue, StatusLettersAndFilters)
{
    // Plain letters keep the matching pairs. With a star, one match keeps the whole queue and no
    // match empties it: *T finds "retyped" and keeps all six, *R finds nothing.
    struct {
        const char *filter;
        const char *expected;
    } cases[] = {
        {nullptr, "Aadded Ddeleted Mmodified Tretyped Mchmod Mlink "},
        {"AD", "Aadded Ddeleted "},
        {"T", "Tretyped "},
        {"B", ""},
        {"*T", "Aadded Ddeleted Mmodified Tretyped Mchmod Mlink "},
        {"*R", ""},
    };
    for (const auto &c : cases) {
        queue_scope scope;
        diff_settings s;
        diff_settings_init(&s);
        s.filter_letters = c.filter;
        queue_each_kind(&s);
        diff_queue_postprocess(&s);
        EXPECT_EQ(statuses(), c.expected) << (c.filter ? c.filter : "(none)");
        // The flag follows the filtered result, not what was queued.
        EXPECT_EQ((s.flags & diff_flag_has_changes) != 0, *c.expected != '\0');
    }
}

TEST(DiffQueue, BrokenPairsAreSelectedByTheirOwnLetter)
{
    queue_scope scope;
    diff_settings s;
    diff_settings_init(&s);
    queue_each_kind(&s);
    // Index 2 is "modified". Its score lets B select it, though its status letter stays M.
    pending_diff_queue.items[2]->score = 40000;
    s.filter_letters = "B";
    diff_queue_postprocess(&s);
    EXPECT_EQ(statuses(), "Mmodified ");
}

TEST(DiffQueue, RenameUsesMakeTheLastPairTheRename)
{
    queue_scope scope;
    diff_settings s;
    diff_settings_init(&s);
    content_id a = id_of(1);
    diff_side *source = diff_side_new("source");
    diff_side_set_id(source, &a, 0100644);
    for (const char *target : {"copy one", "copy two", "moved"}) {
        diff_side *to = diff_side_new(target);
        diff_side_set_id(to, &a, 0100644);
        // Each pair takes over one reference to the shared source, and rename_uses counts the
        // pairs still to be given a letter: three uses yield C, C, then R.
        source->refs++;
        source->rename_uses++;
        diff_pair *pair = diff_pair_make(&pending_diff_queue, source, to);
        pair->pair_flags |= pair_renamed;
    }
    // Releases the reference from diff_side_new; the three pairs keep the source alive.
    diff_side_unref(source);
    diff_queue_postprocess(&s);
    EXPECT_EQ(statuses(), "Csource Csource Rsource ");
}

TEST(DiffQueue, ReversedQueueingSwapsTheSides)
{
    queue_scope scope;
    diff_settings s;
    diff_settings_init(&s);
    // The callbacks swap the sides while queueing, so the effect is visible without
    // postprocessing.
    s.flags |= diff_flag_reverse;
    content_id a = id_of(1), b = id_of(2);
    s.add_remove_fn(&s, '+', 0100644, &a, "was added", 0);
    s.change_fn(&s, 0100644, 0100755, &a, &b, "changed", 1, 2);
    ASSERT_EQ(pending_diff_queue.count, 2);
    diff_pair *removal = pending_diff_queue.items[0];
    EXPECT_EQ(removal->one->mode, 0100644u);
    EXPECT_EQ(removal->two->mode, 0u);
    diff_pair *change = pending_diff_queue.items[1];
    EXPECT_EQ(change->one->mode, 0100755u);
    EXPECT_EQ(change->one->id.hash[0], 2);
    // The dirty flags travel with their sides: 2 was given for the new side, now one, and 1 for
    // the old side, now two.
    EXPECT_EQ(change->one->side_flags & (side_link_untracked | side_link_modified), side_link_modified);
    EXPECT_EQ(change->two->side_flags & (side_link_untracked | side_link_modified), side_link_untracked);
}

TEST(DiffQueue, IdenticalFilesAreDroppedOnlyWhenSkippingIsOn)
{
    test_support::scratch_dir dir;
    test_support::write_file(dir.at("a"), "same bytes\n");
    test_support::write_file(dir.at("b"), "same bytes\n");
    test_support::write_file(dir.at("c"), "other bytes\n");
    test_support::write_file(dir.at("empty"), "");
    for (int skipping : {0, 1}) {
        queue_scope scope;
        diff_settings s;
        diff_settings_init(&s);
        // Nonzero turns skipping on and also serves as the counter: from 1, dropping the identical
        // a/b pair gives 2, while 0 stays 0.
        s.skip_unchanged_count = skipping;
        for (const char *other : {"b", "c"}) {
            diff_side *one = diff_side_new(dir.at("a").c_str());
            diff_side *two = diff_side_new(dir.at(other).c_str());
            // Without an id the sides can only be told apart by reading the files.
            diff_side_set_id(one, nullptr, 0100644);
            diff_side_set_id(two, nullptr, 0100644);
            diff_pair_make(&pending_diff_queue, one, two);
        }
        diff_queue_postprocess(&s);
        EXPECT_EQ(pending_diff_queue.count, skipping ? 1 : 2);
        EXPECT_EQ(s.skip_unchanged_count, skipping ? 2 : 0);
    }
    diff_side *empty = diff_side_new(dir.at("empty").c_str());
    diff_side_set_id(empty, nullptr, 0100644);
    EXPECT_EQ(diff_side_load(empty, 0), 0);
    EXPECT_EQ(empty->size, 0u);
    EXPECT_EQ(diff_side_is_binary(empty), 0);
    diff_side_unref(empty);
    diff_side *missing = diff_side_new(dir.at("missing").c_str());
    diff_side_set_id(missing, nullptr, 0100644);
    // An empty and a missing file both report size 0; only the return value distinguishes them.
    EXPECT_EQ(diff_side_load(missing, 0), -1);
    EXPECT_EQ(missing->size, 0u);
    diff_side_unref(missing);
}

TEST(DiffQueue, ModesAreCanonical)
{
    // Regular files keep just the owner's execute bit, as 0100700 becomes 0100755; other types
    // lose their permissions, and the unsupported type 0010000 becomes a link.
    struct {
        unsigned given, canonical;
    } cases[] = {
        {0100664, 0100644}, {0100700, 0100755}, {0120777, 0120000}, {040755, 040000},
        {0160000, 0160000}, {0010644, 0160000},
    };
    for (const auto &c : cases) {
        diff_side *side = diff_side_new("p");
        content_id id = id_of(3);
        diff_side_set_id(side, &id, c.given);
        EXPECT_EQ(side->mode, c.canonical) << std::oct << c.given;
        EXPECT_TRUE(side->side_flags & side_id_valid);
        // Setting a null id on the same side must clear the validity left by the first call.
        diff_side_set_id(side, nullptr, c.given);
        EXPECT_FALSE(side->side_flags & side_id_valid);
        diff_side_unref(side);
    }
}

} // namespace
