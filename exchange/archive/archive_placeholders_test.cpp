/*
 * Checks that content fed in pieces expands to the same bytes as content expanded whole. The
 * fixture stores and loads one commit, then runs the same content through both forms. The first
 * test checks the whole form against written-out results and then uses its output as the reference
 * for the pieces. The second goes past the growth limit, where the warning must match as well as
 * the bytes.
 */
#include "exchange/archive/archive_placeholders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text/text_buf.h"
#include "objects/commit/commit.h"
#include "objects/records/object_table.h"
#include "refs/store/ref_test_support.h"

namespace {

struct placeholder_fixture {
    ref_test::scratch_repo repo;
    commit_rec *commit = nullptr;
    std::string id;

    // The blank line after the committer line ends the headers, so the message becomes the
    // commit's text, which %s and %b print.
    explicit placeholder_fixture(const std::string &message)
    {
        content_id stored = repo.store(
            "commit", "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n"
                      "author Odile Brackwater <odile@example.org> 1700000000 +0000\n"
                      "committer Odile Brackwater <odile@example.org> 1700000000 +0000\n\n" +
                          message);
        commit = commit_find_or_make(stored);
        EXPECT_EQ(commit_load(commit), 0);
        id = ref_test::hex(stored);
    }

    std::string whole(const std::string &content) const
    {
        text_buf out;
        tbuf_scope release(out);
        archive_expand_placeholders(commit, "f", content.data(), content.size(), &out);
        return std::string(out.data, out.length);
    }

    // The content fed in pieces that end at the cuts.
    std::string in_pieces(const std::string &content, const std::vector<size_t> &cuts) const
    {
        // One stream and one buffer serve all the pieces, so bytes held back from one piece come
        // out with a later one or at the end.
        archive_placeholder_stream stream;
        archive_placeholders_start(&stream, commit, "f");
        text_buf out;
        tbuf_scope release(out);
        size_t from = 0;
        // Cuts must ascend and stay within the content, or the unsigned cut - from wraps. Equal
        // cuts feed an empty piece.
        for (size_t cut : cuts) {
            // Each piece is a copy of its own, so that nothing reads past it.
            std::string piece = content.substr(from, cut - from);
            archive_placeholders_feed(&stream, piece.data(), piece.size(), &out);
            from = cut;
        }
        // With no cuts this is the whole content; with a cut at its end it is empty.
        std::string last = content.substr(from);
        archive_placeholders_feed(&stream, last.data(), last.size(), &out);
        archive_placeholders_end(&stream, &out);
        return std::string(out.data, out.length);
    }
};

// Replaces <H> by the full id and <h> by its first 7 digits.
std::string with_id(std::string text, const std::string &id)
{
    // The loop ends because a hex id holds no '<', so a replacement never makes a new match.
    for (size_t at; (at = text.find("<H>")) != std::string::npos;)
        text.replace(at, 3, id);
    for (size_t at; (at = text.find("<h>")) != std::string::npos;)
        text.replace(at, 3, id.substr(0, 7));
    return text;
}

TEST(ArchivePlaceholders, PiecesCutAnywhereGiveTheWholeFileExpansion)
{
    placeholder_fixture fixture("Ledger title\n\nbody\n");
    struct row {
        const char *name;
        std::string content;
        std::string expected; // <H>, <h>: the commit id, whole and abbreviated
    };
    // The NUL row gives its length, 18, because a plain literal would end at the NUL. The format
    // is read as a C string, so "junk" is dropped, yet the '$' after it still closes the
    // placeholder.
    const std::vector<row> rows = {
        {"one placeholder", "id $Format:%H$ end", "id <H> end"},
        {"back to back", "$Format:%h$$Format:%an$", "<h>Odile Brackwater"},
        {"a second opening text closes the first", "a $Format:x$Format:%h$ b",
         "a xFormat:%h$ b"},
        {"a lone dollar before and after", "$ $$Format:%s$$ $", "$ $Ledger title$ $"},
        {"never closed", "x $Format:%H and the rest", "x $Format:%H and the rest"},
        {"closed, then one never closed", "$Format:%h$ and $Format:%h", "<h> and $Format:%h"},
        {"an opening text cut short at the end", "tail $Forma", "tail $Forma"},
        {"almost an opening text", "$Formal $Format $Format:%h$", "$Formal $Format <h>"},
        {"an empty placeholder", "[$Format:$]", "[]"},
        {"only a dollar", "$", "$"},
        {"nothing", "", ""},
        {"a NUL ends the format", std::string("<$Format:%h\0junk$>", 18), "<<h>>"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string whole = fixture.whole(r.content);
        EXPECT_EQ(whole, with_id(r.expected, fixture.id));
        size_t n = r.content.size();
        // Every place for one cut and for two (empty pieces included).
        for (size_t i = 0; i <= n; i++)
            for (size_t j = i; j <= n; j++)
                ASSERT_EQ(fixture.in_pieces(r.content, {i, j}), whole) << "cut at " << i << ", " << j;
        // One byte at a time.
        std::vector<size_t> every;
        // Contents of length 0 or 1 give no cuts and go in as a single piece.
        for (size_t i = 1; i < n; i++)
            every.push_back(i);
        EXPECT_EQ(fixture.in_pieces(r.content, every), whole);
    }
}

TEST(ArchivePlaceholders, PiecesStopExpandingWhereTheWholeFileDoes)
{
    // Each placeholder adds about 64 KiB: past 16 MiB of growth the rest
    // stays as written, after a warning.
    placeholder_fixture fixture("title\n\n" + std::string(64 << 10, 'm') + "\n");
    // A placeholder takes 11 bytes and adds roughly 65,525, so 256 of them stay just under
    // 16,777,216 and the 257th, in row 256, crosses it. The remaining 43 rows keep theirs as
    // written.
    std::string content;
    for (int i = 0; i < 300; i++)
        content += "row " + std::to_string(i) + " $Format:%b$\n";
    testing::internal::CaptureStderr();
    std::string whole = fixture.whole(content);
    std::string warned = testing::internal::GetCapturedStderr();
    EXPECT_NE(warned.find("'f': placeholders past the first 16 MiB"), std::string::npos) << warned;
    // These two checks show that the run both expanded placeholders and stopped before the last;
    // otherwise the comparisons below would not reach the limit.
    ASSERT_NE(whole.find("$Format:%b$"), std::string::npos);
    ASSERT_GT(whole.size(), size_t(16 << 20));
    // The content is 5,890 bytes. Pieces of 1 and 7 are shorter than the 8-byte opening text, so
    // each one spans pieces. With 4,099 and 1,963 the limit falls inside a piece, whose remainder
    // must pass unexpanded.
    for (size_t piece : {size_t(1), size_t(7), size_t(4099), content.size() / 3}) {
        SCOPED_TRACE(piece);
        std::vector<size_t> cuts;
        for (size_t at = piece; at < content.size(); at += piece)
            cuts.push_back(at);
        testing::internal::CaptureStderr();
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of over 16 MiB.
        EXPECT_TRUE(fixture.in_pieces(content, cuts) == whole);
        // Equality with the whole run's text also shows that the warning comes once, not again for
        // later pieces.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), warned);
    }
}

} // namespace
