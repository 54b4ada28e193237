/*
 * Builds one merged text from two descendants of an ancestor by walking their two lists of line
 * changes side by side. Each side is first compared with the ancestor, and the walk relies on the
 * changes coming in ancestor order. The main loop joins changes that overlap or touch into a
 * region, copies the untouched lines before it, then writes the region from one side, from both,
 * or between markers. Each side keeps a cursor and an offset that turn ancestor line numbers into
 * its own, and both must be brought forward after every region. The text grows in one string and
 * is copied out at the end.
 */
#include "diff/merge/text_merge.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/report/memory.h"

namespace {

// One change of one side against the ancestor: ancestor lines
// [base_start, base_end) became the side's lines [side_start, side_end).
struct side_change {
    long base_start;
    long base_end;
    long side_start;
    long side_end;
};

struct side_state {
    const ldiff_lines *lines;
    std::vector<side_change> changes;
    // Index of the first change not yet taken into a region; it only moves forward.
    size_t next = 0;
    // side line = ancestor line + offset, outside the changes taken so far.
    long offset = 0;
};

void collect_changes(const ldiff_lines *base, side_state *side, const tmerge_params *params)
{
    // The same flags go to same_lines later, so the diff and the comparison of the two sides agree
    // on which lines are equal.
    ldiff_params diff_params{params->flags};
    ldiff_change *script = ldiff_compute(base, side->lines, &diff_params);
    for (ldiff_change *change = script; change; change = change->next)
        side->changes.push_back({change->old_start, change->old_start + change->old_count,
                                 change->new_start, change->new_start + change->new_count});
    ldiff_free_script(script);
}

// Collects the merged text; a line that lacks its newline gets one as soon
// as anything follows it, so that every marker line starts a line.
struct merge_output {
    std::string text;

    void end_open_line()
    {
        if (!text.empty() && text.back() != '\n')
            text.push_back('\n');
    }
    void add_lines(const ldiff_lines *lines, long start, long end)
    {
        for (long at = start; at < end; at++) {
            // Checked before each line and not after, so the last line of the result keeps its
            // missing newline: "six" followed by "seven" gives "six\nseven".
            end_open_line();
            text.append(lines->lines[at].start, lines->lines[at].length);
        }
    }
    void add_marker(char mark, int size, const char *label)
    {
        end_open_line();
        text.append(static_cast<size_t>(size), mark);
        // The space belongs to the label, so a null label leaves a bare marker with nothing after
        // it.
        if (label) {
            text.push_back(' ');
            text.append(label);
        }
        text.push_back('\n');
    }
};

bool same_lines(const ldiff_lines *a, long a_start, long a_end, const ldiff_lines *b,
                long b_start, long b_end, unsigned flags)
{
    // Equal counts let one index walk both ranges. Two empty ranges are equal, so the same removal
    // on both sides is no conflict.
    if (a_end - a_start != b_end - b_start)
        return false;
    for (long i = 0; i < a_end - a_start; i++)
        if (!ldiff_lines_equal(a->lines[a_start + i], b->lines[b_start + i], flags))
            return false;
    return true;
}

// The side's lines for the ancestor range [start, end) of a region, taking
// the side's changes of the region (first .. last, or none) into account.
void side_range(const side_state *side, size_t first, size_t last_plus_one, long start,
                long end, long *side_start, long *side_end)
{
    // With no change in the region, the side still has the ancestor's lines, only moved by the
    // offset.
    if (first == last_plus_one) {
        *side_start = start + side->offset;
        *side_end = end + side->offset;
        return;
    }
    const side_change &head = side->changes[first];
    const side_change &tail = side->changes[last_plus_one - 1];
    *side_start = head.side_start - (head.base_start - start);
    *side_end = tail.side_end + (end - tail.base_end);
}

} // namespace

int tmerge_texts(const mem_file *ancestor, const mem_file *ours, const mem_file *theirs,
                 const tmerge_params *params, mem_file *result)
{
    // Cleared before the parameters are checked, so a refused call still leaves a result that
    // tmerge_free_result can take.
    result->data = nullptr;
    result->size = 0;
    if (params->favour < tmerge_favour_none || params->favour > tmerge_favour_union ||
        params->style < tmerge_style_two_sides || params->style > tmerge_style_with_base ||
        params->marker_size < 0)
        return -1;
    int marker = params->marker_size ? params->marker_size : tmerge_default_marker_size;

    ldiff_lines base_lines, our_lines, their_lines;
    ldiff_lines_split(ancestor, &base_lines);
    ldiff_lines_split(ours, &our_lines);
    ldiff_lines_split(theirs, &their_lines);
    side_state mine, yours;
    mine.lines = &our_lines;
    yours.lines = &their_lines;
    collect_changes(&base_lines, &mine, params);
    collect_changes(&base_lines, &yours, params);

    merge_output out;
    int conflicts = 0;
    long done = 0; // ancestor lines before this are written
    while (mine.next < mine.changes.size() || yours.next < yours.changes.size()) {
        // A region starts at the first change of either side and takes in
        // every change of either side that overlaps or touches it.
        bool mine_first = yours.next == yours.changes.size() ||
                          (mine.next < mine.changes.size() &&
                           mine.changes[mine.next].base_start <=
                               yours.changes[yours.next].base_start);
        // The lead only gives the first bounds. Its cursor stays put, and the loop below takes
        // this change in like the others, so each pass uses up at least one change.
        side_state *lead = mine_first ? &mine : &yours;
        long start = lead->changes[lead->next].base_start;
        long end = lead->changes[lead->next].base_end;
        size_t mine_first_change = mine.next, yours_first_change = yours.next;
        // Repeated until neither side adds a change, because one side's change can reach a later
        // one of the other. Ours [0, 1) and [3, 4) with theirs [1, 3): the first pass moves end
        // from 1 to 3, the second takes [3, 4), and the region is [0, 4).
        for (bool grew = true; grew;) {
            grew = false;
            for (side_state *side : {&mine, &yours})
                while (side->next < side->changes.size() &&
                       side->changes[side->next].base_start <= end) {
                    end = std::max(end, side->changes[side->next].base_end);
                    side->next++;
                    grew = true;
                }
        }

        // Unchanged lines up to the region, as ours has them.
        out.add_lines(&our_lines, done + mine.offset, start + mine.offset);
        long our_start, our_end, their_start, their_end;
        side_range(&mine, mine_first_change, mine.next, start, end, &our_start, &our_end);
        side_range(&yours, yours_first_change, yours.next, start, end, &their_start, &their_end);

        bool mine_changed = mine.next != mine_first_change;
        bool yours_changed = yours.next != yours_first_change;
        if (!yours_changed ||
            same_lines(&our_lines, our_start, our_end, &their_lines, their_start, their_end,
                       params->flags)) {
            out.add_lines(&our_lines, our_start, our_end);
        } else if (!mine_changed) {
            // Favour is looked at only after this, so an edit made by one side alone is kept
            // whatever the favour.
            out.add_lines(&their_lines, their_start, their_end);
        } else if (params->favour == tmerge_favour_ours) {
            out.add_lines(&our_lines, our_start, our_end);
        } else if (params->favour == tmerge_favour_theirs) {
            out.add_lines(&their_lines, their_start, their_end);
        } else if (params->favour == tmerge_favour_union) {
            out.add_lines(&our_lines, our_start, our_end);
            out.add_lines(&their_lines, their_start, their_end);
        } else {
            conflicts++;
            out.add_marker('<', marker, params->our_label);
            out.add_lines(&our_lines, our_start, our_end);
            if (params->style == tmerge_style_with_base) {
                out.add_marker('|', marker, params->ancestor_label);
                out.add_lines(&base_lines, start, end);
            }
            out.add_marker('=', marker, nullptr);
            out.add_lines(&their_lines, their_start, their_end);
            out.add_marker('>', marker, params->their_label);
        }
        mine.offset = our_end - end;
        yours.offset = their_end - end;
        done = end;
    }
    // With no changes at all, this copies the whole of ours.
    out.add_lines(&our_lines, done + mine.offset, our_lines.count);

    ldiff_lines_free(&base_lines);
    ldiff_lines_free(&our_lines);
    ldiff_lines_free(&their_lines);
    result->data = mem_dup_bytes(out.text.data(), out.text.size());
    result->size = out.text.size();
    return conflicts;
}

void tmerge_free_result(mem_file *result)
{
    // The cast drops the const of the field. The pointer is then cleared, so a second call frees
    // nothing.
    free(const_cast<char *>(result->data));
    result->data = nullptr;
    result->size = 0;
}
