/*
 * Runs the expiry of one reference's log in a scratch repository while another writer interferes.
 * In the first test that writer changes or removes the reference just before the expiry locks it,
 * and the log, the reference and the lock files are then compared with the table row. In the
 * second the reference's lock file exists from the start, so the log has to stay as it was and a
 * warning has to appear. Both tests date an old entry at 1000, far below the expiry time, so
 * whether it survives tells whether the expiry did its work.
 */
#include "refs/log/ref_log_expire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refs/store/ref_test_support.h"
#include "refs/update/ref_update_test_support.h"

namespace {

using namespace ref_test;

const std::string zeros(40, '0');

// A line of the scratch repository's committer, or of an older one.
std::string log_line(const std::string &old_hex, const std::string &new_hex, unsigned long time,
                     const char *message)
{
    // The tests compare whole logs as text, so this has to match byte for byte the lines written
    // for the scratch repository's committer.
    return old_hex + " " + new_hex + " Wren Halloway <wren.halloway@example.org> " +
           std::to_string(time) + " +0100\t" + message + "\n";
}

TEST(RefLogExpire, AReferenceThatMovesBeforeItIsLockedIsExpiredAllTheSame)
{
    struct interleave_case {
        const char *label;
        bool exists;      // the reference is there (at "one") when the expiry starts
        int other;        // what the other writer leaves: 2 for "two", 0 for removed
        bool update_ref;  // the expiry sets the reference to the last kept entry
        std::vector<std::string> log; // afterwards, old entry dropped; "" for no log
        int value;        // the reference's value afterwards: 1, 2, or 0 for none
    };
    const unsigned long now = 1700000000;
    for (const interleave_case &c : std::vector<interleave_case>{
             {"moved", true, 2, false, {"create", "one-two"}, 2},
             {"moved, the reference set from the log", true, 2, true, {"create", "one-two"}, 2},
             {"created", false, 2, false, {"zero-two"}, 2},
             {"removed", true, 0, false, {}, 0},
         }) {
        SCOPED_TRACE(c.label);
        scratch_repo repo;
        // The index is the number used in the table's other and value columns: 1 and 2 are the
        // commits, 0 is the zero id, which stands for a removed or absent reference.
        const content_id values[] = {content_id{}, repo.commit("one"), repo.commit("two")};
        const std::string old_entry = log_line(zeros, hex(values[1]), 1000, "long ago");
        repo.write("logs/refs/heads/topic", old_entry);
        if (c.exists) {
            repo.write("refs/heads/topic", hex(values[1]) + "\n");
            repo.write("logs/refs/heads/topic",
                       old_entry + log_line(zeros, hex(values[1]), now, "create"));
        }
        std::string expected;
        for (const std::string &line : c.log)
            expected += line == "create"    ? log_line(zeros, hex(values[1]), now, "create")
                        : line == "one-two" ? log_line(hex(values[1]), hex(values[2]), now,
                                                       "meanwhile")
                                            : log_line(zeros, hex(values[2]), now, "meanwhile");

        refhist_expire_options options{};
        // The limit falls between the two dates in use: the entry at 1000 is older than 1699999999
        // and goes, those at 1700000000 stay.
        options.expire_all = now - 1;
        options.update_ref = c.update_ref;
        arm_meanwhile(values[c.other]);
        testing::internal::CaptureStderr();
        EXPECT_EQ(refhist_expire_one("refs/heads/topic", &options), 0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ref_guard_before_lock, nullptr); // the other writer did act
        // Cleared even when the expectation above failed, so that a leftover hook cannot act in
        // the next row.
        ref_guard_before_lock = nullptr;
        EXPECT_EQ(err, "");

        if (c.log.empty()) {
            EXPECT_FALSE(repo.exists("logs/refs/heads/topic"));
        } else {
            EXPECT_EQ(repo.read("logs/refs/heads/topic"), expected);
        }
        content_id value{};
        EXPECT_EQ(ref_read_id("refs/heads/topic", &value), c.value ? 0 : -1);
        // The value starts as zero, so in the removed row this also checks that the failed read
        // left no id behind.
        EXPECT_EQ(hex(value), hex(values[c.value]));
        EXPECT_FALSE(repo.exists("refs/heads/topic.lock"));
        EXPECT_FALSE(repo.exists("logs/refs/heads/topic.lock"));
    }
}

TEST(RefLogExpire, AReferenceLockedByAnotherProcessKeepsItsLogAfterAWarning)
{
    scratch_repo repo;
    content_id one = repo.commit("one");
    const std::string log = log_line(zeros, hex(one), 1000, "long ago");
    repo.write("refs/heads/topic", hex(one) + "\n");
    repo.write("logs/refs/heads/topic", log);
    // An empty lock file is enough to make the reference count as locked.
    repo.write("refs/heads/topic.lock", "");
    refhist_expire_options options{};
    options.expire_all = 1700000000;
    testing::internal::CaptureStderr();
    EXPECT_EQ(refhist_expire_one("refs/heads/topic", &options), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "warning: the reference refs/heads/topic is locked by another process; its "
                   "log is left as it is\n");
    EXPECT_EQ(repo.read("logs/refs/heads/topic"), log);
    // The lock belongs to the other process, so giving up must not remove it.
    EXPECT_TRUE(repo.exists("refs/heads/topic.lock"));
    EXPECT_FALSE(repo.exists("logs/refs/heads/topic.lock"));
}

} // namespace
