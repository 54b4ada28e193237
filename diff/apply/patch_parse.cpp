// The patch reader: headers, names and hunks.
#include "diff/apply/patch_parse.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/report/report.h"
#include "base/text/quote.h"
#include "base/text/text_buf.h"
#include "diff/apply/binary_hunk.h"
#include "diff/apply/ws_report.h"
#include "diff/output/patch_words.h"
#include "diff/whitespace/ws_check.h"

namespace {

// The trailing blank is part of the prefix: parse_extended skips exactly this many bytes to reach
// the first name on the line.
const char ext_prefix[] = "diff --vok ";
const char null_device[] = "/dev/null";
// Just the backslash and the blank are compared, so the wording after them may vary; parse_hunks
// checks the length separately.
const char no_newline_marker[] = "\\ ";

bool starts(const char *text, size_t length, const char *word)
{
    size_t n = strlen(word);
    return length >= n && !memcmp(text, word, n);
}

// Length of the line at text (through its newline, or to the end).
size_t line_length(const char *text, size_t size)
{
    // With size 0 the result is 0, which callers test with !n. A last line without a newline
    // counts up to the end of the data, so whoever needs a complete line must look at its last
    // byte.
    const char *nl = static_cast<const char *>(memchr(text, '\n', size));
    return nl ? static_cast<size_t>(nl - text) + 1 : size;
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string squeeze_slashes(std::string name)
{
    // A slash is dropped only when the last byte kept is also one, so "a//b" becomes "a/b" and a
    // single leading slash stays.
    std::string out;
    out.reserve(name.size());
    for (char c : name)
        if (c != '/' || out.empty() || out.back() != '/')
            out.push_back(c);
    return out;
}

std::string with_root(const apply_run *run, const std::string &name)
{
    // Squeezing happens after joining, so a doubled slash at the seam between root and name
    // disappears too. Names compared with each other must both have come through here, or the same
    // path could look different.
    return squeeze_slashes(run->root + name);
}

// The text after strip components of a plain name, or null.
const char *skip_components(const char *start, const char *end, int strip)
{
    const char *p = start;
    // Each round moves past one slash, so "a/b/c" with strip 2 gives "c". With too few slashes the
    // result is null, but a name that ends in its last stripped slash gives a pointer equal to
    // end, which callers test separately. A strip of 0 returns start.
    for (int i = 0; i < strip; i++) {
        const char *slash = static_cast<const char *>(memchr(p, '/', static_cast<size_t>(end - p)));
        if (!slash)
            return nullptr;
        p = slash + 1;
    }
    return p;
}

// A quoted name at line: the unquoted text in *out; 0, or -1 when it is not
// a well-formed quoted name with strip components.
int take_quoted(const char *line, int strip, std::string *out, const char **end)
{
    text_buf buffer;
    // On success *end tells the caller where reading stopped; header_line_name goes on from there
    // to the second name. The text is copied to *out before the buffer is released, and each
    // return path releases it.
    if (quote_c_parse(&buffer, line, end)) {
        tbuf_free_data(&buffer);
        return -1;
    }
    const char *p = skip_components(buffer.data, buffer.data + buffer.length, strip);
    // A name with nothing left after stripping is refused just like one with too few components,
    // so *out is never empty on success.
    if (!p || p == buffer.data + buffer.length) {
        tbuf_free_data(&buffer);
        return -1;
    }
    out->assign(p, static_cast<size_t>(buffer.data + buffer.length - p));
    tbuf_free_data(&buffer);
    return 0;
}

// The end of a plain name on a line that carries a date after it, or null.
const char *end_before_date(const char *line, const char *eol)
{
    // The stamp is matched backwards from the end of the line, because the name itself may hold
    // blanks, tabs or digits. From "my file 2024-01-02 03:04:05 +0000" it peels off the zone, the
    // time and the date, and returns the end of "my file". Null means that no full stamp was
    // found, and take_dated_name then cuts at a tab instead.
    const char *end = eol;
    if (end <= line || !isdigit(static_cast<unsigned char>(end[-1])))
        return nullptr;
    // zone " +hhmm"
    if (end - line < 6 + 9 + 8 + 1)
        return nullptr;
    const char *z = end - 6;
    if (z[0] != ' ' || (z[1] != '+' && z[1] != '-'))
        return nullptr;
    for (int i = 2; i < 6; i++)
        if (!isdigit(static_cast<unsigned char>(z[i])))
            return nullptr;
    // optional fraction before the zone
    const char *t = z;
    // The digits before the zone are a fraction only if a dot precedes them. In ":05.123 +0000"
    // the scan stops after the dot and t moves back to it; in ":05 +0000" it stops at the colon
    // and t stays at the zone.
    const char *q = t;
    while (q > line && isdigit(static_cast<unsigned char>(q[-1])))
        q--;
    if (q > line && q[-1] == '.' && q < t)
        t = q - 1;
    // time " hh:mm:ss"
    if (t - line < 9)
        return nullptr;
    const char *h = t - 9;
    if (h[0] != ' ' || !isdigit((unsigned char)h[1]) || !isdigit((unsigned char)h[2]) || h[3] != ':' ||
        !isdigit((unsigned char)h[4]) || !isdigit((unsigned char)h[5]) || h[6] != ':' ||
        !isdigit((unsigned char)h[7]) || !isdigit((unsigned char)h[8]))
        return nullptr;
    // date "yy-mm-dd", or "yyyy-mm-dd"
    if (h - line < 9)
        return nullptr;
    const char *d = h - 8;
    if (!isdigit((unsigned char)d[0]) || !isdigit((unsigned char)d[1]) || d[2] != '-' ||
        !isdigit((unsigned char)d[3]) || !isdigit((unsigned char)d[4]) || d[5] != '-' ||
        !isdigit((unsigned char)d[6]) || !isdigit((unsigned char)d[7]))
        return nullptr;
    // The short date form was matched first, so two more digits in front extend it to a four-digit
    // year. The distance of 3 leaves at least one byte before the year for the separator.
    if (d - line >= 3 && isdigit((unsigned char)d[-1]) && isdigit((unsigned char)d[-2]))
        d -= 2;
    if (d <= line)
        return nullptr;
    if (d[-1] == '\t')
        return d - 1;
    // A run of blanks may pad the name from the date, and all of it is cut. After a tab only that
    // one tab goes, so blanks before it remain part of the name.
    if (d[-1] == ' ') {
        const char *e = d - 1;
        while (e > line && e[-1] == ' ')
            e--;
        return e;
    }
    return nullptr;
}

std::string take_name_to(const apply_run *run, const char *line, const char *end,
                         const std::string &fallback, int strip, int terminator)
{
    // A quoted name takes precedence over end, terminator and fallback. If the quoting is
    // malformed or too few components remain, the line is read again as a plain name, with the
    // quote as an ordinary character.
    if (*line == '"') {
        std::string name;
        const char *qend;
        if (!take_quoted(line, strip, &name, &qend))
            return with_root(run, name);
    }
    // A given end is final and terminator is then ignored. Otherwise bit 1 of terminator lets a
    // blank end the name and bit 2 lets a tab do so; newline, carriage return, vertical tab and
    // form feed end it in any case.
    const char *stop = end;
    if (!stop) {
        stop = line;
        while (*stop) {
            char c = *stop;
            if (c == '\n' || (is_space(c) && c != ' ' && c != '\t') || (c == ' ' && (terminator & 1)) ||
                (c == '\t' && (terminator & 2)))
                break;
            stop++;
        }
    }
    const char *start = strip ? skip_components(line, stop, strip) : line;
    if (!start || start >= stop)
        return fallback;
    std::string name(start, static_cast<size_t>(stop - start));
    if (!fallback.empty()) {
        // The fallback already carries the root prefix.
        std::string rooted = with_root(run, name);
        // When the new name merely extends the fallback, the shorter one wins: fallback "a.c"
        // against "a.c.orig" gives "a.c". The root has to be added before comparing, because the
        // fallback has it already.
        if (fallback.size() < rooted.size() && !rooted.compare(0, fallback.size(), fallback))
            return fallback;
        return rooted;
    }
    return with_root(run, name);
}

// The name on a traditional name line (after its 4-character prefix).
std::string take_dated_name(const apply_run *run, const char *line, const std::string &fallback,
                            int strip)
{
    const char *eol = strchr(line, '\n');
    if (!eol)
        eol = line + strlen(line);
    const char *end = end_before_date(line, eol);
    // With a recognised date the name ends right before it, even if it contains tabs. Without one,
    // terminator 2 cuts at the first tab and keeps blanks in the name.
    if (end)
        return take_name_to(run, line, end, fallback, strip, 0);
    return take_name_to(run, line, nullptr, fallback, strip, 2);
}

bool side_absent_by_date(const char *line)
{
    const char *eol = strchr(line, '\n');
    if (!eol)
        eol = line + strlen(line);
    // The last tab is the one that counts, since the name may contain tabs itself. Without a tab
    // there is no date to judge and the side is taken to exist.
    const char *tab = nullptr;
    for (const char *p = line; p < eol; p++)
        if (*p == '\t')
            tab = p;
    if (!tab)
        return false;
    return patch_time_is_zero(tab + 1, static_cast<size_t>(eol - tab - 1)) == 1;
}

// Guesses how many leading components to drop by finding the run's prefix in the name; -1 means
// that this line gives no answer. With prefix "src/lib/", the name "src/lib/a.c" gives 2 and
// "a/src/lib/a.c" gives 3, one more for the extra first component.
int guess_strip(const apply_run *run, const char *line)
{
    if (patch_is_null_device(line))
        return -1;
    // A blank run has an empty root, so the name is compared as written in the patch and not with
    // the root in front.
    apply_run plain = {};
    std::string name = take_dated_name(&plain, line, std::string(), 0);
    if (name.empty())
        return -1;
    size_t slash = name.find('/');
    if (slash == std::string::npos)
        return 0;
    if (run->prefix.empty())
        return -1;
    int slashes = 0;
    for (char c : run->prefix)
        slashes += c == '/';
    if (!name.compare(0, run->prefix.size(), run->prefix))
        return slashes;
    if (!name.compare(slash + 1, run->prefix.size(), run->prefix))
        return slashes + 1;
    return -1;
}

// The traditional header: line one is the old-side line, line two the new.
void parse_traditional(apply_run *run, const char *first, const char *second, file_patch *patch)
{
    first += 4;
    second += 4;
    // The guess is made until one succeeds and is then kept in run, so later patches of the same
    // run use the same strip. It must come before any name is taken below.
    if (!run->strip_known) {
        int a = guess_strip(run, first), b = guess_strip(run, second);
        int use = -1;
        // The new side may decide alone, which covers a null device on the old side. An answer
        // from the old side counts only if the new side gives the same one; otherwise strip stays
        // as it was.
        if (a < 0 && b >= 0)
            use = b;
        else if (a >= 0 && a == b)
            use = a;
        if (use >= 0) {
            run->strip = use;
            run->strip_known = true;
        }
    }
    std::string name;
    // The null device decides before the dates do. Only the side that exists gets a name here; the
    // other name stays empty as patch_parse_next left it.
    if (patch_is_null_device(first)) {
        patch->creates_file = 1;
        patch->deletes_file = 0;
        name = take_dated_name(run, second, std::string(), run->strip);
        patch->new_name = name;
    } else if (patch_is_null_device(second)) {
        patch->creates_file = 0;
        patch->deletes_file = 1;
        name = take_dated_name(run, first, std::string(), run->strip);
        patch->old_name = name;
    } else {
        // The old name serves as fallback for the new one, so a backup suffix on the new side is
        // dropped and an unusable new name is replaced by the old. The result stands for both
        // sides.
        std::string old_side = take_dated_name(run, first, std::string(), run->strip);
        name = take_dated_name(run, second, old_side, run->strip);
        if (side_absent_by_date(first)) {
            patch->creates_file = 1;
            patch->deletes_file = 0;
            patch->new_name = name;
        } else if (side_absent_by_date(second)) {
            patch->creates_file = 0;
            patch->deletes_file = 1;
            patch->old_name = name;
        } else {
            // The creation and deletion marks stay at -1 here, as the header gives no proof either
            // way; patch_parse_next settles them from the hunk counts where it can.
            patch->old_name = patch->new_name = name;
        }
    }
    if (name.empty())
        fatal_exit("patch header without a usable file name at line %d", run->line_no);
    // The counter moves only after the name check, so the error above reports the first line of
    // the header.
    run->line_no += 2;
}

// The name of the extended header's first line when both names denote the
// same path, else an empty text.
std::string header_line_name(const apply_run *run, const char *line)
{
    // An empty result is no error yet: later lines may still name the file. parse_extended gives
    // up only if they do not and it needs this name.
    const char *eol = strchr(line, '\n');
    if (!eol)
        return std::string();
    int strip = run->strip;
    if (*line == '"') {
        std::string first;
        const char *end;
        if (take_quoted(line, strip, &first, &end))
            return std::string();
        while (*end == ' ' || *end == '\t')
            end++;
        if (*end == '"') {
            std::string second;
            const char *end2;
            if (take_quoted(end, strip, &second, &end2) || second != first)
                return std::string();
            return with_root(run, first);
        }
        // The second name is plain although the first was quoted. It must fill the rest of the
        // line exactly, so the lengths are compared before the bytes.
        const char *rest = skip_components(end, eol, strip);
        if (!rest || static_cast<size_t>(eol - rest) != first.size() ||
            memcmp(rest, first.data(), first.size()))
            return std::string();
        return with_root(run, first);
    }
    const char *name = skip_components(line, eol, strip);
    if (!name)
        return std::string();
    const char *second_start = nullptr;
    // A quoted second name.
    for (const char *p = name; p < eol; p++) {
        if (*p == '"') {
            second_start = p;
            break;
        }
    }
    if (second_start) {
        std::string second;
        const char *end2;
        if (take_quoted(second_start, strip, &second, &end2))
            return std::string();
        size_t length = second.size();
        // The length test comes first and keeps name[length] inside the line. The space after the
        // match makes sure that the whole first name was compared and not just its beginning.
        if (static_cast<size_t>(eol - name) <= length || memcmp(name, second.data(), length) ||
            !is_space(name[length]))
            return std::string();
        return with_root(run, second);
    }
    // Both plain: "a/x b/x" with one component dropped on the second side.
    for (const char *blank = name; blank < eol; blank++) {
        if (*blank != ' ' && *blank != '\t')
            continue;
        size_t length = static_cast<size_t>(blank - name);
        const char *second = blank + 1;
        const char *slash = static_cast<const char *>(memchr(second, '/', static_cast<size_t>(eol - second)));
        if (!slash)
            continue;
        const char *rest = slash + 1;
        if (static_cast<size_t>(eol - rest) == length && !memcmp(rest, name, length) && length)
            return with_root(run, std::string(name, length));
    }
    return std::string();
}

// Checks or takes the name of a "---" or "+++" line of an extended header.
void verify_side_name(apply_run *run, const char *text, std::string *held, int absent,
                      const char *side)
{
    // A name is already held, from a "deleted file mode", "new file mode", copy or rename line or
    // an earlier name line, so this line must agree with it. Both carry the root, which makes them
    // comparable.
    if (!held->empty()) {
        if (absent == 1)
            fatal_exit("'%s' is marked as not existing, but line %d names it", held->c_str(),
                       run->line_no);
        std::string name = take_name_to(run, text, nullptr, std::string(), run->strip, 2);
        if (name != *held)
            fatal_exit("inconsistent %s file name on line %d", side, run->line_no);
        return;
    }
    if (absent != 1) {
        *held = take_name_to(run, text, nullptr, std::string(), run->strip, 2);
        return;
    }
    // A side known to be absent must be written as the null device, directly followed by the
    // newline; a date after it is not accepted here.
    if (strncmp(text, null_device, 9) || text[9] != '\n')
        fatal_exit("expected %s on line %d", null_device, run->line_no);
}

unsigned read_octal(const char *text)
{
    return static_cast<unsigned>(strtoul(text, nullptr, 8));
}

int read_score(const char *text)
{
    char *end;
    unsigned long value = strtoul(text, &end, 10);
    // Text without a number and values above 100000 count as 0, which also keeps the conversion to
    // int in range. Reading stops at the first non-digit, so "95%" gives 95.
    if (end == text || value > 100000)
        return 0;
    return static_cast<int>(value);
}

void read_index_line(const char *text, file_patch *patch)
{
    // Expects "old..new", optionally followed by a blank and an octal mode. All checks come before
    // the first write, so a line of another shape is ignored and leaves the patch as it was.
    const char *dots = strstr(text, "..");
    const char *eol = strchr(text, '\n');
    if (!dots || !eol || dots > eol)
        return;
    size_t old_length = static_cast<size_t>(dots - text);
    // Ids are limited to 40 characters because the arrays hold 41 bytes with the final zero. A dot
    // inside the first id means that this is no id pair.
    if (old_length > 40 || memchr(text, '.', old_length))
        return;
    const char *start = dots + 2;
    const char *end = start;
    while (end < eol && *end != ' ')
        end++;
    if (end - start > 40)
        return;
    memcpy(patch->old_id, text, old_length);
    patch->old_id[old_length] = 0;
    memcpy(patch->new_id, start, static_cast<size_t>(end - start));
    patch->new_id[end - start] = 0;
    if (*end == ' ')
        patch->old_mode = read_octal(end + 1);
}

// One extended-header line: 0 it belongs to the header, -1 it ends it.
int header_row(apply_run *run, const char *line, file_patch *patch)
{
    struct row {
        const char *prefix;
        int role;
    };
    // The first matching prefix decides. Role 0 marks lines that start the body of the patch: the
    // caller leaves them unread for parse_hunks or parse_binary.
    static const row rows[] = {
        {"@@ -", 0},
        {ext_prefix, 0},
        {patch_binary_patch_line, 0},
        {"Binary files ", 0},
        {"--- ", 1},
        {"+++ ", 2},
        {"old mode ", 3},
        {"new mode ", 4},
        {"deleted file mode ", 5},
        {"new file mode ", 6},
        {"copy from ", 7},
        {"copy to ", 8},
        {"rename from ", 9},
        {"rename to ", 10},
        {"similarity index ", 11},
        {"dissimilarity index ", 11},
        {"index ", 12},
    };
    size_t length = strlen(line);
    for (const row &r : rows) {
        size_t n = strlen(r.prefix);
        if (n > length || memcmp(line, r.prefix, n))
            continue;
        const char *text = line + n;
        switch (r.role) {
        case 0:
            return -1;
        case 1:
            // The old side is absent when the patch creates the file, the new side when it deletes
            // it. That is why each name line is checked against the mark that concerns its own
            // side.
            verify_side_name(run, text, &patch->old_name, patch->creates_file, "old");
            return 0;
        case 2:
            verify_side_name(run, text, &patch->new_name, patch->deletes_file, "new");
            return 0;
        case 3:
            patch->old_mode = read_octal(text);
            return 0;
        case 4:
            patch->new_mode = read_octal(text);
            return 0;
        case 5:
            patch->deletes_file = 1;
            // The name comes from the first header line and may be empty, in which case a later
            // "--- " line supplies it through verify_side_name.
            patch->old_name = patch->header_name;
            patch->old_mode = read_octal(text);
            return 0;
        case 6:
            patch->creates_file = 1;
            patch->new_name = patch->header_name;
            patch->new_mode = read_octal(text);
            return 0;
        case 7:
        case 9:
            patch->flags |= r.role == 7 ? fpatch_copy : fpatch_rename;
            // Copy and rename names are taken whole: nothing is stripped and neither blank nor tab
            // ends them. The root is still put in front.
            patch->old_name = take_name_to(run, text, nullptr, std::string(), 0, 0);
            return 0;
        case 8:
        case 10:
            patch->flags |= r.role == 8 ? fpatch_copy : fpatch_rename;
            patch->new_name = take_name_to(run, text, nullptr, std::string(), 0, 0);
            return 0;
        case 11:
            patch->score = read_score(text);
            return 0;
        case 12:
            read_index_line(text, patch);
            return 0;
        }
    }
    return 0;
}

// The extended header at buffer: its length in bytes, or 0 when it is only
// its first line.
size_t parse_extended(apply_run *run, const char *buffer, size_t size, file_patch *patch)
{
    // Unlike the traditional header, this one states creation and deletion outright, so both marks
    // start at 0 instead of undecided.
    patch->creates_file = 0;
    patch->deletes_file = 0;
    patch->header_name = header_line_name(run, buffer + strlen(ext_prefix));
    int header_line = run->line_no;
    size_t offset = line_length(buffer, size);
    run->line_no++;
    size_t first = offset;
    std::string line;
    while (offset < size) {
        size_t n = line_length(buffer + offset, size - offset);
        // A last line without a newline is not taken into the header.
        if (!n || buffer[offset + n - 1] != '\n')
            break;
        // The line is copied to get a terminating zero, which the string functions in header_row
        // and its helpers rely on; the buffer itself runs on into the next line.
        line.assign(buffer + offset, n);
        if (header_row(run, line.c_str(), patch) < 0)
            break;
        offset += n;
        run->line_no++;
    }
    if (offset == first)
        return 0;
    // Reached when no line named a file, for example with only "old mode" and "new mode" lines.
    // The name from the first line then fills in each side that exists.
    if (patch->old_name.empty() && patch->new_name.empty()) {
        if (patch->header_name.empty())
            fatal_exit("patch header lacks file name information when removing %d leading "
                       "components (line %d)",
                       run->strip, header_line);
        if (!patch->creates_file)
            patch->old_name = patch->header_name;
        if (!patch->deletes_file)
            patch->new_name = patch->header_name;
    }
    patch->flags |= fpatch_top_relative;
    return offset;
}

// Finds the next header: its offset, with *header_length and the number of
// its first line set, or -1.
long find_header(apply_run *run, const char *buffer, size_t size, file_patch *patch,
                 size_t *header_length, int *header_line)
{
    size_t offset = 0;
    while (offset < size) {
        const char *line = buffer + offset;
        size_t remaining = size - offset;
        size_t n = line_length(line, remaining);
        if (!n)
            break;
        // A valid hunk header met while still looking for a file header means that its target is
        // unknown. Stopping is better than skipping it silently as prose; text that only resembles
        // a hunk header is passed over.
        if (n > 5 && starts(line, n, "@@ -")) {
            patch_hunk probe;
            if (patch_parse_hunk_header(line, n, &probe) >= 0)
                fatal_exit("patch fragment without a header at line %d: %.*s", run->line_no,
                           static_cast<int>(n - 1), line);
        }
        // Fewer than 6 bytes after this line cannot hold the rest of a header, so the search ends.
        if (remaining < n + 6)
            return -1;
        *header_line = run->line_no;
        if (starts(line, n, ext_prefix)) {
            int before = run->line_no;
            size_t length = parse_extended(run, line, remaining, patch);
            if (length) {
                *header_length = length;
                return static_cast<long>(offset);
            }
            // A first line with nothing after it is passed over like prose. parse_extended has
            // already counted it, so the counter is put back before the common step below counts
            // it again.
            run->line_no = before;
        } else if (starts(line, n, "--- ")) {
            const char *second = line + n;
            size_t n2 = line_length(second, remaining - n);
            if (starts(second, n2, "+++ ")) {
                const char *third = second + n2;
                size_t n3 = line_length(third, remaining - n - n2);
                // Requiring a hunk header on the third line keeps prose that happens to contain
                // "--- " and "+++ " lines from being taken for a patch.
                if (starts(third, n3, "@@ -") && remaining - n >= n2 + 14 - 0) {
                    std::string a(line, n), b(second, n2);
                    parse_traditional(run, a.c_str(), b.c_str(), patch);
                    *header_length = n + n2;
                    return static_cast<long>(offset);
                }
            }
        }
        offset += n;
        run->line_no++;
    }
    return -1;
}

// Recounts a hunk's lines from its body.
void recount_hunk(apply_run *run, const char *body, size_t size, patch_hunk *hunk)
{
    unsigned long old_count = 0, new_count = 0;
    size_t offset = 0;
    if (!size) {
        report_warning("recount: ignoring empty hunk");
        return;
    }
    // Counts are stored only after the loop. An unexpected line returns early and leaves the
    // counts from the hunk header in force, as does an empty body.
    while (offset < size) {
        const char *line = body + offset;
        size_t n = line_length(line, size - offset);
        if (size - offset >= 3 && !memcmp(line, "@@ ", 3))
            break;
        if (size - offset > 4 && starts(line, n, "diff --v"))
            break;
        switch (*line) {
        case ' ':
        case '\n':
            old_count++;
            new_count++;
            break;
        case '-':
            old_count++;
            break;
        case '+':
            new_count++;
            break;
        case '\\':
            break;
        default:
            report_warning("recount: unexpected line: %.*s", static_cast<int>(n), line);
            (void)run;
            return;
        }
        offset += n;
    }
    hunk->old_lines = old_count;
    hunk->new_lines = new_count;
}

// Reads the hunks after a header: bytes used.
size_t parse_hunks(apply_run *run, const char *buffer, size_t size, file_patch *patch,
                   unsigned long *old_total, unsigned long *new_total)
{
    size_t offset = 0;
    // The whitespace rules follow the new name; a deletion has only the old one.
    const char *rules_path = patch->new_name.empty() ? patch->old_name.c_str() : patch->new_name.c_str();
    patch->ws_rules = ws_rules_for_path(rules_path);
    bool check_added = run->ws_action != ws_act_nowarn;
    while (size - offset > 4 && !memcmp(buffer + offset, "@@ -", 4)) {
        patch_hunk hunk;
        hunk.line_no = run->line_no;
        const char *start = buffer + offset;
        size_t n = line_length(start, size - offset);
        if (patch_parse_hunk_header(start, n, &hunk) < 0)
            fatal_exit("corrupt patch at line %d", run->line_no);
        // Must run before the counts are copied to old_left and new_left, because those decide
        // where the hunk ends.
        if (patch->flags & fpatch_recount)
            recount_hunk(run, start + n, size - offset - n, &hunk);
        hunk.text = start;
        unsigned long old_left = hunk.old_lines, new_left = hunk.new_lines;
        unsigned long leading = 0, trailing = 0;
        bool changed = false;
        size_t at = offset + n;
        run->line_no++;
        // The counts alone end a hunk, not the look of the next line, so a removed line whose text
        // starts with "-- " is not mistaken for a new file header.
        while (old_left || new_left) {
            if (at >= size)
                fatal_exit("corrupt patch at line %d", run->line_no);
            const char *line = buffer + at;
            size_t ln = line_length(line, size - at);
            if (!ln || line[ln - 1] != '\n')
                fatal_exit("corrupt patch at line %d", run->line_no);
            switch (*line) {
            case ' ':
            // A completely empty line is accepted as an empty context line whose leading blank got
            // lost. Context uses up one line on both sides, so both must have one left.
            case '\n':
                if (!old_left || !new_left)
                    fatal_exit("corrupt patch at line %d", run->line_no);
                old_left--;
                new_left--;
                // trailing restarts at 0 with each change while leading stops growing at the
                // first. Three context lines, a change and two context lines give leading 3 and
                // trailing 2.
                trailing++;
                if (!changed)
                    leading++;
                break;
            case '-':
                if (!old_left)
                    fatal_exit("corrupt patch at line %d", run->line_no);
                old_left--;
                patch->removed_lines++;
                trailing = 0;
                changed = true;
                // When applying in reverse the removed lines are the ones that get added, so those
                // are checked instead. The counter still stands on this line during the call, as
                // it moves on only at the end of the round.
                if (check_added && run->reverse)
                    ws_check_line(run, patch, line + 1, ln - 1);
                break;
            case '+':
                if (!new_left)
                    fatal_exit("corrupt patch at line %d", run->line_no);
                new_left--;
                patch->added_lines++;
                trailing = 0;
                changed = true;
                if (check_added && !run->reverse)
                    ws_check_line(run, patch, line + 1, ln - 1);
                break;
            case '\\':
                // The marker belongs to the line before it and uses up no count. This case handles
                // one in the middle of a hunk, as after the last removed line when added lines
                // follow.
                if (ln < 12 || memcmp(line, no_newline_marker, 2))
                    fatal_exit("corrupt patch at line %d", run->line_no);
                break;
            default:
                fatal_exit("corrupt patch at line %d", run->line_no);
            }
            at += ln;
            run->line_no++;
        }
        hunk.leading = leading;
        hunk.trailing = trailing;
        // A marker after the final line comes when both counts are already 0 and the loop has
        // ended, so it is picked up here. Left behind, it would stop the search for the next hunk.
        if (size - at > 12 && !memcmp(buffer + at, no_newline_marker, 2)) {
            at += line_length(buffer + at, size - at);
            run->line_no++;
        }
        // The size spans the hunk header, the body and a closing marker.
        hunk.size = static_cast<size_t>(buffer + at - start);
        *old_total += hunk.old_lines;
        *new_total += hunk.new_lines;
        patch->hunks.push_back(std::move(hunk));
        offset = at;
    }
    return offset;
}

// Binary data after a header: bytes used.
size_t parse_binary(apply_run *run, const char *buffer, size_t size, file_patch *patch)
{
    static const char *const without_data[] = {"Binary files ", "Files ", nullptr};
    size_t n = line_length(buffer, size);
    size_t marker = strlen(patch_binary_patch_line);
    if (n == marker && !memcmp(buffer, patch_binary_patch_line, marker)) {
        run->line_no++;
        const char *cursor = buffer + n;
        size_t left = size - n;
        int status = 0;
        patch_hunk forward, backward;
        long used = bhunk_parse(run, cursor, left, &forward, &status);
        if (used < 0) {
            // A nonzero status suppresses the message here. Either way only the marker line is
            // consumed and the patch is not flagged as binary. The counter has moved past the
            // marker, hence the minus one.
            if (!status)
                report_error("unrecognised binary patch at line %d", run->line_no - 1);
            return n;
        }
        cursor += used;
        left -= static_cast<size_t>(used);
        patch->hunks.push_back(std::move(forward));
        // The second hunk is optional: failure with status 0 means there is none and the first
        // stands alone. Failure with a status discards the first as well.
        long used2 = bhunk_parse(run, cursor, left, &backward, &status);
        if (used2 < 0 && status) {
            patch->hunks.clear();
            return n;
        }
        if (used2 >= 0) {
            patch->hunks.push_back(std::move(backward));
            used += used2;
        }
        patch->flags |= fpatch_binary;
        patch->binary_data = true;
        return n + static_cast<size_t>(used);
    }
    if (n >= 8 && !memcmp(buffer + n - 8, " differ\n", 8)) {
        for (int i = 0; without_data[i]; i++) {
            size_t w = strlen(without_data[i]);
            if (w < size && !memcmp(buffer, without_data[i], w)) {
                run->line_no++;
                // This form only says that the files differ. The patch is flagged as binary but
                // gets no hunks, and binary_data is not set.
                patch->flags |= fpatch_binary;
                return n;
            }
        }
    }
    return 0;
}

} // namespace

int patch_is_null_device(const char *text)
{
    // The byte after the name must be a space character, so "/dev/nullx" does not match, nor does
    // the bare name at the end of the string. It is read only if the first 9 bytes matched.
    return !strncmp(text, null_device, 9) && is_space(text[9]);
}

int patch_time_is_zero(const char *text, size_t length)
{
    // yyyy-mm-dd hh:mm:ss[.fraction] (+|-)hhmm
    std::string t(text, length);
    while (!t.empty() && is_space(t.back()))
        t.pop_back();
    // 25 is the shortest full stamp: 10 for the date, 1 blank, 8 for the time, 1 blank and 5 for
    // the zone. The fixed positions below rely on it.
    if (t.size() < 25)
        return 0;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        if (!isdigit(static_cast<unsigned char>(t[static_cast<size_t>(i)])))
            return 0;
    if (t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':')
        return 0;
    size_t p = 19;
    if (t[p] == '.') {
        p++;
        while (p < t.size() && isdigit(static_cast<unsigned char>(t[p])))
            p++;
    }
    // After the optional fraction exactly 6 bytes must remain, a blank, a sign and four digits,
    // which also keeps the indexes below in range.
    if (p + 6 != t.size() || t[p] != ' ' || (t[p + 1] != '+' && t[p + 1] != '-'))
        return 0;
    for (size_t i = p + 2; i < p + 6; i++)
        if (!isdigit(static_cast<unsigned char>(t[i])))
            return 0;
    int zone = ((t[p + 2] - '0') * 10 + (t[p + 3] - '0')) * 60 + (t[p + 4] - '0') * 10 + (t[p + 5] - '0');
    if (t[p + 1] == '-')
        zone = -zone;
    for (size_t i = 20; i < p; i++)
        if (t[i] != '0')
            return 0;
    int minutes = ((t[11] - '0') * 10 + (t[12] - '0')) * 60 + (t[14] - '0') * 10 + (t[15] - '0');
    if (t[17] != '0' || t[18] != '0')
        return 0;
    // The stamp is local time, so the zone decides which day the epoch falls on. "1969-12-31
    // 19:00:00 -0500" gives 1140 + 300 = 1440, a full day; "1970-01-01 01:00:00 +0100" gives 60 -
    // 60 = 0. Both are the epoch.
    if (zone < 0)
        return !t.compare(0, 10, "1969-12-31") && minutes - zone == 1440;
    return !t.compare(0, 10, "1970-01-01") && minutes - zone == 0;
}

long patch_parse_hunk_header(const char *line, size_t length, patch_hunk *hunk)
{
    // The closing newline is required because the scanning below has no length check of its own;
    // the newline is what stops it inside the line.
    if (!length || line[length - 1] != '\n' || length < 4 || memcmp(line, "@@ -", 4))
        return -1;
    const char *p = line + 4;
    auto range = [&](unsigned long *start, unsigned long *count) {
        // The digit test comes before strtoul, which would otherwise also accept blanks and a
        // sign. A range without a comma means one line, so "-5" is position 5 with count 1.
        if (!isdigit(static_cast<unsigned char>(*p)))
            return false;
        char *end;
        *start = strtoul(p, &end, 10);
        p = end;
        *count = 1;
        if (*p == ',') {
            p++;
            if (!isdigit(static_cast<unsigned char>(*p)))
                return false;
            *count = strtoul(p, &end, 10);
            p = end;
        }
        return true;
    };
    if (!range(&hunk->old_pos, &hunk->old_lines))
        return -1;
    if (strncmp(p, " +", 2))
        return -1;
    p += 2;
    if (!range(&hunk->new_pos, &hunk->new_lines))
        return -1;
    if (strncmp(p, " @@", 3))
        return -1;
    // Gives the offset just after the second "@@", 15 for "@@ -1,3 +1,4 @@"; text after it is
    // ignored. On -1 the hunk may already be partly filled in.
    return p + 3 - line;
}

std::string patch_take_name(const apply_run *run, const char *line, const std::string &fallback,
                            int strip, int terminator)
{
    return take_name_to(run, line, nullptr, fallback, strip, terminator);
}

// Reads one file's patch: finds the header, then its text hunks or binary data, then checks that
// both agree. Returns the bytes used, including any prose skipped before the header, or -1 when
// there is no header. The line counter in run moves along, so successive calls should pass
// consecutive pieces of the same input.
long patch_parse_next(apply_run *run, const char *buffer, size_t size, file_patch *patch)
{
    patch->new_name.clear();
    patch->old_name.clear();
    patch->old_mode = patch->new_mode = 0;
    // -1 means undecided. Only the fields reset here start afresh; hunks and line totals are added
    // to what the patch already holds, and flags such as fpatch_recount set beforehand stay in
    // force.
    patch->creates_file = patch->deletes_file = -1;
    patch->flags &= ~(fpatch_top_relative | fpatch_copy | fpatch_rename);

    size_t header_length = 0;
    int header_line = 0;
    long start = find_header(run, buffer, size, patch, &header_length, &header_line);
    if (start < 0)
        return -1;
    size_t offset = static_cast<size_t>(start) + header_length;
    unsigned long old_total = 0, new_total = 0;
    size_t used = parse_hunks(run, buffer + offset, size - offset, patch, &old_total, &new_total);
    if (!used && patch->hunks.empty())
        used = parse_binary(run, buffer + offset, size - offset, patch);
    bool binary = patch->flags & fpatch_binary;
    bool text_hunks = !binary && !patch->hunks.empty();

    // Old lines or a second hunk rule out a creation, and new lines likewise a deletion. A single
    // "@@ -0,0 +1,3 @@" leaves creates_file at -1, since the old file might exist and be empty,
    // but sets deletes_file to 0.
    if (patch->creates_file < 0 && (old_total || patch->hunks.size() > 1))
        patch->creates_file = 0;
    if (patch->deletes_file < 0 && (new_total || patch->hunks.size() > 1))
        patch->deletes_file = 0;
    if (text_hunks && patch->creates_file > 0 && old_total)
        fatal_exit("new file %s depends on old contents", patch->new_name.c_str());
    if (text_hunks && patch->deletes_file > 0 && new_total)
        fatal_exit("deleted file %s still has contents", patch->old_name.c_str());
    // Must come before the old name is cleared below, which would hide the conflict.
    if (patch->creates_file > 0 && !patch->old_name.empty() &&
        !(patch->flags & (fpatch_copy | fpatch_rename)) && patch->old_name != patch->new_name)
        fatal_exit("corrupt patch: a new file with an old name at line %d", header_line);
    if (patch->creates_file > 0 && !patch->old_name.empty())
        patch->old_name.clear();
    // Only applying or checking insists on an effect: a hunk, binary data, a copy or rename, a
    // creation or deletion, or two different nonzero modes.
    if ((run->apply || run->check) && patch->hunks.empty() && !binary &&
        !(patch->flags & (fpatch_copy | fpatch_rename)) && patch->creates_file <= 0 &&
        patch->deletes_file <= 0 &&
        !(patch->old_mode && patch->new_mode && patch->old_mode != patch->new_mode))
        fatal_exit("patch with only garbage at line %d", header_line);
    return static_cast<long>(offset + used);
}

void patch_swap_sides(file_patch *patch)
{
    // Exchanges everything that is tied to a side, so a second call restores the patch. The text
    // of the hunks is left alone and keeps its '+' and '-' as read.
    std::swap(patch->new_name, patch->old_name);
    std::swap(patch->old_mode, patch->new_mode);
    std::swap(patch->creates_file, patch->deletes_file);
    std::swap(patch->added_lines, patch->removed_lines);
    char id[41];
    memcpy(id, patch->old_id, sizeof id);
    memcpy(patch->old_id, patch->new_id, sizeof id);
    memcpy(patch->new_id, id, sizeof id);
    for (patch_hunk &hunk : patch->hunks) {
        // Binary hunks are left as they are, in the order in which parse_binary stored them.
        if (patch->flags & fpatch_binary)
            break;
        std::swap(hunk.old_pos, hunk.new_pos);
        std::swap(hunk.old_lines, hunk.new_lines);
    }
}
