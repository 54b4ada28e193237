/*
 * Checks the shared results through their public functions: names spliced into saved output,
 * eviction by count and by bytes, oversized results and failed searches. Each test starts the
 * table with its own limits, and the fixture finishes it. Helpers build ids from one byte, add
 * filled results that stay pinned once, and render to a string.
 */
#include "diff/grep/grep_result_share.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Repeats the byte over the whole hash, so different bytes give different ids and equal bytes find
// the same result.
content_id id_of(unsigned char byte)
{
    content_id id{};
    memset(id.hash, byte, sizeof id.hash);
    return id;
}

std::string rendered(const grep_shared_result *result, const char *name)
{
    text_buf out;
    tbuf_setup(&out, 0);
    tbuf_scope release(out);
    // The marker keeps a refused render apart from a result whose output is empty, which renders
    // as "".
    if (!grep_share_render(result, name, &out))
        return "(not filled)";
    // Built with the length, so that NUL bytes in the output survive.
    return std::string(out.data, out.length);
}

// A result filled from the search under "HEAD:a.txt" (10 bytes).
grep_shared_result *add_filled(const content_id &id, const std::string &output,
                               const std::vector<size_t> &name_at)
{
    // The caller holds the pin this takes and has to release it.
    grep_shared_result *result = grep_share_add(id);
    grep_share_fill(result, output.data(), output.size(), name_at.data(), name_at.size(), 10);
    return result;
}

struct GrepResultShare : ::testing::Test {
    void start(grep_share_limits limits) { grep_share_start(limits); }
    // Also runs after a test that finished the table itself; the second finish then does nothing.
    void TearDown() override { grep_share_finish(); }
};

TEST_F(GrepResultShare, OtherNamesTakeThePlaceOfTheSearchedOne)
{
    start(grep_share_default_limits);
    struct render_case {
        const char *label;
        std::string output;
        std::vector<size_t> name_at;
        const char *name;
        std::string expected;
    };
    const std::string colour = "\033[35m";
    // In "lines" the second name is at 15: 10 bytes of name plus the 5 of ":1:x\n". In "coloured
    // name" the place comes after the 5-byte colour sequence, which is kept as it is.
    const std::vector<render_case> cases = {
        {"lines", "HEAD:a.txt:1:x\nHEAD:a.txt:3:y\n", {0, 15}, "HEAD:deep/dir/b.txt",
         "HEAD:deep/dir/b.txt:1:x\nHEAD:deep/dir/b.txt:3:y\n"},
        {"shorter name", "HEAD:a.txt:1:x\n", {0}, "HEAD:c", "HEAD:c:1:x\n"},
        {"name only, NUL-ended", std::string("HEAD:a.txt\0", 11), {0}, "HEAD:d",
         std::string("HEAD:d\0", 7)},
        {"coloured name", colour + "HEAD:a.txt\033[m:2\n", {colour.size()}, "HEAD:e",
         colour + "HEAD:e\033[m:2\n"},
        // A line holding the searched name is not a place of the name.
        {"name in a line", "HEAD:a.txt:HEAD:a.txt\n", {0}, "HEAD:f", "HEAD:f:HEAD:a.txt\n"},
        {"no names (-h)", "x\ny\n", {}, "HEAD:g", "x\ny\n"},
        {"no output", "", {}, "HEAD:h", ""},
    };
    unsigned char byte = 1;
    for (const render_case &c : cases) {
        // A new id for each case, as adding requires one that is not in the table.
        grep_shared_result *result = add_filled(id_of(byte++), c.output, c.name_at);
        EXPECT_EQ(rendered(result, c.name), c.expected) << c.label;
        grep_share_release(result);
    }
}

TEST_F(GrepResultShare, ReleasedResultsStayWithinTheLimitsTheOldestGoingFirst)
{
    // Room for two released results of these sizes, by count and by bytes.
    const std::string output(1000, 'x');
    // The first limits bind by count, the second by bytes. Three outputs alone come to 3000 bytes,
    // over 2500, while two fit as long as each record's overhead is at most 250.
    for (grep_share_limits limits : {grep_share_limits{1u << 20, 2}, grep_share_limits{2500, 100}}) {
        start(limits);
        // Held through the releases below, so it counts towards neither limit.
        grep_shared_result *pinned = add_filled(id_of(9), output, {});
        for (unsigned char byte = 1; byte <= 3; byte++)
            grep_share_release(add_filled(id_of(byte), output, {}));
        // The oldest released went; a pinned one stays whatever the limits.
        EXPECT_EQ(grep_share_find(id_of(1)), nullptr);
        // Finding and releasing 2 and then 3 moves each to the newest end, leaving 2 the oldest.
        // For 9 the pins go from 1 to 2 and back, so it stays off the list.
        for (unsigned char byte : {2, 3, 9}) {
            grep_shared_result *found = grep_share_find(id_of(byte));
            ASSERT_NE(found, nullptr) << int(byte);
            EXPECT_EQ(rendered(found, "n"), output);
            grep_share_release(found);
        }
        // Two released results and the pinned one.
        EXPECT_EQ(grep_share_held_results(), 3u);
        // Found again, a result is the newest released: 2 was released
        // before 3 and 9, so it goes first.
        grep_share_release(pinned);
        EXPECT_EQ(grep_share_find(id_of(2)), nullptr);
        EXPECT_EQ(grep_share_held_results(), 2u);
        // Ends this round's table so that the next limits start from an empty one.
        grep_share_finish();
        EXPECT_EQ(grep_share_held_results(), 0u);
    }
}

TEST_F(GrepResultShare, AResultLargerThanTheLimitServesOnlyThePathsThatPinIt)
{
    start({100, 100});
    grep_shared_result *result = add_filled(id_of(1), std::string(500, 'y'), {});
    grep_shared_result *again = grep_share_find(id_of(1));
    ASSERT_EQ(again, result);
    // Takes the pins from 2 to 1, so the limits are not applied yet and the other pointer stays
    // valid.
    grep_share_release(result);
    EXPECT_EQ(rendered(again, "n").size(), 500u);
    // The last pin goes: the result joins the list, is over 100 bytes and is evicted at once. Zero
    // held bytes then shows that the charges made by add and fill were taken off in full.
    grep_share_release(again);
    EXPECT_EQ(grep_share_find(id_of(1)), nullptr);
    EXPECT_EQ(grep_share_held_bytes(), 0u);
}

TEST_F(GrepResultShare, ASearchThatCouldNotReadItsBlobIsNeitherSharedNorKept)
{
    start(grep_share_default_limits);
    grep_shared_result *result = grep_share_add(id_of(1));
    // Pins the result before its search has ended, as a second path of the same blob does.
    grep_shared_result *other = grep_share_find(id_of(1));
    grep_share_fail(result);
    // The second pin keeps the failed record alive, so the render below can still ask it and be
    // refused. Releasing that pin drops it, although the limits have room.
    grep_share_release(result);
    EXPECT_EQ(rendered(other, "n"), "(not filled)");
    grep_share_release(other);
    EXPECT_EQ(grep_share_find(id_of(1)), nullptr);
    EXPECT_EQ(grep_share_held_results(), 0u);
}

} // namespace
