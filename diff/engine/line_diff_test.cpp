/*
 * Tests the line-diff engine along two paths. One cuts both texts into lines, computes a script
 * and walks it step by step, checking the order of the changes and the equality of the kept lines;
 * the random, small-edit, timing and patience tests use it. The other runs the engine through to
 * hunk text, gathered in a string by a callback and compared with the exact output expected. Line
 * equality under the white-space flags is also tested directly. Random input comes from seeded
 * generators, so a failing case can be run again.
 */
#include "diff/engine/line_diff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "diff/engine/line_emit.h"

namespace {

// Frees the line array at the end of the scope. A line is a pointer and a length, so the string
// passed in must outlive the object. Do not copy it: both copies would free the same array.
struct split_text {
    ldiff_lines lines;
    explicit split_text(const std::string &text)
    {
        mem_file file{text.data(), text.size()};
        ldiff_lines_split(&file, &lines);
    }
    ~split_text() { ldiff_lines_free(&lines); }
};

// Rebuilds the new text from the old one and the script, checking that
// every line the script keeps is equal on both sides.
std::string apply_script(const std::string &old_text, const std::string &new_text,
                         unsigned flags, long *changed_lines = nullptr)
{
    split_text a(old_text), b(new_text);
    ldiff_params params{flags};
    ldiff_change *script = ldiff_compute(&a.lines, &b.lines, &params);
    std::string out;
    // i is the next old line and j the next new line; the lines before them are already accounted
    // for.
    long i = 0, j = 0, changed = 0;
    // Walks unchanged lines, moving both texts in step up to old line old_end.
    auto keep_until = [&](long old_end) {
        for (; i < old_end; i++, j++) {
            EXPECT_LT(j, b.lines.count);
            // The expectation above records a failure but does not stop, so this return keeps a
            // wrong script from reading past the new lines.
            if (j >= b.lines.count)
                return;
            EXPECT_TRUE(ldiff_lines_equal(a.lines.lines[i], b.lines.lines[j], flags));
            // Kept lines are copied from the new text, since under a white-space flag the old line
            // may have other bytes. The equality check above is what ties them to the old text.
            out.append(b.lines.lines[j].start, b.lines.lines[j].length);
        }
    };
    long previous_end = -1;
    for (ldiff_change *c = script; c; c = c->next) {
        EXPECT_GT(c->old_start, previous_end) << "changes out of order or touching";
        previous_end = c->old_start + c->old_count;
        EXPECT_TRUE(c->old_count || c->new_count);
        keep_until(c->old_start);
        // The kept lines must bring j exactly to the change. Inserting x before c in a, b, c gives
        // old_start 2 and new_start 2: two lines are kept, x moves j to 3, and the last keep_until
        // takes c.
        EXPECT_EQ(j, c->new_start);
        i += c->old_count;
        for (long t = 0; t < c->new_count; t++, j++)
            out.append(b.lines.lines[j].start, b.lines.lines[j].length);
        changed += c->old_count + c->new_count;
    }
    // Compares the tail after the last change, or the whole of both texts when the script is null.
    // New lines that the script left out show up as a wrong j below.
    keep_until(a.lines.count);
    EXPECT_EQ(j, b.lines.count);
    ldiff_free_script(script);
    if (changed_lines)
        *changed_lines = changed;
    return out;
}

int collect(void *data, const ldiff_chunk *chunks, int count)
{
    std::string *out = static_cast<std::string *>(data);
    for (int k = 0; k < count; k++)
        out->append(chunks[k].data, chunks[k].size);
    // Ends the output with a newline when the chunks did not, so that the next call starts on a
    // new line.
    if (out->back() != '\n')
        out->push_back('\n');
    return 0;
}

std::string unified(const std::string &a, const std::string &b, unsigned flags = 0,
                    long context = 3, long inter_hunk = 0)
{
    mem_file old_text{a.data(), a.size()}, new_text{b.data(), b.size()};
    ldiff_params params{flags};
    ldiff_emit_config config;
    config.context = context;
    config.inter_hunk = inter_hunk;
    std::string out;
    ldiff_emit_callback callback{&out, collect};
    EXPECT_EQ(ldiff_engine_run(&old_text, &new_text, &params, &config, &callback), 0);
    return out;
}

TEST(LineDiff, UnifiedTextOfSmallPairs)
{
    struct {
        const char *name, *old_text, *new_text;
        long context;
        const char *expected;
    } cases[] = {
        {"equal texts", "a\nb\n", "a\nb\n", 3, ""},
        {"insertion in the middle", "a\nb\nc\n", "a\nb\nx\nc\n", 3,
         "@@ -1,3 +1,4 @@\n a\n b\n+x\n c\n"},
        {"insertion without context", "a\nb\nc\n", "a\nb\nx\nc\n", 0, "@@ -2,0 +3 @@\n+x\n"},
        {"deletion of the first line", "a\nb\n", "b\n", 0, "@@ -1 +0,0 @@\n-a\n"},
        {"into an empty text", "", "a\nb\n", 3, "@@ -0,0 +1,2 @@\n+a\n+b\n"},
        {"to an empty text", "a\n", "", 3, "@@ -1 +0,0 @@\n-a\n"},
        {"replacement", "a\nb\nc\n", "a\nB\nc\n", 1, "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n"},
        {"last line loses its newline", "a\nb\n", "a\nb", 3,
         "@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ No newline at end of file\n"},
        {"context line without newline", "a\nz", "b\nz", 3,
         "@@ -1,2 +1,2 @@\n-a\n+b\n z\n\\ No newline at end of file\n"},
        // A change in a run of equal lines is shown at the end of the run.
        {"line added to a run", "a\nx\nx\nb\n", "a\nx\nx\nx\nb\n", 0, "@@ -3,0 +4 @@\n+x\n"},
        {"line removed from a run", "x\nx\nx\nb\n", "x\nx\nb\n", 0, "@@ -3 +2,0 @@\n-x\n"},
        // Blank lines stay outside the added block when it can move.
        {"block after a blank line", "}\n\nend\n", "}\n\nf\n}\n\nend\n", 0,
         "@@ -1,0 +2,3 @@\n+\n+f\n+}\n"},
        {"block in a run with blank lines", "s\nx\ny\n\ne\n", "s\nx\ny\n\nx\ny\n\ne\n", 0,
         "@@ -3,0 +4,3 @@\n+\n+x\n+y\n"},
        // Separate hunks, and joined ones when the gap is at most twice the
        // context.
        {"two hunks", "1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\nX\n3\n4\n5\n6\n7\nY\n9\n", 1,
         "@@ -1,3 +1,3 @@\n 1\n-2\n+X\n 3\n@@ -7,3 +7,3 @@\n 7\n-8\n+Y\n 9\n"},
        {"joined hunks", "1\n2\n3\n4\n5\n", "X\n2\n3\nY\n5\n", 1,
         "@@ -1,5 +1,5 @@\n-1\n+X\n 2\n 3\n-4\n+Y\n 5\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(unified(c.old_text, c.new_text, 0, c.context), c.expected) << c.name;
}

TEST(LineDiff, InterHunkDistanceJoinsHunks)
{
    std::string a = "1\n2\n3\n4\n5\n6\n7\n8\n9\n", b = "1\nX\n3\n4\n5\n6\n7\nY\n9\n";
    // Five unchanged lines lie between the changes. Twice the context of 1 covers two of them and
    // the inter-hunk distance of 3 the rest, so the pair that gives two hunks in the table above
    // gives one here.
    EXPECT_EQ(unified(a, b, 0, 1, 3),
              "@@ -1,9 +1,9 @@\n 1\n-2\n+X\n 3\n 4\n 5\n 6\n 7\n-8\n+Y\n 9\n");
}

TEST(LineDiff, WhiteSpaceVariants)
{
    struct {
        const char *old_line, *new_line;
        // Expected results for ignore_ws, ignore_ws_change and ignore_ws_at_eol, in that order. A
        // run at the start still counts as one blank for ignore_ws_change, so a tab before a is a
        // difference there, while a carriage return before the newline is ignored by all three.
        bool equal_all, equal_change, equal_eol;
    } cases[] = {
        {"a b\n", "a  b\n", true, true, false},
        {"a b\n", "ab\n", true, false, false},
        {"a b\n", "a b \n", true, true, true},
        {"a b\n", "a b\r\n", true, true, true},
        {"\ta\n", "a\n", true, false, false},
        {"a\tb\n", "a b\n", true, true, false},
        {"a b\n", "a c\n", false, false, false},
        // A missing newline is a difference in every variant.
        {"a\n", "a", false, false, false},
    };
    for (const auto &c : cases) {
        ldiff_line a{c.old_line, strlen(c.old_line)}, b{c.new_line, strlen(c.new_line)};
        // Without flags, lines may compare equal only when their bytes are the same.
        EXPECT_FALSE(ldiff_lines_equal(a, b, 0) && strcmp(c.old_line, c.new_line));
        EXPECT_EQ(ldiff_lines_equal(a, b, ldiff_ignore_ws), c.equal_all) << c.new_line;
        EXPECT_EQ(ldiff_lines_equal(a, b, ldiff_ignore_ws_change), c.equal_change) << c.new_line;
        EXPECT_EQ(ldiff_lines_equal(a, b, ldiff_ignore_ws_at_eol), c.equal_eol) << c.new_line;
    }
    // Equal under the variant means no hunk at all.
    EXPECT_EQ(unified("int a;\n  x = 1;\n", "int a;\n\tx  =  1;  \n", ldiff_ignore_ws_change),
              "");
    EXPECT_NE(unified("int a;\n  x = 1;\n", "int a;\n\tx  =  1;  \n", ldiff_ignore_ws_at_eol),
              "");
}

TEST(LineDiff, FunctionNamesInHunkHeaders)
{
    std::string a = "int f()\n{\n  1\n  2\n  3\n  4\n  5\n}\nint g()\n{\n  1\n  2\n  3\n}\n";
    std::string b = "int f()\n{\n  1\n  2\n  3\n  4\n  X\n}\nint g()\n{\n  1\n  2\n  Y\n}\n";
    mem_file old_text{a.data(), a.size()}, new_text{b.data(), b.size()};
    ldiff_params params{0};
    ldiff_emit_config config;
    config.context = 1;
    config.emit_flags = ldiff_emit_function_names;
    int calls = 0;
    config.find_function_data = &calls;
    // Returns the length of the name copied to out, or -1 when the line is not a function line.
    // The data pointer carries the call counter.
    config.find_function = [](const char *line, size_t length, char *out, size_t capacity,
                              void *data) -> long {
        ++*static_cast<int *>(data);
        if (!length || line[0] != 'i')
            return -1;
        // The newline is left out of the name. Length is not zero here, so the subtraction cannot
        // wrap.
        size_t n = std::min(length - 1, capacity);
        memcpy(out, line, n);
        return static_cast<long>(n);
    };
    std::string out;
    ldiff_emit_callback callback{&out, collect};
    ldiff_engine_run(&old_text, &new_text, &params, &config, &callback);
    EXPECT_EQ(out, "@@ -6,3 +6,3 @@ int f()\n   4\n-  5\n+  X\n }\n"
                   "@@ -12,3 +12,3 @@ int g()\n   2\n-  3\n+  Y\n }\n");
    // Each line is looked at once, however many hunks search back.
    EXPECT_LE(calls, 12);
}

// Random texts over a small alphabet of lines, so that many lines repeat.
std::string random_text(std::mt19937 &random, int lines, int alphabet)
{
    std::string text;
    std::uniform_int_distribution<int> pick(0, alphabet - 1);
    for (int i = 0; i < lines; i++) {
        int k = pick(random);
        text += k == 0 ? std::string() : std::string(1, static_cast<char>('a' + k % 26));
        if (k % 5 == 1)
            text += "  ";
        text += '\n';
    }
    // One non-empty text in four loses its last newline; if its last line was blank, that line
    // disappears.
    if (!text.empty() && random() % 4 == 0)
        text.pop_back();
    return text;
}

// Applies up to five random edits to the lines of a text. No edits at all is possible, which gives
// a pair of equal texts.
std::string mutate(std::mt19937 &random, const std::string &text, int alphabet)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    int edits = static_cast<int>(random() % 6);
    for (int e = 0; e < edits; e++) {
        // The position may be one past the last line, which suits an insertion; a removal or
        // replacement there does nothing.
        size_t where = lines.empty() ? 0 : random() % (lines.size() + 1);
        switch (random() % 3) {
        case 0:
            // The block of one to three lines goes in as a single element, so a later edit removes
            // or replaces it whole.
            lines.insert(lines.begin() + where, random_text(random, 1 + random() % 3, alphabet));
            break;
        case 1:
            if (where < lines.size())
                lines.erase(lines.begin() + where);
            break;
        default:
            if (where < lines.size())
                lines[where] = random_text(random, 1, alphabet);
        }
    }
    std::string out;
    for (size_t k = 0; k < lines.size(); k++) {
        out += lines[k];
        // An element without a newline may now stand before others, and would run into the next
        // line unless one is added. The last element is left as it is, so the text can still end
        // without a newline.
        if (k + 1 < lines.size() && (out.empty() || out.back() != '\n'))
            out += '\n';
    }
    return out;
}

TEST(LineDiff, RandomPairsGiveScriptsThatRebuildTheNewText)
{
    const unsigned variants[] = {0, ldiff_ignore_ws, ldiff_ignore_ws_change,
                                 ldiff_ignore_ws_at_eol, ldiff_patience};
    for (unsigned seed = 1; seed <= 400; seed++) {
        std::mt19937 random(seed);
        // From 2 to 13 different lines: few give many repeats, more give more distinct lines.
        int alphabet = 2 + seed % 12;
        std::string a = random_text(random, static_cast<int>(random() % 40), alphabet);
        // Two seeds in three compare a text with an edited copy; every third compares two
        // unrelated texts.
        std::string b = seed % 3 ? mutate(random, a, alphabet)
                                 : random_text(random, static_cast<int>(random() % 40), alphabet);
        for (unsigned flags : variants) {
            std::string rebuilt = apply_script(a, b, flags);
            if (!(flags & ldiff_ws_flags)) {
                // Stops at the first failure and names the seed and flags needed to repeat it.
                ASSERT_EQ(rebuilt, b) << "seed " << seed << " flags " << flags;
            }
        }
    }
}

TEST(LineDiff, ScriptsAreShortOnSmallEdits)
{
    // One line changed in a text of distinct lines: one removal, one
    // addition, whatever the variant.
    std::string a, b;
    for (int i = 0; i < 200; i++) {
        a += "line " + std::to_string(i) + "\n";
        b += i == 120 ? std::string("changed\n") : "line " + std::to_string(i) + "\n";
    }
    for (unsigned flags : {0u, static_cast<unsigned>(ldiff_patience)}) {
        long changed = 0;
        EXPECT_EQ(apply_script(a, b, flags, &changed), b);
        EXPECT_EQ(changed, 2);
    }
}

TEST(LineDiff, PathologicalPairsStayCorrectAndFast)
{
    // Lines drawn from a tiny alphabet in two unrelated orders: every line
    // occurs on both sides, so nothing is set aside, and an optimal script
    // is costly; the cost limit keeps the time bounded.
    std::mt19937 random(7);
    std::string a = random_text(random, 60000, 3), b = random_text(random, 60000, 3);
    auto started = std::chrono::steady_clock::now();
    long changed = 0;
    EXPECT_EQ(apply_script(a, b, 0, &changed), b);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 20.0);
    // Removing and adding everything would cost up to 120000 lines, so the script must keep some
    // lines in spite of the cost limit.
    EXPECT_LT(changed, 120000);
    EXPECT_GT(ldiff_cost_limit(60000, 60000), 256);
}

TEST(LineDiff, PatienceAnchorsOnUniqueLines)
{
    // Moving a function below another: the unique lines keep the moved
    // block whole instead of matching its braces.
    std::string a = "f\n{\nx\n}\ng\n{\ny\n}\n";
    std::string b = "g\n{\ny\n}\nf\n{\nx\n}\n";
    long changed = 0;
    EXPECT_EQ(apply_script(a, b, ldiff_patience, &changed), b);
    // The moved block is four lines, removed in one place and added in another; the other four
    // lines are kept.
    EXPECT_EQ(changed, 8);
}

} // namespace
