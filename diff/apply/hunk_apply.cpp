// Text hunks against a gap-buffered table of lines.
#include "diff/apply/hunk_apply.h"

#include <cstring>
#include <deque>
#include <vector>

#include "base/config/ws_rules.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "diff/whitespace/ws_check.h"

namespace {

// Set on lines that stand in both images of a hunk; the flags lie above the 24 hash bits.
constexpr uint32_t line_common = 1u << 24;
constexpr uint32_t line_hashed = 1u << 25; // the hash bits are known

// The text is not owned: it points into the old content, the patch text or the applier's arena,
// and all of them must outlive the table. Lines are moved with memmove and memcpy, so this must
// stay a plain type.
struct img_line {
    const char *text;
    uint32_t length;
    uint32_t word; // low 24 bits: hash; bit 24: a common line
};

// Lines [0, gap_start) and [gap_end, size) in order.
struct line_table {
    // The vector's size includes the gap. With 10 slots and the gap at [4, 7) there are 7 lines,
    // and at(4) reads slot 7. References from at() do not survive move_gap or replace.
    std::vector<img_line> lines;
    size_t gap_start = 0, gap_end = 0;

    size_t count() const { return lines.size() - (gap_end - gap_start); }
    const img_line &at(size_t i) const { return i < gap_start ? lines[i] : lines[i + gap_end - gap_start]; }
    img_line &at(size_t i) { return i < gap_start ? lines[i] : lines[i + gap_end - gap_start]; }

    // Slides the lines between the old and the new position across the gap, so the cost is their
    // number and not the size of the table. position may be at most count(). The ranges overlap
    // when more lines move than the gap is wide, hence memmove.
    void move_gap(size_t position)
    {
        if (position < gap_start) {
            size_t n = gap_start - position;
            memmove(&lines[gap_end - n], &lines[position], n * sizeof(img_line));
            gap_start -= n;
            gap_end -= n;
        } else if (position > gap_start) {
            size_t n = position - gap_start;
            memmove(&lines[gap_start], &lines[gap_end], n * sizeof(img_line));
            gap_start += n;
            gap_end += n;
        }
    }

    // Removed lines are simply swallowed by the gap and the new ones written at its start.
    // position + remove must not exceed count(); apply_hunk caps the number for that reason.
    void replace(size_t position, size_t remove, const std::vector<img_line> &insert)
    {
        move_gap(position);
        gap_end += remove;
        size_t gap = gap_end - gap_start;
        if (gap < insert.size()) {
            // Grows by half the table on top of the need, so that repeated insertions do not each
            // copy the tail. With 100 slots, a gap of 1 and 3 new lines it adds 2 + 50 + 16 = 68.
            size_t grow = insert.size() - gap + lines.size() / 2 + 16;
            size_t tail = lines.size() - gap_end;
            lines.resize(lines.size() + grow);
            // The tail goes to the end of the enlarged vector, which leaves all the new room in
            // the gap.
            memmove(&lines[gap_end + grow], &lines[gap_end], tail * sizeof(img_line));
            gap_end += grow;
        }
        if (!insert.empty())
            memcpy(&lines[gap_start], insert.data(), insert.size() * sizeof(img_line));
        gap_start += insert.size();
    }
};

bool is_ws(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Lines of a hunk get their hash at once, since try_at compares them again and again; lines of the
// file wait for hash_of.
img_line make_line(const char *text, size_t length, bool common)
{
    return img_line{text, static_cast<uint32_t>(length),
                    hunk_line_hash(text, length) | line_hashed | (common ? line_common : 0)};
}

// The hash bits of a line of the file, computed on first use: most lines
// of a large file are never compared.
uint32_t hash_of(img_line &line)
{
    // The hash is OR-ed in, so its bits must be zero until line_hashed is set. hunks_apply starts
    // each line of the file with word 0.
    if (!(line.word & line_hashed))
        line.word |= hunk_line_hash(line.text, line.length) | line_hashed;
    return line.word & 0xffffff;
}

// True for an empty text as well.
bool all_blank(const char *text, size_t length)
{
    for (size_t i = 0; i < length; i++)
        if (!is_ws(text[i]))
            return false;
    return true;
}

// Equal when white space is ignored in the way of the ignore option.
bool fuzzy_equal(const img_line &a, const img_line &b)
{
    // Line ends and leading white space are dropped, and inside the line any run of white space
    // equals any other: "a  b" matches "a\tb". White space against none does not match, so "a b"
    // differs from "ab", and "a " from "a".
    const char *p = a.text, *pe = a.text + a.length;
    const char *q = b.text, *qe = b.text + b.length;
    while (pe > p && (pe[-1] == '\n' || pe[-1] == '\r'))
        pe--;
    while (qe > q && (qe[-1] == '\n' || qe[-1] == '\r'))
        qe--;
    while (p < pe && is_ws(*p))
        p++;
    while (q < qe && is_ws(*q))
        q++;
    while (p < pe && q < qe) {
        if (is_ws(*p) && is_ws(*q)) {
            while (p < pe && is_ws(*p))
                p++;
            while (q < qe && is_ws(*q))
                q++;
            continue;
        }
        if (*p++ != *q++)
            return false;
    }
    return p == pe && q == qe;
}

// pre holds context and removed lines, post context and added lines. Context is pushed to both in
// the same order, which adopt_image_lines relies on.
struct hunk_images {
    std::vector<img_line> pre, post;
};

// Lives for one file patch. The image carries the result of each hunk on to the next, so hunks
// must be applied in order.
struct applier {
    apply_run *run;
    file_patch *patch;
    line_table image;
    // A deque, because push_back leaves its existing elements in place. In a vector, growth would
    // move short strings together with their characters and leave img_line::text dangling.
    std::deque<std::string> arena; // texts made here: fixed lines
    // Blank lines added at the end of the current hunk; counted by build, used by apply_hunk.
    int added_blanks = 0;

    // The pointer stays good as long as the applier. Callers take the length from arena.back()
    // before anything else is kept.
    const char *keep(std::string text)
    {
        arena.push_back(std::move(text));
        return arena.back().data();
    }

    // Returns the line as ws_fix leaves it. count is null where the fixed form serves for
    // comparing, so those calls do not add to ws_fixed.
    std::string fixed(const img_line &line, int *count)
    {
        text_buf out;
        ws_fix(&out, line.text, line.length, patch->ws_rules, count);
        std::string text(out.data, out.length);
        tbuf_free_data(&out);
        return text;
    }

    // Turns the hunk's text into the two images, with the roles of '+' and '-' swapped for a
    // reverse run. Returns -1 for a line that starts with anything unexpected.
    int build(const patch_hunk &hunk, hunk_images *img)
    {
        const char *p = hunk.text;
        const char *end = hunk.text + hunk.size;
        // The first line of the text is the hunk's own header and belongs to neither image.
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        p = nl ? nl + 1 : end;
        char add = run->reverse ? '-' : '+';
        char remove = run->reverse ? '+' : '-';
        // Added lines are rewritten only if white space errors have already been counted in this
        // run.
        bool fix = run->ws_action == ws_act_fix && run->ws_errors;
        added_blanks = 0;
        while (p < end) {
            const char *e = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
            size_t n = e ? static_cast<size_t>(e - p) + 1 : static_cast<size_t>(end - p);
            const char *payload = p + 1;
            size_t plen = n - 1;
            const char *next = p + n;
            // A following line that starts with a backslash says the text has no final newline.
            // The newline seen here then belongs to the patch alone: "-a" before such a line gives
            // the one byte "a".
            if (next < end && *next == '\\' && plen && payload[plen - 1] == '\n')
                plen--;
            char c = *p;
            // A line with nothing on it, not even the leading blank, stands for an empty context
            // line.
            if (c == '\n') {
                img->pre.push_back(make_line(p, 1, true));
                img->post.push_back(make_line(p, 1, true));
            } else if (c == ' ') {
                img->pre.push_back(make_line(payload, plen, true));
                img->post.push_back(make_line(payload, plen, true));
                // Blank context after added blank lines keeps the count, as these would still end
                // the file; anything visible resets it.
                if (!((patch->ws_rules & ws_blank_at_eof) && all_blank(payload, plen)))
                    added_blanks = 0;
            } else if (c == remove) {
                img->pre.push_back(make_line(payload, plen, false));
                added_blanks = 0;
            } else if (c == add) {
                if (run->skip_additions) {
                    added_blanks = 0;
                } else {
                    if (fix) {
                        img_line raw{payload, static_cast<uint32_t>(plen), 0};
                        std::string text = fixed(raw, &run->ws_fixed);
                        const char *kept = keep(std::move(text));
                        img->post.push_back(make_line(kept, arena.back().size(), false));
                    } else {
                        img->post.push_back(make_line(payload, plen, false));
                    }
                    // The line as the patch has it is tested, not its fixed form.
                    if ((patch->ws_rules & ws_blank_at_eof) && all_blank(payload, plen))
                        added_blanks++;
                    else
                        added_blanks = 0;
                }
            } else if (c == '@' || c == '\\') {
                added_blanks = 0;
            } else {
                if (run->verbose)
                    report_error("invalid start of line: '%c'", c);
                return -1;
            }
            p = next;
        }
        // Drops the final newline from both images, and only when both have one. The hashes stay
        // right because they skip white space.
        if ((patch->flags & fpatch_inaccurate_eof) && !img->pre.empty() && !img->post.empty()) {
            img_line &a = img->pre.back(), &b = img->post.back();
            if (a.length && a.text[a.length - 1] == '\n' && b.length && b.text[b.length - 1] == '\n') {
                a.length--;
                b.length--;
            }
        }
        return 0;
    }

    // After exact the postimage can be used as built; fuzzy and fixed_ws mean that the file's
    // context differs in white space and has to be adopted first.
    enum match_kind { no_match, exact, fuzzy, fixed_ws };

    // Tests the preimage at line t, which must not exceed count(). limit is the number of preimage
    // lines that have an image line beside them.
    match_kind try_at(size_t t, const hunk_images &img, bool anchor_top, bool anchor_bottom)
    {
        size_t count = image.count();
        size_t pre = img.pre.size();
        size_t limit;
        if (t + pre <= count) {
            limit = pre;
            if (anchor_bottom && t + pre != count)
                return no_match;
        } else if (run->ws_action == ws_act_fix && (patch->ws_rules & ws_blank_at_eof)) {
            limit = count - t;
        } else {
            return no_match;
        }
        if (anchor_top && t)
            return no_match;
        // The hash is only a filter. It skips white space, so equal hashes still need the byte
        // comparison, and a difference rules out just the exact match; the looser comparisons
        // below still run.
        bool hashes_equal = true;
        for (size_t i = 0; i < limit; i++)
            if (hash_of(image.at(t + i)) != (img.pre[i].word & 0xffffff)) {
                hashes_equal = false;
                break;
            }
        if (hashes_equal && limit == pre) {
            bool same = true;
            for (size_t i = 0; i < limit && same; i++) {
                const img_line &a = image.at(t + i), &b = img.pre[i];
                same = a.length == b.length && !memcmp(a.text, b.text, a.length);
            }
            if (same)
                return exact;
        }
        // At least one compared line must be visible. Otherwise a preimage that begins with blank
        // lines would fit at the end of nearly any file.
        if (limit < pre) {
            bool visible = false;
            for (size_t i = 0; i < limit && !visible; i++)
                visible = !all_blank(img.pre[i].text, img.pre[i].length);
            if (!visible)
                return no_match;
        }
        if (run->ignore_ws) {
            for (size_t i = 0; i < limit; i++)
                if (!fuzzy_equal(img.pre[i], image.at(t + i)))
                    return no_match;
            for (size_t i = limit; i < pre; i++)
                if (!all_blank(img.pre[i].text, img.pre[i].length))
                    return no_match;
            return fuzzy;
        }
        if (run->ws_action == ws_act_fix) {
            for (size_t i = 0; i < limit; i++)
                if (fixed(img.pre[i], nullptr) != fixed(image.at(t + i), nullptr))
                    return no_match;
            for (size_t i = limit; i < pre; i++)
                if (!all_blank(img.pre[i].text, img.pre[i].length))
                    return no_match;
            return fixed_ws;
        }
        return no_match;
    }

    // The place where the preimage fits, or -1.
    long search(const hunk_images &img, size_t pos, bool anchor_top, bool anchor_bottom,
                match_kind *kind)
    {
        // Tries the starting line, then one step forward and one back in turn: from 4 it goes 5,
        // 3, 6, 2. Both directions run until they hit an end, so a hunk without anchors is tried
        // at each line from 0 to count.
        size_t count = image.count();
        size_t pre = img.pre.size();
        long start;
        if (anchor_top)
            start = 0;
        else if (anchor_bottom)
            start = static_cast<long>(count) - static_cast<long>(pre);
        else
            start = static_cast<long>(pos);
        // A preimage longer than the file makes the bottom start negative, and a hunk may name a
        // line beyond the end. Both begin at the end and walk back.
        if (start < 0 || static_cast<size_t>(start) > count)
            start = static_cast<long>(count);
        long forward = start, backward = start;
        bool first = true;
        for (;;) {
            if (first) {
                *kind = try_at(static_cast<size_t>(start), img, anchor_top, anchor_bottom);
                if (*kind != no_match)
                    return start;
                first = false;
                if (anchor_top)
                    return -1;
            }
            bool more = false;
            if (static_cast<size_t>(forward) < count) {
                more = true;
                forward++;
                *kind = try_at(static_cast<size_t>(forward), img, anchor_top, anchor_bottom);
                if (*kind != no_match)
                    return forward;
            }
            if (backward > 0) {
                more = true;
                backward--;
                *kind = try_at(static_cast<size_t>(backward), img, anchor_top, anchor_bottom);
                if (*kind != no_match)
                    return backward;
            }
            if (!more)
                return -1;
        }
    }

    // Common lines of the postimage take the image's version of the lines
    // the preimage matched.
    void adopt_image_lines(hunk_images *img, size_t t, bool fix)
    {
        // Pairs the nth common line of the postimage with the nth of the preimage, whose offset
        // from t gives the line in the file. Thus the file keeps its own spacing in context, or
        // its fixed form. The image must still hold the matched lines, so this has to run before
        // replace.
        std::vector<size_t> common;
        for (size_t i = 0; i < img->pre.size(); i++)
            if (img->pre[i].word & line_common)
                common.push_back(i);
        size_t next = 0;
        size_t count = image.count();
        for (img_line &line : img->post) {
            if (!(line.word & line_common))
                continue;
            if (next >= common.size())
                fatal_exit("internal error: the postimage has more common lines than the preimage");
            size_t at = t + common[next++];
            if (at >= count)
                continue; // a blank line past the end of the file
            const img_line &from = image.at(at);
            if (fix) {
                std::string text = fixed(from, nullptr);
                const char *kept = keep(std::move(text));
                line = make_line(kept, arena.back().size(), true);
            } else {
                line = from;
                // from may not have been hashed yet; the hash is computed on the copy.
                hash_of(line);
                line.word |= line_common;
            }
        }
    }

    // Builds the images, finds their place while loosening anchors and context, and replaces the
    // matched lines. Returns 0 for a rejected hunk too, so that the hunks after it still get their
    // turn; the image is then unchanged.
    int apply_hunk(patch_hunk *hunk)
    {
        hunk_images img;
        if (build(*hunk, &img) < 0)
            return -1;
        unsigned long old_pos = run->reverse ? hunk->new_pos : hunk->old_pos;
        unsigned long new_pos = run->reverse ? hunk->old_pos : hunk->new_pos;
        bool anchor_top = old_pos == 0 || (old_pos == 1 && !run->zero_context);
        // No trailing context means that the hunk reached the end of its file, so it must do so
        // here.
        bool anchor_bottom = !run->zero_context && !hunk->trailing;
        // The new position is used because earlier hunks have already changed the image. Lines
        // count from 1, the table from 0: position 5 starts at index 4.
        size_t pos = new_pos ? new_pos - 1 : 0;
        unsigned long leading = hunk->leading, trailing = hunk->trailing;
        match_kind kind = no_match;
        long at;
        for (;;) {
            at = search(img, pos, anchor_top, anchor_bottom, &kind);
            if (at >= 0)
                break;
            if ((leading <= run->min_context && trailing <= run->min_context) ||
                (!leading && !trailing))
                break;
            // The anchors go first, and the full context is searched for again before any of it is
            // cut.
            if (anchor_top || anchor_bottom) {
                anchor_top = anchor_bottom = false;
                continue;
            }
            // Cuts the longer side. Equal sides are both cut in one pass, because the second test
            // sees the lowered leading: 3/3 becomes 2/2, while 3/1 becomes 2/1 and 1/3 becomes
            // 1/2. The outermost lines are context, so they leave both images together.
            if (leading >= trailing && leading) {
                img.pre.erase(img.pre.begin());
                img.post.erase(img.post.begin());
                if (pos)
                    pos--;
                leading--;
            }
            if (trailing > leading && trailing) {
                img.pre.pop_back();
                img.post.pop_back();
                trailing--;
            }
        }
        if (at < 0) {
            const char *name = patch->old_name.empty() ? patch->new_name.c_str() : patch->old_name.c_str();
            if (run->verbose) {
                std::string text;
                for (const img_line &l : img.pre)
                    text.append(l.text, l.length);
                report_error("while searching for:\n%.*s", static_cast<int>(text.size()), text.data());
            }
            report_error("patch failed: %s:%lu", name, old_pos);
            if (!run->keep_rejects)
                return -1;
            hunk->rejected = 1;
            return 0;
        }
        size_t t = static_cast<size_t>(at);
        size_t count = image.count();
        // Added blank lines matter only if nothing of the file follows the hunk. The error counts
        // once per hunk, however many lines there are.
        if (added_blanks && t + img.pre.size() >= count && (patch->ws_rules & ws_blank_at_eof) &&
            run->ws_action != ws_act_nowarn) {
            run->ws_errors++;
            if (!run->ws_report_limit || run->ws_errors <= run->ws_report_limit)
                report_warning("%s:%d: new blank line at EOF.", run->display_name.c_str(),
                               hunk->line_no);
            if (run->ws_action == ws_act_fix) {
                // Takes the lines off the end of the postimage before it goes into the image.
                for (int i = 0; i < added_blanks && !img.post.empty(); i++)
                    img.post.pop_back();
            } else if (run->ws_action == ws_act_error) {
                // The hunk is still applied to the image; only run->apply is cleared.
                run->apply = false;
            }
        }
        if (kind == fuzzy || kind == fixed_ws)
            adopt_image_lines(&img, t, kind == fixed_ws);
        if (leading != hunk->leading || trailing != hunk->trailing)
            report_warning("context reduced to (%lu/%lu) to apply fragment at %zu", leading, trailing,
                           t + 1);
        size_t replaced = img.pre.size() < count - t ? img.pre.size() : count - t;
        image.replace(t, replaced, img.post);
        return 0;
    }
};

} // namespace

// "a b" and "ab" both give 97 * 3 + 98 = 389. Overflow wraps at 32 bits and does not disturb the
// low 24 that are kept.
uint32_t hunk_line_hash(const char *line, size_t length)
{
    uint32_t hash = 0;
    for (size_t i = 0; i < length; i++) {
        char c = line[i];
        if (!is_ws(c))
            hash = hash * 3 + static_cast<unsigned char>(c);
    }
    return hash & 0xffffff;
}

// Splits the old content into lines that point into it, runs the hunks in order and joins what the
// table then holds. The first hunk to fail ends the work with patch->result untouched.
int hunks_apply(apply_run *run, file_patch *patch, const char *old, size_t size)
{
    applier work{run, patch, {}, {}, 0};
    {
        size_t lines = 0;
        for (const char *p = old, *end = old + size;
             (p = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)))); p++)
            lines++;
        // One more than the newlines, for a last line without one.
        work.image.lines.reserve(lines + 1);
        size_t start = 0;
        while (start < size) {
            const char *nl = static_cast<const char *>(memchr(old + start, '\n', size - start));
            size_t end = nl ? static_cast<size_t>(nl - old) + 1 : size;
            work.image.lines.push_back(img_line{old + start, static_cast<uint32_t>(end - start), 0});
            start = end;
        }
        // The gap starts empty at the end; the first hunk moves it to where it applies.
        work.image.gap_start = work.image.gap_end = work.image.lines.size();
    }
    for (patch_hunk &hunk : patch->hunks)
        if (work.apply_hunk(&hunk) < 0)
            return -1;
    size_t total = 0, count = work.image.count();
    for (size_t i = 0; i < count; i++)
        total += work.image.at(i).length;
    std::string result;
    result.reserve(total);
    for (size_t i = 0; i < count; i++) {
        const img_line &line = work.image.at(i);
        result.append(line.text, line.length);
    }
    // The old content may be an earlier patch's result: replaced only now.
    patch->result = std::move(result);
    patch->has_result = true;
    // Checked after the result is stored, so on this failure the patch does hold one.
    if (patch->deletes_file == 1 && !patch->result.empty())
        return report_error("removal patch leaves file contents");
    return 0;
}
