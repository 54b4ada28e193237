// Files and hunks of a comparison, their pieces, edited hunks and the patch
// text of the chosen parts.
#include "diff/interactive/hunk_model.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "diff/apply/patch_parse.h"

namespace {

const char diff_line_start[] = "diff ";
const char index_line_start[] = "index ";
const char old_mode_start[] = "old mode ";
const char new_mode_start[] = "new mode ";
const char hunk_header_start[] = "@@ ";
const char no_newline_start[] = "\\ ";
// The shortest marker line the patch reader takes ("\ No newline ...").
constexpr size_t no_newline_min_length = 12;
// Room the patch reader may read past the end of its buffer.
constexpr size_t parse_padding = 16;

// A text shorter than start compares unequal, so short lines need no check of their own.
bool starts_with(const std::string &text, const char *start)
{
    return !text.compare(0, strlen(start), start);
}

// The lines of [from, to), each with its newline (a last line without one
// gets one when add_newline).
std::vector<std::string> split_lines(const char *from, const char *to, bool add_newline)
{
    // An empty range gives no lines; "a\nb" gives "a\n" and, with add_newline, "b\n". Lines from
    // here are not empty, so callers may look at line[0].
    std::vector<std::string> lines;
    while (from < to) {
        const char *end = static_cast<const char *>(memchr(from, '\n', static_cast<size_t>(to - from)));
        const char *next = end ? end + 1 : to;
        lines.emplace_back(from, next);
        if (!end && add_newline)
            lines.back().push_back('\n');
        from = next;
    }
    return lines;
}

// A bare newline counts as an unchanged empty line whose leading blank is gone.
bool is_context(const std::string &line)
{
    return line[0] == ' ' || line[0] == '\n';
}

void count_line(const std::string &line, change_hunk *hunk)
{
    if (is_context(line)) {
        hunk->old_count++;
        hunk->new_count++;
    } else if (line[0] == '-') {
        hunk->old_count++;
    } else if (line[0] == '+') {
        hunk->new_count++;
    }
}

// A count of 1 is left out, as the patch format allows: 5 and 1 give "5", 1 and 10 give "1,10", 5
// and 0 give "5,0".
void append_range(std::string *text, unsigned long start, unsigned long count)
{
    char number[48];
    if (count == 1)
        snprintf(number, sizeof number, "%lu", start);
    else
        snprintf(number, sizeof number, "%lu,%lu", start, count);
    *text += number;
}

// Whether next starts inside previous, the lines they share being the same
// unchanged lines at previous's end and next's start: they join then.
size_t shared_lines(const change_hunk &previous, const change_hunk &next)
{
    // The end is the first old line after the hunk. A piece at 1 with 4 old lines ends at 5; if
    // the next starts at 3, they share 5 - 3 = 2 lines.
    unsigned long previous_end = previous.old_start + previous.old_count;
    if (!previous.old_count || !next.old_count || next.old_start >= previous_end ||
        next.old_start < previous.old_start)
        return 0;
    size_t shared = previous_end - next.old_start;
    // Counts and stored lines are separate fields, so the overlap is checked against both;
    // otherwise the subtraction below could wrap and the loop run past the lines.
    if (shared > previous.lines.size() || shared > next.lines.size())
        return 0;
    size_t from = previous.lines.size() - shared;
    for (size_t i = 0; i < shared; i++)
        if (!is_context(next.lines[i]) || previous.lines[from + i] != next.lines[i])
            return 0;
    return shared;
}

std::string compose(const change_file &file, const std::vector<const change_hunk *> &hunks,
                    bool with_mode)
{
    std::string text;
    for (const std::string &line : file.header) {
        // The ids of the index line are those of the whole change.
        if (starts_with(line, index_line_start))
            continue;
        if (!with_mode && (starts_with(line, old_mode_start) || starts_with(line, new_mode_start)))
            continue;
        text += line;
    }
    // The hunks are copied because joining changes their lines and counts, while the caller's file
    // must stay as it is.
    std::vector<change_hunk> joined;
    for (const change_hunk *hunk : hunks) {
        size_t shared = joined.empty() ? 0 : shared_lines(joined.back(), *hunk);
        if (!shared) {
            joined.push_back(*hunk);
            continue;
        }
        change_hunk &previous = joined.back();
        // The shared lines are already at previous's end, so only the rest is added. They are
        // unchanged lines and were counted on both sides of both pieces, hence one subtraction per
        // side: old counts 4 and 5 with 2 shared give 7, new counts 5 and 5 give 8.
        previous.lines.insert(previous.lines.end(), hunk->lines.begin() + static_cast<long>(shared),
                              hunk->lines.end());
        previous.old_count += hunk->old_count - shared;
        previous.new_count += hunk->new_count - shared;
    }
    // The new side's numbers follow from the old side's and the hunks
    // applied before; a range of no lines is numbered by the line before it.
    long shift = 0;
    for (const change_hunk &hunk : joined) {
        // An example with two hunks: "-1,0" adding 2 lines has first = 2, so "+2,2", and shift
        // becomes 2. Then "-5" removing its line has first = 5 + 2 = 7 and no new lines, so it is
        // numbered 6: "+6,0".
        long first = static_cast<long>(hunk.old_count ? hunk.old_start : hunk.old_start + 1) + shift;
        long new_start = hunk.new_count ? first : first - 1;
        text += "@@ -";
        append_range(&text, hunk.old_start, hunk.old_count);
        text += " +";
        // A negative start would wrap to a huge number in the unsigned range, so it is written as
        // 0.
        append_range(&text, static_cast<unsigned long>(new_start < 0 ? 0 : new_start), hunk.new_count);
        text += " @@";
        text += hunk.tail;
        text += "\n";
        for (const std::string &line : hunk.lines)
            text += line;
        shift += static_cast<long>(hunk.new_count) - static_cast<long>(hunk.old_count);
    }
    return text;
}

} // namespace

// A mode of 0 on either side means no mode change is reported.
bool change_has_mode_change(const change_file &file)
{
    return !file.creation && !file.deletion && file.old_mode && file.new_mode &&
           file.old_mode != file.new_mode;
}

// A created or deleted file with hunks has no item of its own, since choosing its hunks carries
// the header along; without hunks the head is all there is to choose. A binary file has none, even
// when its mode changes.
bool change_has_head_item(const change_file &file)
{
    return !file.binary &&
           (change_has_mode_change(file) || ((file.creation || file.deletion) && file.hunks.empty()));
}

std::vector<change_file> changes_read(const std::string &patch_text)
{
    std::vector<change_file> files;
    // The parsed hunks point into this buffer, which ends with the call, so what the result keeps
    // is copied into strings.
    std::string buffer = patch_text;
    size_t length = buffer.size();
    buffer.append(parse_padding, '\0');
    apply_run run;
    run.apply = false;
    run.ws_action = ws_act_nowarn;
    size_t offset = 0;
    while (offset < length) {
        auto patch = std::make_unique<file_patch>();
        long used = patch_parse_next(&run, buffer.data() + offset, length - offset, patch.get());
        // A negative result ends the reading; the files read until then are returned.
        if (used < 0)
            break;
        const char *start = buffer.data() + offset;
        const char *end = start + used;
        // The header runs up to the first hunk's "@@" line, or over all the text used when the
        // file has no hunks.
        const char *header_end = patch->hunks.empty() ? end : patch->hunks.front().text;
        change_file file;
        std::vector<std::string> header = split_lines(start, header_end, true);
        // What came before the file's own first line is not part of it.
        size_t first = 0;
        // The last "diff " line wins, which drops anything before it. Without such a line first
        // stays 0 and the whole header is kept, as for a patch that starts at "---".
        for (size_t i = 0; i < header.size(); i++)
            if (starts_with(header[i], diff_line_start))
                first = i;
        file.header.assign(header.begin() + static_cast<long>(first), header.end());
        file.path = patch->new_name.empty() ? patch->old_name : patch->new_name;
        file.binary = patch->flags & fpatch_binary;
        file.creation = patch->creates_file > 0;
        file.deletion = patch->deletes_file > 0;
        file.old_mode = patch->old_mode;
        file.new_mode = patch->new_mode;
        file.added = patch->added_lines;
        file.removed = patch->removed_lines;
        for (const patch_hunk &parsed : patch->hunks) {
            change_hunk hunk;
            hunk.old_start = parsed.old_pos;
            hunk.old_count = parsed.old_lines;
            hunk.new_start = parsed.new_pos;
            hunk.new_count = parsed.new_lines;
            // The hunk's text begins with its own "@@" line, so lines[0] is the header and the
            // rest are the body.
            std::vector<std::string> lines = split_lines(parsed.text, parsed.text + parsed.size, true);
            patch_hunk range;
            // The header is parsed once more only to learn where its ranges end: "@@ -1,10 +1,11
            // @@ head" leaves " head" as the tail. The numbers in range are not used.
            long after = patch_parse_hunk_header(lines[0].c_str(), lines[0].size(), &range);
            hunk.tail = lines[0].substr(static_cast<size_t>(after));
            if (!hunk.tail.empty() && hunk.tail.back() == '\n')
                hunk.tail.pop_back();
            hunk.lines.assign(lines.begin() + 1, lines.end());
            file.hunks.push_back(std::move(hunk));
        }
        files.push_back(std::move(file));
        offset += static_cast<size_t>(used);
    }
    return files;
}

// The stored numbers are written as they are; only compose counts the new side afresh.
std::string hunk_header_line(const change_hunk &hunk)
{
    std::string text = "@@ -";
    append_range(&text, hunk.old_start, hunk.old_count);
    text += " +";
    append_range(&text, hunk.new_start, hunk.new_count);
    text += " @@" + hunk.tail + "\n";
    return text;
}

bool hunk_has_changes(const change_hunk &hunk)
{
    for (const std::string &line : hunk.lines)
        if (line[0] == '+' || line[0] == '-')
            return true;
    return false;
}

// Walks the lines with the old and new line numbers at hand and starts a new piece at the first
// change after a run of unchanged lines that itself follows a change. Leading and trailing
// unchanged lines therefore cut nothing. Joining the pieces in compose undoes the split.
std::vector<change_hunk> hunk_split(const change_hunk &hunk)
{
    std::vector<change_hunk> pieces;
    change_hunk piece;
    piece.old_start = hunk.old_start;
    piece.new_start = hunk.new_start;
    piece.tail = hunk.tail;
    piece.choice = hunk.choice;
    unsigned long old_at = hunk.old_start, new_at = hunk.new_start;
    bool changed = false;
    size_t context_after = 0; // unchanged lines since the piece's last change
    for (const std::string &line : hunk.lines) {
        bool change = line[0] == '+' || line[0] == '-';
        if (change && changed && context_after) {
            change_hunk next;
            next.lines.assign(piece.lines.end() - static_cast<long>(context_after), piece.lines.end());
            next.old_start = old_at - context_after;
            next.new_start = new_at - context_after;
            next.old_count = next.new_count = context_after;
            next.choice = hunk.choice;
            pieces.push_back(std::move(piece));
            piece = std::move(next);
            // context_after still holds the old run here; the line in hand is a change and sets it
            // to 0 further down.
            changed = false;
        }
        piece.lines.push_back(line);
        count_line(line, &piece);
        if (is_context(line)) {
            old_at++;
            new_at++;
            if (changed)
                context_after++;
        } else if (change) {
            if (line[0] == '-')
                old_at++;
            else
                new_at++;
            changed = true;
            context_after = 0;
        }
    }
    pieces.push_back(std::move(piece));
    return pieces;
}

// On a problem edited holds the lines read before it, so it is of use only when the result is "".
std::string hunk_read_edited(const std::string &text, const change_hunk &original,
                             change_hunk *edited)
{
    *edited = change_hunk();
    edited->old_start = original.old_start;
    edited->new_start = original.new_start;
    edited->tail = original.tail;
    bool first = true;
    int number = 0;
    for (std::string &line : split_lines(text.data(), text.data() + text.size(), true)) {
        // Dropped lines are counted too, so the number in a message is that of the line in the
        // text as given.
        number++;
        if (line[0] == '#')
            continue;
        // Only the first line that is not a comment may be a header; a later "@@" line ends in the
        // error below.
        if (first && starts_with(line, hunk_header_start)) {
            first = false;
            continue;
        }
        first = false;
        switch (line[0]) {
        case '\n':
            // The mark is put back so that the stored line has the same form as other unchanged
            // lines and can match them when pieces are joined.
            line.insert(line.begin(), ' ');
            break;
        case ' ':
        case '+':
        case '-':
            break;
        case '\\':
            // The marker speaks of the line before it, so it is refused when no line has been kept
            // yet, and also when it is too short for the patch reader.
            if (line.size() >= no_newline_min_length && starts_with(line, no_newline_start) &&
                !edited->lines.empty())
                break;
            [[fallthrough]];
        default: {
            // split_lines has given each line a newline, so dropping the last character removes
            // just that.
            std::string shown = line.substr(0, line.size() - 1);
            return "line " + std::to_string(number) + " starts with neither ' ', '+' nor '-': " +
                   shown;
        }
        }
        count_line(line, edited);
        edited->lines.push_back(std::move(line));
    }
    return "";
}

std::string changes_chosen_patch(const change_file &file)
{
    // Hunks still open are left out just like those refused. The pointers refer to file's own
    // hunks, which compose copies.
    std::vector<const change_hunk *> chosen;
    for (const change_hunk &hunk : file.hunks)
        if (hunk.choice == hunk_choice::yes)
            chosen.push_back(&hunk);
    bool with_mode = change_has_mode_change(file) && file.head_choice == hunk_choice::yes;
    bool whole = (file.creation || file.deletion) && file.hunks.empty() &&
                 file.head_choice == hunk_choice::yes;
    // A chosen mode change, or the chosen creation or deletion of a file without lines, needs no
    // hunk: the patch is then the header alone.
    if (chosen.empty() && !with_mode && !whole)
        return "";
    return compose(file, chosen, with_mode);
}

// The hunk's choice is not looked at, and it need not be one of file's hunks, so an edited copy
// can be passed.
std::string changes_single_hunk_patch(const change_file &file, const change_hunk &hunk)
{
    return compose(file, {&hunk}, false);
}
