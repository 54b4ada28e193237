/*
 * Checks the range list, the splits and the reference counts on small in-memory boards.
 * board_fixture builds a board from a string and renders its entries as one string, so a test can
 * compare the whole layout at once. Entries and splits take references of their own, so the tests
 * also release the origins they created. The fixture's destructor then drops what the list still
 * holds.
 */
#include "history/line_origin/origin_board.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "objects/records/object_table.h"

namespace {

// A board over text whose entries are given as {final line, count, origin
// line, origin}; the caller keeps the commit records.
struct board_fixture {
    origin_board board{};
    std::string text;

    explicit board_fixture(const std::string &content) : text(content)
    {
        // Allocated with malloc because origin_board_free passes it to free(). The extra byte for
        // the terminator is not part of final_size.
        board.final_text = static_cast<char *>(malloc(text.size() + 1));
        memcpy(board.final_text, text.c_str(), text.size() + 1);
        board.final_size = text.size();
        board.path = "f.txt";
        // Needs the text and its size set above. The table pointer is still null from the braces
        // on board, so the free() inside does nothing.
        origin_build_line_starts(&board);
    }
    ~board_fixture() { origin_board_free(&board); }

    origin_entry *add(int32_t final_line, int32_t count, int32_t origin_line,
                      origin_record *origin, uint8_t settled = 0)
    {
        origin_entry part{};
        part.final_line = final_line;
        part.count = count;
        part.origin_line = origin_line;
        part.origin = origin;
        part.settled = settled;
        // part holds no reference itself; the inserted entry takes one and the caller keeps its
        // own.
        return origin_entry_insert(&board, &part);
    }

    // "final+count@origin_line:path" for every entry in order.
    std::string layout() const
    {
        std::string out;
        for (const origin_entry *e = board.entries; e; e = e->next) {
            out += std::to_string(e->final_line) + "+" + std::to_string(e->count) + "@" +
                   std::to_string(e->origin_line) + ":" + e->origin->path + " ";
            // Back links are checked on the way, so a bad one spoils the string and fails the
            // comparison.
            if (e->next && e->next->prev != e)
                out += "BROKEN-LINK ";
        }
        return out;
    }
};

std::string lines(int count)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += "line" + std::to_string(i) + "\n";
    return text;
}

TEST(LineOriginBoard, LineStartsCountALastLineWithoutNewline)
{
    struct {
        const char *text;
        int32_t count;
        std::vector<size_t> starts;
    } cases[] = {
        {"", 0, {0}},
        {"a\n", 1, {0, 2}},
        {"a\nbc", 2, {0, 2, 4}},
        {"\n\n", 2, {0, 1, 2}},
    };
    for (const auto &c : cases) {
        board_fixture f(c.text);
        // An assertion that stops the test, because the copy below reads count + 1 slots and would
        // run past a shorter table.
        ASSERT_EQ(f.board.line_count, c.count) << c.text;
        std::vector<size_t> starts(f.board.line_starts, f.board.line_starts + c.count + 1);
        EXPECT_EQ(starts, c.starts) << c.text;
    }
}

TEST(LineOriginBoard, ScoreCountsLettersAndDigitsPlusOne)
{
    board_fixture f("a1 b2\n---\n  \nx\n");
    // Declared after the fixture, so it is destroyed before the entries are released. That works
    // because releasing an origin never looks at its commit.
    commit_rec commit{};
    origin_record *o = origin_new(&commit, "f.txt");
    origin_entry *words = f.add(0, 1, 0, o);
    origin_entry *blank = f.add(1, 2, 1, o);
    origin_entry *all = f.add(3, 1, 3, o);
    // "a1 b2" has four letters and digits, plus one. The next range covers the dashes and the
    // blank line and keeps the bare 1.
    EXPECT_EQ(origin_entry_score(&f.board, words), 5u);
    EXPECT_EQ(origin_entry_score(&f.board, blank), 1u);
    EXPECT_EQ(origin_entry_score(&f.board, all), 2u);
    origin_release(o);
}

TEST(LineOriginBoard, SplitsAroundARunAndApplies)
{
    // One entry of lines 2..7 (origin lines 2..7); the parent has origin
    // lines [t, s) at parent line p.
    struct {
        int32_t t, p, s;
        const char *layout;
    } cases[] = {
        {4, 10, 6, "0+2@0:t 2+2@2:t 4+2@10:p 6+2@6:t "}, // before, middle, after
        {0, 10, 20, "0+2@0:t 2+6@12:p "},                 // covers it all: in place
        {2, 0, 4, "0+2@0:t 2+2@0:p 4+4@4:t "},            // at its start
        {6, 1, 9, "0+2@0:t 2+4@2:t 6+2@1:p "},            // at its end
        {0, 0, 2, "0+2@0:t 2+6@2:t "},                    // ends before it: nothing
    };
    for (const auto &c : cases) {
        board_fixture f(lines(8));
        commit_rec target_commit{}, parent_commit{};
        origin_record *t = origin_new(&target_commit, "t");
        origin_record *p = origin_new(&parent_commit, "p");
        // A settled neighbour that the split must leave as it is.
        f.add(0, 2, 0, t, 1);
        origin_entry *e = f.add(2, 6, 2, t);
        origin_split split;
        // In the case {6, 1, 9} the run ends one line past the entry, so the middle is cut to the
        // 2 lines at 6 and 7 and there is no part after it.
        origin_split_entry(&split, e, c.t, c.p, c.s, p);
        // In the last case the run ends where the entry starts. The middle has no origin, and
        // applying the split would overwrite the entry with an empty part.
        if (split.part[origin_middle].origin)
            origin_split_apply(&f.board, &split, e);
        origin_split_release(&split);
        EXPECT_EQ(f.layout(), c.layout) << c.t << "," << c.s;
        origin_release(t);
        origin_release(p);
    }
}

TEST(LineOriginBoard, BetterSplitWinsAndTiesGoToTheCandidate)
{
    board_fixture f("short\nmuch longer words here\n");
    commit_rec commit{};
    origin_record *t = origin_new(&commit, "t");
    origin_record *a = origin_new(&commit, "a");
    origin_record *b = origin_new(&commit, "b");
    origin_entry *e = f.add(0, 2, 0, t);
    // best must start zeroed because origin_split_pick_higher reads and releases it. The others
    // may start unset, since origin_split_entry clears them first.
    origin_split best{}, weak, strong, equal;
    origin_split_entry(&strong, e, 1, 0, 2, a);  // the long line
    origin_split_entry(&weak, e, 0, 0, 1, b);    // the short line
    origin_split_pick_higher(&f.board, &best, &strong);
    // The short line scores 5 + 1 = 6 against 19 + 1 = 20 for the long one, so best keeps a.
    origin_split_pick_higher(&f.board, &best, &weak);
    EXPECT_EQ(best.part[origin_middle].origin, a);
    origin_split_entry(&equal, e, 1, 5, 2, b);
    // The middle covers the same final line as the one in best, so both score 20 and the later
    // candidate replaces it.
    origin_split_pick_higher(&f.board, &best, &equal);
    EXPECT_EQ(best.part[origin_middle].origin, b);
    EXPECT_EQ(best.part[origin_middle].origin_line, 5);
    for (origin_split *s : {&best, &weak, &strong, &equal})
        origin_split_release(s);
    // Only the test's own reference is left once the four splits are released; a higher count
    // would mean that a replaced best was not released.
    EXPECT_EQ(a->refs, 1);
    EXPECT_EQ(b->refs, 1);
    for (origin_record *o : {t, a, b})
        origin_release(o);
}

TEST(LineOriginBoard, NeighboursJoinOnlyWhenContiguousInTheirOrigin)
{
    board_fixture f(lines(8));
    commit_rec one{}, two{};
    origin_record *a = origin_new(&one, "a");
    origin_record *same_as_a = origin_new(&one, "a"); // same commit and path
    origin_record *b = origin_new(&two, "b");
    f.add(0, 2, 0, a, 1);
    f.add(2, 1, 2, same_as_a, 1);  // joins: contiguous in a
    f.add(3, 1, 7, a, 1);          // stays: a gap in a's text
    f.add(4, 2, 8, a, 0);          // stays: not settled like its neighbour
    f.add(6, 2, 0, b, 1);
    origin_merge_neighbours(&f.board);
    EXPECT_EQ(f.layout(), "0+3@0:a 3+1@7:a 4+2@8:a 6+2@0:b ");
    for (origin_record *o : {a, same_as_a, b})
        origin_release(o);
}

TEST(LineOriginBoard, LongPreviousChainsAreReleasedWithoutDeepRecursion)
{
    // Far deeper than a recursive release could go on a small stack.
    commit_rec commit{};
    origin_record *newest = nullptr;
    for (int i = 0; i < 1000000; i++) {
        origin_record *o = origin_new(&commit, "p");
        // The new record takes over the only reference to the older one, so the whole chain hangs
        // on newest.
        o->previous = newest;
        newest = o;
    }
    // The second record now has two references, so releasing newest frees that record alone and
    // stops there. Releasing held then frees the other 999999 in one loop.
    origin_record *held = origin_ref(newest->previous);
    origin_release(newest);
    EXPECT_EQ(held->refs, 1);
    origin_release(held);
}

TEST(LineOriginBoard, GetSharesTheOriginOfAMatchingEntry)
{
    board_fixture f(lines(2));
    commit_rec one{}, two{};
    origin_record *a = origin_new(&one, "a");
    f.add(0, 2, 0, a);
    origin_record *again = origin_get(&f.board, &one, "a");
    origin_record *other = origin_get(&f.board, &two, "a");
    EXPECT_EQ(again, a);
    // One reference from origin_new, one from the list entry and one from origin_get.
    EXPECT_EQ(a->refs, 3);
    EXPECT_NE(other, a);
    // The path matches but the commit does not, so this is a new record that the board does not
    // hold.
    EXPECT_EQ(other->refs, 1);
    for (origin_record *o : {a, again, other})
        origin_release(o);
}

} // namespace
