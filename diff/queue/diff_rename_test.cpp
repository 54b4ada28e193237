/*
 * These tests check content signatures, rename detection and break detection. The signature tests
 * call the csig functions directly on short texts. The detection tests describe changes as
 * entries; queue_entries turns these into pairs on the global pending_diff_queue,
 * diff_queue_postprocess works on that queue, and outcome renders what is left as one string to
 * compare. Sides borrow their texts from the entries, so the entries must stay alive while the
 * queue is processed. The queue is shared by the whole process, so a queue_scope empties it after
 * each use.
 */
#include "diff/queue/diff_rename.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "diff/queue/content_signature.h"
#include "diff/queue/diff_break.h"

namespace {

// Ten lines of ten bytes: "L0 ......\n" and so on, the tag making each
// set distinct.
std::string lines(char tag, int from, int to)
{
    std::string out;
    // Seven dots after a one-digit number and six after a two-digit one keep each line at ten
    // bytes up to k = 99. One line of a ten-line text is thus 10 % of it, which the expected
    // scores below rely on.
    for (int k = from; k < to; k++)
        out += std::string(1, tag) + std::to_string(k) + std::string(k < 10 ? 7 : 6, '.') + "\n";
    return out;
}

// The common size counts each chunk as often as both sides hold it: "same\n" occurs three times on
// one side and once on the other, so it gives 5 bytes, not 15. In the long line case the second
// text has two spans of 64 and then "y\n", so 2 × 64 = 128 bytes match.
TEST(ContentSignature, CommonBytes)
{
    std::string long_line(200, 'x');
    struct {
        const char *what;
        std::string a, b;
        uint64_t common;
    } cases[] = {
        {"equal texts", lines('a', 0, 10), lines('a', 0, 10), 100},
        {"lines in another order", lines('a', 0, 5) + lines('b', 0, 5), lines('b', 0, 5) + lines('a', 0, 5), 100},
        {"six of ten lines kept", lines('a', 0, 10), lines('a', 0, 6) + lines('c', 6, 10), 60},
        {"a repeated line counts as often as the other side has it",
         "same\nsame\nsame\n", "same\nother\n", 5},
        {"nothing shared", lines('a', 0, 10), lines('b', 0, 10), 0},
        {"a missing last newline changes that line", "one\ntwo\n", "one\ntwo", 4},
        // 200 bytes are three spans of 64 and one of 8 plus its newline.
        {"long lines are compared by spans", long_line + "\n", long_line.substr(0, 128) + "y\n", 128},
        {"empty texts", "", "", 0},
    };
    for (const auto &c : cases) {
        content_sig *a = csig_build(c.a.data(), c.a.size());
        content_sig *b = csig_build(c.b.data(), c.b.size());
        // The measure must not depend on which side comes first, so both orders are checked.
        EXPECT_EQ(csig_common_bytes(a, b), c.common) << c.what;
        EXPECT_EQ(csig_common_bytes(b, a), c.common) << c.what;
        // The caller owns what csig_build returns and releases it with free.
        free(a);
        free(b);
    }
}

// A signature built from pieces is the signature of the whole text, for
// every way of cutting the text.
TEST(ContentSignature, PiecesGiveTheWholeTextsSignature)
{
    // The cuts below are chosen for this text. Its newlines stand at offsets 5, 206 and 230, and
    // the long line starts at 6, so its spans end at 70, 134 and 198; the cuts at 76 and 100 both
    // fall inside the second span.
    std::string mixed = "short\n" + std::string(200, 'x') + "\nmid line of some length\n" +
                        std::string(130, 'y');
    const std::string texts[] = {
        mixed,
        "",
        std::string(200, 'z'),          // no newline at all
        "one\n\n\ntwo\nlast",           // a final line without newline
        lines('a', 0, 10),
        std::string(128, 'w') + "\n",  // a line of whole spans
    };
    struct cutting {
        const char *what;
        std::vector<size_t> cuts;  // offsets into the text, past its end ignored
        size_t every;              // else pieces of this many bytes
    };
    const cutting cuttings[] = {
        {"one piece", {}, 0},
        {"inside a line", {2}, 0},
        {"inside a span of a long line", {76, 100}, 0},
        {"before and after a newline", {5, 6, 206, 207}, 0},
        {"at the end of a span", {70, 134}, 0},
        {"an empty piece", {3, 3}, 0},
        {"pieces of one byte", {}, 1},
        {"pieces of a span", {}, csig_span_limit},
        {"pieces of seven bytes", {}, 7},
    };
    for (const std::string &text : texts)
        for (const cutting &c : cuttings) {
            std::vector<size_t> cuts;
            // When every is 0 the loop must not run, since it would never advance.
            for (size_t at = c.every; c.every && at < text.size(); at += c.every)
                cuts.push_back(at);
            // A cut past the end would make a piece reach outside the text. One exactly at the end
            // is kept and only adds an empty piece.
            for (size_t at : c.cuts)
                if (at <= text.size())
                    cuts.push_back(at);
            // The end of the text is the last cut, so the pieces add up to the size announced to
            // csig_begin; otherwise csig_finish would return null. The empty text gets a single
            // piece of no bytes.
            cuts.push_back(text.size());
            // The piece length at - from is unsigned, so the cuts must ascend. Equal cuts such as
            // 3 and 3 give an empty piece.
            std::sort(cuts.begin(), cuts.end());
            csig_builder builder;
            csig_begin(&builder, text.size());
            size_t from = 0;
            for (size_t at : cuts) {
                csig_add(&builder, text.data() + from, at - from);
                from = at;
            }
            content_sig *pieces = csig_finish(&builder);
            content_sig *whole = csig_build(text.data(), text.size());
            std::string what = std::string(c.what) + " of \"" + text.substr(0, 12) + "\"";
            ASSERT_NE(pieces, nullptr) << what;
            EXPECT_EQ(pieces->size, whole->size) << what;
            EXPECT_EQ(pieces->content_hash, whole->content_hash) << what;
            // This stops the test on a mismatch, because the comparison below reads whole->count
            // chunks from both signatures. It compares raw memory, so the chunks must also come in
            // the same order.
            ASSERT_EQ(pieces->count, whole->count) << what;
            EXPECT_EQ(memcmp(pieces->chunks, whole->chunks, whole->count * sizeof(csig_chunk)), 0)
                << what;
            free(pieces);
            free(whole);
        }
}

// Six bytes are announced, but none, five or seven are added: too few and too many both make
// csig_finish return null. There is then no signature to free.
TEST(ContentSignature, PiecesThatMissTheSizeGiveNoSignature)
{
    for (size_t given : {size_t{0}, size_t{5}, size_t{7}}) {
        csig_builder builder;
        csig_begin(&builder, 6);
        csig_add(&builder, "abcdefg", given);
        EXPECT_EQ(csig_finish(&builder), nullptr) << given;
    }
}

struct queue_scope {
    std::vector<std::string> texts;
    // Runs on every way out of the scope, also when an ASSERT returns early, so that no pairs are
    // carried into the next test.
    ~queue_scope() { diff_queue_clear(&pending_diff_queue); }
};

// A side holding the given text (no id), or one with only an id.
diff_side *side_with(const char *path, const std::string *text, unsigned mode = 0100644)
{
    diff_side *side = diff_side_new(path);
    // A null id leaves side_id_valid unset, so the content has to be compared instead of ids. The
    // non-zero mode is what makes the side exist.
    diff_side_set_id(side, nullptr, mode);
    // The content is borrowed: no ownership flag is set, so releasing the side does not free the
    // text. As it is not null, diff_side_load returns at once and never looks for a file at this
    // path.
    side->content = text->data();
    side->size = text->size();
    side->side_flags |= side_size_known;
    return side;
}

// The byte must not be 0, since a null id would not count as valid. No content is set, so such a
// side suits only tests that ids alone decide.
diff_side *side_with_id(const char *path, unsigned char byte)
{
    diff_side *side = diff_side_new(path);
    content_id id{};
    id.hash[0] = byte;
    diff_side_set_id(side, &id, 0100644);
    return side;
}

// 'D' uses only old_text, 'A' only new_text, 'M' both and 'U' neither; 'U' also ignores the mode.
// The path is not owned, but diff_side_new copies it.
struct entry {
    char kind;  // 'D' removed, 'A' added, 'M' modified, 'U' unchanged (by id)
    const char *path;
    std::string old_text, new_text;
    unsigned mode = 0100644;
};

void queue_entries(const std::vector<entry> &entries)
{
    for (const entry &e : entries) {
        // Both sides start as missing ones, with mode 0. The kind then replaces those that exist,
        // dropping the placeholder's only reference first.
        diff_side *one = diff_side_new(e.path), *two = diff_side_new(e.path);
        if (e.kind == 'U') {
            diff_side_unref(one);
            diff_side_unref(two);
            // Equal ids on both sides make the pair unchanged.
            one = side_with_id(e.path, 7);
            two = side_with_id(e.path, 7);
        }
        if (e.kind == 'D' || e.kind == 'M') {
            diff_side_unref(one);
            one = side_with(e.path, &e.old_text, e.mode);
        }
        if (e.kind == 'A' || e.kind == 'M') {
            diff_side_unref(two);
            two = side_with(e.path, &e.new_text, e.mode);
        }
        diff_pair_make(&pending_diff_queue, one, two);
    }
}

// "R060 old>new", "D path", "M100 path" for every pair left.
std::string outcome()
{
    std::string out;
    for (int k = 0; k < pending_diff_queue.count; k++) {
        const diff_pair *p = pending_diff_queue.items[k];
        if (!out.empty())
            out += ' ';
        out += p->status;
        // A score of 0 prints no number, which tells a plain change "M f" from a complete rewrite
        // "M100 f". The percentage is cut, not rounded: 24000 of 60000 prints as "040".
        if (p->score) {
            char percent[8];
            snprintf(percent, sizeof percent, "%03u", p->score * 100 / diff_max_score);
            out += percent;
        }
        out += ' ';
        // Renames and copies show both paths. Other pairs show the old side's path, or the new
        // side's when the old one is missing, as for an addition.
        if (p->status == 'R' || p->status == 'C')
            out += std::string(p->one->path) + ">" + p->two->path;
        else
            out += p->one->mode ? p->one->path : p->two->path;
    }
    return out;
}

// A rename_score of 0 stands for the default and a limit of 0 for none. The returned string is
// built before the scope's destructor empties the queue.
std::string run(const std::vector<entry> &entries, int rename_mode, int rename_score = 0,
                int break_score = -1, const char *follow_path = nullptr, int limit = 0)
{
    queue_scope scope;
    diff_settings s;
    diff_settings_init(&s);
    s.rename_mode = rename_mode;
    s.rename_score = rename_score;
    s.break_score = break_score;
    s.follow_path = follow_path;
    s.rename_limit = limit;
    queue_entries(entries);
    diff_queue_postprocess(&s);
    return outcome();
}

// Against ten, with its 100 bytes, six_kept shares 60 bytes, four_kept 40, nine_kept 90 and other
// none.
const std::string ten = lines('a', 0, 10);
const std::string six_kept = lines('a', 0, 6) + lines('c', 6, 10);
const std::string four_kept = lines('a', 0, 4) + lines('c', 4, 10);
const std::string nine_kept = lines('a', 0, 9) + lines('c', 9, 10);
const std::string other = lines('z', 0, 10);

// Scores are shares of 60000. Four lines of ten give 24000, which misses the default of 30000 but
// meets a score of 24000 exactly, as the bound is inclusive. When one removal feeds two
// destinations, only its last use in queue order is 'R'; a source that still exists has no 'R' at
// all.
TEST(RenameDetection, Cases)
{
    struct {
        const char *what;
        std::vector<entry> entries;
        int rename_mode, rename_score;
        const char *expected;
    } cases[] = {
        {"an exact move", {{'D', "old", ten, ""}, {'A', "new", "", ten}}, 1, 0, "R100 old>new"},
        {"a move with six lines of ten kept",
         {{'D', "old", ten, ""}, {'A', "new", "", six_kept}}, 1, 0, "R060 old>new"},
        {"four of ten is below the default score",
         {{'D', "old", ten, ""}, {'A', "new", "", four_kept}}, 1, 0, "D old A new"},
        {"four of ten with a score of 40 %",
         {{'D', "old", ten, ""}, {'A', "new", "", four_kept}}, 1, 24000, "R040 old>new"},
        {"two copies of one removed file: the last is the rename",
         {{'D', "src", ten, ""}, {'A', "c1", "", ten}, {'A', "c2", "", six_kept}}, 1, 0,
         "C100 src>c1 R060 src>c2"},
        {"equal removals each feed one destination",
         {{'D', "s1", ten, ""}, {'D', "s2", ten, ""}, {'A', "d1", "", ten}, {'A', "d2", "", ten}},
         1, 0, "R100 s1>d1 R100 s2>d2"},
        {"the same base name wins among equal contents",
         {{'D', "x/a.txt", ten, ""}, {'D', "y/b.txt", ten, ""}, {'A', "z/b.txt", "", ten}}, 1, 0,
         "D x/a.txt R100 y/b.txt>z/b.txt"},
        {"the most similar source wins",
         {{'D', "a", six_kept, ""}, {'D', "b", nine_kept, ""}, {'A', "n", "", ten}}, 1, 0,
         "D a R090 b>n"},
        {"a modified file is a copy source only in copy mode",
         {{'M', "src", ten, nine_kept}, {'A', "dst", "", ten}}, 1, 0, "M src A dst"},
        {"a file that stays makes every use a copy",
         {{'M', "src", ten, nine_kept}, {'A', "dst", "", ten}, {'A', "dst2", "", six_kept}}, 2, 0,
         "M src C100 src>dst C060 src>dst2"},
        {"files do not pair with symbolic links",
         {{'D', "a", ten, "", 0120000}, {'A', "b", "", ten}}, 1, 0, "D a A b"},
        {"nothing shared",
         {{'D', "a", ten, ""}, {'A', "b", "", other}}, 2, 0, "D a A b"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(c.entries, c.rename_mode, c.rename_score), c.expected) << c.what;
}

TEST(RenameDetection, UnchangedCopySourcesLeaveTheQueue)
{
    queue_scope scope;
    diff_settings s;
    diff_settings_init(&s);
    s.rename_mode = 2;
    std::vector<entry> entries = {{'U', "kept", "", ""}};
    queue_entries(entries);
    // The addition is queued by hand because it needs an id, which an 'A' entry does not give. It
    // equals the id of the 'U' pair, so the match is exact and needs no content.
    diff_pair_make(&pending_diff_queue, diff_side_new("copy"), side_with_id("copy", 7));
    diff_queue_postprocess(&s);
    EXPECT_EQ(outcome(), "C100 kept>copy");
}

// Both additions equal the removed file, but only the followed one may look for a source. So n1
// stays an addition, and the single use of a is a rename.
TEST(RenameDetection, FollowingOnePathLooksForItsSourceAlone)
{
    EXPECT_EQ(run({{'D', "a", ten, ""}, {'A', "n1", "", ten}, {'A', "n2", "", ten}}, 2, 0, -1,
                  "n2"),
              "A n1 R100 a>n2");
}

// After the exact move, two removals and two additions are still without a match: 2 × 2 is more
// than 1 × 1, so they stay as they are. A limit of 3 allows 9 comparisons, and each then shares 90
// of the larger side's 100 bytes.
TEST(RenameDetection, TheLimitStopsOnlyTheInexactPass)
{
    std::vector<entry> entries = {
        {'D', "exact", other, ""}, {'A', "exact moved", "", other},
        {'D', "a", ten, ""},       {'D', "b", lines('b', 0, 10), ""},
        {'A', "a2", "", nine_kept}, {'A', "b2", "", lines('b', 0, 9)},
    };
    // The warning is given once a process, so the capture must surround the first run that exceeds
    // a limit.
    testing::internal::CaptureStderr();
    std::string limited = run(entries, 1, 0, -1, nullptr, 1);
    std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_EQ(limited, "R100 exact>exact moved D a D b A a2 A b2");
    EXPECT_NE(warning.find("rename limit of 1"), std::string::npos) << warning;
    EXPECT_EQ(run(entries, 1, 0, -1, nullptr, 3), "R100 exact>exact moved R090 a>a2 R090 b>b2");
}

TEST(RenameDetection, CommonChunksStillFindTheirSource)
{
    // Lines that many files share select no candidates; a file made of
    // them is still compared with every source (100 of 110 bytes shared).
    std::string common;
    for (int k = 0; k < 50; k++)
        common += "}\n";
    std::vector<entry> entries;
    std::vector<std::string> names;
    // All names are stored before any c_str is taken, since a growing vector moves its strings and
    // would leave the entries' paths dangling.
    for (int k = 0; k < 40; k++)
        names.push_back("s" + std::to_string(k));
    for (int k = 0; k < 40; k++)
        entries.push_back({'D', names[static_cast<size_t>(k)].c_str(),
                           common + lines('q', k, k + 1), ""});
    entries.push_back({'A', "braces", "", common + "{\n"});
    // Each source has 100 common bytes and one ten-byte line of its own, so 100 / 110 prints as
    // 090. All sources score the same and the first is taken; the other removals stay in the
    // result, so it is searched, not compared whole.
    std::string result = run(entries, 1);
    EXPECT_NE(result.find("R090 s0>braces"), std::string::npos) << result;
}

TEST(BreakDetection, Cases)
{
    const std::string half_gone = lines('a', 0, 5) + lines('c', 5, 10) ;
    // Eight lines of ten are gone, a dissimilarity of 48000. That lies below 54000, whether this
    // is given as the merge-back score or as the break score.
    const std::string mostly_gone = lines('a', 0, 2) + lines('c', 2, 10);
    struct {
        const char *what;
        std::vector<entry> entries;
        int rename_mode;
        // Holds two scores: the break score in the low 16 bits and the merge-back score above
        // them, so 54000 << 16 sets a merge-back score of 90 %.
        int break_score;
        const char *expected;
    } cases[] = {
        {"a complete rewrite keeps its dissimilarity", {{'M', "f", ten, other}}, 0, 0, "M100 f"},
        {"a small change is not broken", {{'M', "f", ten, nine_kept}}, 0, 0, "M f"},
        {"broken below the merge-back score joins as a plain change",
         {{'M', "f", ten, half_gone}}, 0, 0, "M f"},
        {"a merge-back score of 90 % keeps 80 % as a plain change",
         {{'M', "f", ten, mostly_gone}}, 0, 0 | (54000 << 16), "M f"},
        {"a break score above the change keeps the pair whole",
         {{'M', "f", ten, mostly_gone}}, 0, 54000, "M f"},
        {"an added file takes the old content: the rewrite stays, the move is a copy",
         {{'M', "f", ten, other}, {'A', "h", "", ten}}, 1, 0, "M100 f C100 f>h"},
        {"another file moved over a rewritten one",
         {{'M', "f", ten, other}, {'D', "g", other, ""}}, 1, 0, "D f R100 g>f"},
        {"the two halves of one pair never match each other",
         {{'M', "f", ten, six_kept}}, 1, 12000 | (54000 << 16), "M f"},
    };
    // Cases with renames use a rename score of 20 %. The halves of the last case share 60 % and
    // would qualify, so only the rule against matching them keeps the pair together.
    for (const auto &c : cases)
        EXPECT_EQ(run(c.entries, c.rename_mode, c.rename_mode ? 12000 : 0, c.break_score),
                  c.expected)
            << c.what;
}

// Only what the old side loses counts, as a share of its size: 40 of 100 bytes gone is 24000,
// while added lines cost nothing. An empty old side has no share to give and yields -1.
TEST(BreakDetection, Dissimilarity)
{
    struct {
        std::string old_text, new_text;
        int expected;
    } cases[] = {
        {ten, ten + other, 0},           // only added to
        {ten, six_kept, 24000},          // four lines of ten gone
        {ten, "", 60000},                // emptied
        {"", ten, -1},                   // nothing was there to lose
    };
    for (const auto &c : cases) {
        // A scope for each case empties the queue, so that items[0] is the pair just made.
        queue_scope scope;
        std::vector<entry> entries = {{'M', "f", c.old_text, c.new_text}};
        queue_entries(entries);
        EXPECT_EQ(diff_break_dissimilarity(pending_diff_queue.items[0]), c.expected)
            << c.old_text.size() << " to " << c.new_text.size();
    }
}

} // namespace
