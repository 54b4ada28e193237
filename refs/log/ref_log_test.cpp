/*
 * Checks reading of the reference logs against small log files written into scratch repositories.
 * The forward readers pass entries to a callback, which gathers them in a vector reached through
 * the void pointer; the backward search gives an id, with the other results optional. The two
 * treat bad input differently: forward reading skips a damaged line, while the backward search
 * ends the process with code 128. In the log lines one repeated digit makes up a whole id, so a
 * single character identifies it in the tables.
 */
#include "refs/log/ref_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "refs/store/ref_test_support.h"
#include "refs/update/ref_update.h"

namespace {

using namespace ref_test;

std::string hex_of(char digit)
{
    return std::string(40, digit);
}

// rest brings its own tab, so an empty rest gives a line without one. With a four-digit time and
// an empty rest the line is 112 bytes long, newline included.
std::string entry(char old_digit, char new_digit, unsigned long time, const std::string &rest)
{
    return hex_of(old_digit) + " " + hex_of(new_digit) + " Piet Oduya <c@o.m> " +
           std::to_string(time) + " +0200" + rest + "\n";
}

// Holds its own strings, so the entries can be compared after the visit is over. The zone is the
// signed decimal reading of its digits, not a number of minutes: +0200 is 200 and -0130 is -130.
struct seen_entry {
    std::string old_id;
    std::string new_id;
    std::string identity;
    int64_t time;
    int zone;
    std::string message;
    bool operator==(const seen_entry &) const = default;
};

// data must be the address of a vector of seen_entry, since the cast cannot check it.
int collect(const content_id &old_id, const content_id &new_id, const char *identity,
            int64_t time, int zone, const char *message, void *data)
{
    static_cast<std::vector<seen_entry> *>(data)->push_back(
        {hex(old_id), hex(new_id), identity, time, zone, message});
    return 0;
}

TEST(RefLogRead, ForwardReadingSkipsLinesThatAreNotEntries)
{
    scratch_repo repo;
    std::string cut = entry('4', '5', 5000, "\tcut");
    cut.pop_back(); // the last line has no newline: not an entry
    repo.write("logs/refs/heads/m",
               entry('0', '1', 1000, "\tfirst message") +
                   "not an entry at all, but long enough to be looked at twice over\n" +
                   entry('1', '2', 0, "") +                                   // time 0
                   entry('1', '2', 2000, "") +
                   hex_of('2') + " " + hex_of('g') + " X <x> 3000 +0000\n" + // bad hex
                   "x\n" +
                   hex_of('3') + " " + hex_of('4') + " Z <z> 4000 -0130\tz\n" +
                   // Dates that cannot be shown: a zone of more than four
                   // digits, times past 9999 and past 64 bits.
                   hex_of('4') + " " + hex_of('5') + " W <w> 4100 +2147483648\tw\n" +
                   hex_of('5') + " " + hex_of('6') + " W <w> 253402300800 +0000\tw\n" +
                   hex_of('6') + " " + hex_of('7') + " W <w> 99999999999999999999 +0000\tw\n" +
                   hex_of('7') + " " + hex_of('8') + " V <v> 253402300799 +0000\tv\n" + cut);
    std::vector<seen_entry> seen;
    EXPECT_EQ(refhist_visit_entries("refs/heads/m", collect, &seen), 0);
    // Four of the twelve lines count as entries. A message keeps its newline, so a line without a
    // message yields just "\n". The time 253402300799 is the last second of the year 9999 in UTC,
    // and one second more is skipped.
    EXPECT_EQ(seen, (std::vector<seen_entry>{
                        {hex_of('0'), hex_of('1'), "Piet Oduya <c@o.m>", 1000, 200,
                         "first message\n"},
                        {hex_of('1'), hex_of('2'), "Piet Oduya <c@o.m>", 2000, 200, "\n"},
                        {hex_of('3'), hex_of('4'), "Z <z>", 4000, -130, "z\n"},
                        {hex_of('7'), hex_of('8'), "V <v>", 253402300799, 0, "v\n"},
                    }));
    // A log that does not exist gives -1, which tells it from a log that was read.
    EXPECT_EQ(refhist_visit_entries("refs/heads/none", collect, &seen), -1);
}

TEST(RefLogRead, ReadingFromAnOffsetStartsAtTheNextWholeLine)
{
    scratch_repo repo;
    std::string last = entry('2', '3', 3000, "\tlast");
    // The lines are 112, 112 and 117 bytes long, 341 in all. The offset used below is 117 + 10 =
    // 127, which falls inside the middle line.
    std::string log = entry('0', '1', 1000, "") + entry('1', '2', 2000, "") + last;
    repo.write("logs/HEAD", log);
    std::vector<seen_entry> seen;
    // Inside the middle line: only the last one follows.
    EXPECT_EQ(refhist_visit_entries_from("HEAD", collect, long(last.size() + 10), &seen), 0);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, "last\n");
    // Longer than the log: the caller falls back to the whole log.
    EXPECT_EQ(refhist_visit_entries_from("HEAD", collect, long(log.size() + 1), &seen), -1);
}

TEST(RefLogRead, BackwardSearchByCountAndByDate)
{
    scratch_repo repo;
    // Four entries; the third has a gap before the fourth (its new id is
    // not the next one's old id).
    repo.write("logs/refs/heads/m", entry('0', '1', 1000, "\tone") + entry('1', '2', 2000, "\ttwo") +
                                        entry('2', '3', 3000, "\tthree") +
                                        entry('9', '4', 4000, "\tfour"));
    // id_digit 'c' means that the id passed in was kept; any other digit means that it was
    // replaced by one from the log.
    struct find_case {
        unsigned long time;
        int count;
        int result;
        char id_digit;
        int64_t time_found;
        int skipped;
        std::string text_end;
        bool warns;
    };
    // Count 1 finds the third entry, whose new id 3 is not the 9 that the fourth starts from,
    // hence the warning; count 2 finds id 2, which the third does start from. By date, the newest
    // entry not later than the time is taken: 2500 passes over 4000 and 3000 and stops at 2000,
    // with two skipped.
    const find_case cases[] = {
        // By count: 0 is the newest entry and keeps the current value.
        {0, 0, 0, 'c', 4000, 0, "\tfour", true},  // and warns that it differs
        {0, 1, 0, '3', 3000, 1, "\tthree", true},  // gap after it
        {0, 2, 0, '2', 2000, 2, "\ttwo", false},
        {0, 3, 0, '1', 1000, 3, "\tone", false},
        {0, 4, 1, '1', 1000, 4, "\tone", false},   // before the log: first new id
        // By date (count -1).
        {5000, -1, 0, 'c', 4000, 0, "\tfour", true}, // current value differs
        {4000, -1, 0, '4', 4000, 0, "\tfour", false},
        {2500, -1, 0, '2', 2000, 2, "\ttwo", false},
        {2000, -1, 0, '2', 2000, 2, "\ttwo", false},
        {500, -1, 1, '1', 1000, 4, "\tone", false},
    };
    for (const auto &c : cases) {
        // The id is both input and output: it goes in as the current value and may be overwritten,
        // so each case must set it again.
        content_id id = id_of(hex_of('c'));
        char *text = nullptr;
        int64_t time_found = 0;
        int zone = 0;
        // No case expects -1, so a count that was not stored would show.
        int skipped = -1;
        testing::internal::CaptureStderr();
        int result =
            refhist_find_entry_at("refs/heads/m", c.time, c.count, &id, &text, &time_found, &zone,
                                  &skipped);
        // The capture ends before the checks, because ASSERT_NE below can leave the test early and
        // would otherwise leave stderr captured.
        std::string err = testing::internal::GetCapturedStderr();
        std::string label = "time " + std::to_string(c.time) + " count " + std::to_string(c.count);
        EXPECT_EQ(result, c.result) << label;
        EXPECT_EQ(hex(id), hex_of(c.id_digit)) << label;
        EXPECT_EQ(time_found, c.time_found) << label;
        EXPECT_EQ(zone, 200) << label;
        EXPECT_EQ(skipped, c.skipped) << label;
        // An ASSERT, because building a string from a null pointer is undefined.
        ASSERT_NE(text, nullptr);
        std::string shown = text;
        EXPECT_EQ(shown.substr(shown.size() - c.text_end.size()), c.text_end) << label;
        // Searching backward from position 0 can match only at the start, so this is a prefix
        // test: the text begins with the identity and leaves out the two ids.
        EXPECT_EQ(shown.rfind("Piet Oduya <c@o.m> ", 0), 0u) << shown;
        EXPECT_EQ(!err.empty(), c.warns) << label << ": " << err;
        // The text belongs to the caller, who releases it with free.
        free(text);
    }
    // Before a log whose first entry created the reference: its new id.
    repo.write("logs/refs/heads/n", entry('5', '6', 1000, ""));
    // The old id of this log's only entry is 5, not zeros, and that old id is the answer. In the
    // table above the first entry's old id is all zeros, and its new id 1 is given instead.
    content_id id{};
    EXPECT_EQ(refhist_find_entry_at("refs/heads/n", 10, -1, &id, nullptr, nullptr, nullptr,
                                    nullptr),
              1);
    EXPECT_EQ(hex(id), hex_of('5'));
}

TEST(RefLogReadDeath, DamagedLogsAreFatalWhenReadBackward)
{
    const std::pair<const char *, std::string> damaged[] = {
        {"empty line", entry('0', '1', 1000, "") + "\n" + entry('1', '2', 2000, "")},
        {"no '>'", entry('0', '1', 1000, "") + hex_of('1') + " " + hex_of('2') + " x 2000\n"},
        {"bad hex", hex_of('z') + " " + hex_of('1') + " <x> 900 +0000\n" + entry('1', '2', 1000, "")},
        {"empty log", ""},
    };
    // Time 0 is earlier than every entry, so the search has to go back through the whole log and
    // cannot stop before the damage. The repository is created inside the statement, which runs in
    // the death test's child process; the empty pattern accepts whatever is printed.
    for (const auto &[label, log] : damaged)
        EXPECT_EXIT(
            {
                scratch_repo repo;
                repo.write("logs/HEAD", log);
                content_id id{};
                refhist_find_entry_at("HEAD", 0, -1, &id, nullptr, nullptr, nullptr, nullptr);
            },
            testing::ExitedWithCode(128), "")
            << label;
}

int collect_names(const char *name, const content_id &id, unsigned, void *data)
{
    static_cast<std::vector<std::string> *>(data)->push_back(std::string(name) + "=" + hex(id));
    return 0;
}

TEST(RefLogRead, WalkingAllLogsGivesNamesAndCurrentValues)
{
    scratch_repo repo;
    std::vector<std::string> seen;
    EXPECT_EQ(refhist_visit_all_logs(collect_names, &seen), 0);
    EXPECT_TRUE(seen.empty());
    // Only this reference gets a value. The logs of HEAD and gone are still reported, with an
    // all-zero id, while the names ending in .lock or beginning with a dot are passed over.
    repo.write("refs/heads/a", hex_of('a') + "\n");
    repo.write("logs/HEAD", "");
    repo.write("logs/refs/heads/a", "");
    repo.write("logs/refs/heads/gone", "");
    repo.write("logs/refs/heads/x.lock", "");
    repo.write("logs/.rename-temp", "");
    EXPECT_EQ(refhist_visit_all_logs(collect_names, &seen), 0);
    // Sorting keeps the test independent of the order in which the logs are walked.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"HEAD=" + hex_of('0'),
                                              "refs/heads/a=" + hex_of('a'),
                                              "refs/heads/gone=" + hex_of('0')}));
}

} // namespace
