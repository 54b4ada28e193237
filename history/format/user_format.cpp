// Expanding user-format templates over one commit.
#include "history/format/user_format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/output/color.h"
#include "base/report/memory.h"
#include "base/text/text.h"
#include "base/text/utf8.h"
#include "base/time/date.h"
#include "history/authors/author_map.h"
#include "history/decorate/decorations.h"
#include "history/notes/notes_display.h"
#include "history/reflog_walk/reflog_walk.h"
#include "history/walk/walk.h"
#include "objects/commit/commit.h"
#include "refs/revision/revision.h"

namespace {

// Modifiers: a newline before a non-empty expansion, the newlines before
// an empty one removed, a blank before a non-empty one.
constexpr int modifier_newline_before = 1;
constexpr int modifier_drop_newlines = 2;
constexpr int modifier_blank_before = 3;
// Indexed by the character minus 32: entry 0 is the blank, 11 is '+' (43) and 13 is '-' (45). The
// characters in between have no modifier.
constexpr int modifier_table[14] = {
    modifier_blank_before, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, modifier_newline_before, 0,
    modifier_drop_newlines,
};
const char modifier_newline_text[] = "\n";

const char colour_key[] = "--pretty format=";
struct named_colour {
    const char *name;
    const char *escape;
};
const named_colour named_colours[] = {
    {"red", "\033[31m"},
    {"green", "\033[32m"},
    {"blue", "\033[34m"},
    {"reset", "\033[m"},
};

// Room for a name or e-mail handed to the author map, its NUL included.
constexpr size_t identity_part_size = 1024;

author_map mailmap;
// Set before the first read, so the map is read once and then shared by later expansions, even if
// it turned out to have no entries.
bool mailmap_read;

// A piece of the context's text, counted from its start. Length 0 means that it was not found.
struct span {
    size_t offset = 0;
    size_t length = 0;
};

// State of one template expansion. The offsets and short names are worked out when a placeholder
// first asks for them and kept for repeats, so they are tied to this commit and this text.
struct expansion_context {
    const commit_rec *commit;
    const pretty_context *pretty;
    const char *text;          // the commit text, re-encoded when needed
    bool header_located = false;
    bool message_located = false;
    int wrap_width = 0;
    int wrap_indent1 = 0;
    int wrap_indent2 = 0;
    span author;
    span committer;
    std::string stored_encoding;
    // Offset of the newline that forms the empty line after the header, or 0 when there is none
    // and so no message to show.
    size_t header_end = 0;
    size_t subject_offset = 0;
    size_t body_offset = 0;
    std::string abbrev_commit;
    std::string abbrev_tree;
    std::string abbrev_parents;
    // A flag is needed because a commit without parents has an empty list, which can't be told
    // from one not yet built.
    bool abbrev_parents_done = false;
    // Where the text not yet wrapped begins. It is appended as it is and wrapped when the settings
    // change or the expansion ends.
    size_t wrap_start = 0;
    size_t start_length = 0;   // the buffer's length when the expansion began
};

// Gives the newline, or the terminating NUL on a last line without one, so callers must check
// which it is before stepping over it.
const char *line_end(const char *text)
{
    const char *newline = strchr(text, '\n');
    return newline ? newline : text + strlen(text);
}

bool blank_line(const char *line, const char *end)
{
    for (; line < end; line++)
        if (!byte_is_space(static_cast<unsigned char>(*line)))
            return false;
    return true;
}

// Finds the author and committer lines in the working text and the encoding line in the stored
// text. Calling it again costs nothing, so each placeholder that needs the header can call it
// first.
void locate_header(expansion_context &context)
{
    if (context.header_located)
        return;
    context.header_located = true;
    const char *text = context.text;
    const char *at = text;
    while (*at && *at != '\n') {
        const char *end = line_end(at);
        struct keyword_span {
            const char *keyword;
            span *where;
        } spans[] = {{commit_author_keyword, &context.author},
                     {commit_committer_keyword, &context.committer}};
        for (keyword_span &entry : spans) {
            size_t length = strlen(entry.keyword);
            // The first line with the keyword wins, as later ones find a length already set. The
            // span starts just after the keyword and leaves out the newline.
            if (!entry.where->length && !strncmp(at, entry.keyword, length)) {
                entry.where->offset = static_cast<size_t>(at - text) + length;
                entry.where->length = static_cast<size_t>(end - at) - length;
            }
        }
        at = *end ? end + 1 : end;
    }
    // The loop also stops at the end of the text, and then no message follows.
    context.header_end = *at == '\n' ? static_cast<size_t>(at - text) : 0;

    // Reads the commit's own text, unlike the spans above, which must match the text they will be
    // cut from.
    const char *stored = context.commit->text ? context.commit->text : "";
    size_t keyword_length = strlen(commit_encoding_keyword);
    for (const char *line = stored; *line && *line != '\n';) {
        const char *end = line_end(line);
        if (!strncmp(line, commit_encoding_keyword, keyword_length)) {
            context.stored_encoding.assign(line + keyword_length, end);
            break;
        }
        line = *end ? end + 1 : end;
    }
}

// Sets the offsets of subject and body. For "h\n\none\ntwo\n\nthree\n" the header ends at 2, the
// subject starts at 3 and the body at 12.
void locate_message(expansion_context &context)
{
    if (context.message_located)
        return;
    context.message_located = true;
    locate_header(context);
    const char *text = context.text;
    const char *at = text + context.header_end;
    // With no message both offsets land on the final NUL, so subject and body expand to nothing.
    if (!context.header_end)
        at = text + strlen(text);
    auto skip_blank_lines = [](const char *position) {
        while (*position) {
            const char *end = line_end(position);
            if (!blank_line(position, end))
                break;
            position = *end ? end + 1 : end;
        }
        return position;
    };
    at = skip_blank_lines(at);
    context.subject_offset = static_cast<size_t>(at - text);
    // With no buffer this only steps over the subject paragraph. It stops at the blank line, which
    // the next step skips.
    at = pretty_join_paragraph(nullptr, at, pretty_title_separator);
    at = skip_blank_lines(at);
    context.body_offset = static_cast<size_t>(at - text);
}

// Closes the current stretch of text under the old settings and starts a new one under the given
// settings. A change therefore affects what follows, not what was already written.
void rewrap(text_buf *buffer, expansion_context &context, int width, int indent1, int indent2)
{
    // Equal settings leave the stretch open, so text on both sides of a repeated wrap placeholder
    // is wrapped as one.
    if (width == context.wrap_width && indent1 == context.wrap_indent1 &&
        indent2 == context.wrap_indent2)
        return;
    bool wrapping = context.wrap_width || context.wrap_indent1 || context.wrap_indent2;
    if (wrapping && buffer->length > context.wrap_start) {
        // The copy is needed because the wrapped text is written over the place it came from.
        std::string text(buffer->data + context.wrap_start, buffer->length - context.wrap_start);
        tbuf_set_length(buffer, context.wrap_start);
        utf8_wrap_text(buffer, text.c_str(), context.wrap_indent1, context.wrap_indent2,
                       context.wrap_width);
    }
    // Taken after wrapping, as the length may have changed. Finished text is thus not wrapped a
    // second time.
    context.wrap_start = buffer->length;
    context.wrap_width = width;
    context.wrap_indent1 = indent1;
    context.wrap_indent2 = indent2;
}

// "w(width,indent1,indent2)": characters consumed, 0 when malformed.
size_t expand_wrap(text_buf *buffer, const char *placeholder, expansion_context &context)
{
    if (placeholder[1] != '(')
        return 0;
    const char *at = placeholder + 2;
    // Values left out stay 0: "w(72,4)" gives 72, 4 and 0, and "w()" gives three zeros, which
    // turns wrapping off.
    unsigned long values[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++) {
        if (!byte_is_digit(static_cast<unsigned char>(*at)))
            break;
        char *end = nullptr;
        values[i] = strtoul(at, &end, 10);
        at = end;
        // After the third value a comma is not skipped, so a fourth value fails the check for the
        // closing parenthesis.
        if (*at != ',' || i == 2)
            break;
        at++;
    }
    // Checked before anything is changed, so a malformed placeholder leaves the wrapping as it
    // was.
    if (*at != ')')
        return 0;
    rewrap(buffer, context, static_cast<int>(values[0]), static_cast<int>(values[1]),
           static_cast<int>(values[2]));
    return static_cast<size_t>(at + 1 - placeholder);
}

size_t expand_colour(text_buf *buffer, const char *placeholder)
{
    if (placeholder[1] == '(') {
        const char *close = strchr(placeholder + 2, ')');
        if (!close)
            return 0;
        char escape[color_max_text];
        // The text between the parentheses is passed by length, since the template goes on after
        // it. In "C(red)" the close is at 5, the length is 3 and six characters are consumed.
        color_read_spec_len(placeholder + 2, static_cast<size_t>(close - placeholder - 2),
                            colour_key, escape);
        tbuf_append_text(buffer, escape);
        return static_cast<size_t>(close + 1 - placeholder);
    }
    for (const named_colour &colour : named_colours) {
        size_t length = strlen(colour.name);
        // Only the start has to match: "Credish" consumes the four characters "Cred" and leaves
        // "ish" in the template.
        if (!strncmp(placeholder + 1, colour.name, length)) {
            tbuf_append_text(buffer, colour.escape);
            return 1 + length;
        }
    }
    return 0;
}

// An empty cache means not yet computed. The cache belongs to one expansion, so a repeated
// placeholder looks the short name up once.
void append_abbrev(text_buf *buffer, std::string &cache, const content_id &id, int abbrev)
{
    if (cache.empty())
        cache = revname_shortest_abbrev(id, abbrev);
    tbuf_append(buffer, cache.data(), cache.size());
}

// Expands what comes from the commit record and its surroundings, not from its text. A return of 0
// makes the caller try the text placeholders next.
size_t expand_commit_part(text_buf *buffer, const char *placeholder, expansion_context &context)
{
    const commit_rec *commit = context.commit;
    const pretty_context *pretty = context.pretty;
    switch (placeholder[0]) {
    case 'H':
        tbuf_append_text(buffer, hex_from_content_id(commit->object.id));
        return 1;
    case 'h':
        append_abbrev(buffer, context.abbrev_commit, commit->object.id, pretty->abbrev);
        return 1;
    case 'T':
        // Without a tree the placeholder still counts as consumed and expands to nothing.
        if (commit->tree)
            tbuf_append_text(buffer, hex_from_content_id(commit->tree->object.id));
        return 1;
    case 't':
        if (commit->tree)
            append_abbrev(buffer, context.abbrev_tree, commit->tree->object.id, pretty->abbrev);
        return 1;
    case 'P':
        for (const commit_chain *parent = commit->parents; parent; parent = parent->next) {
            if (parent != commit->parents)
                tbuf_append_byte(buffer, ' ');
            tbuf_append_text(buffer, hex_from_content_id(parent->item->object.id));
        }
        return 1;
    case 'p':
        if (!context.abbrev_parents_done) {
            context.abbrev_parents_done = true;
            for (const commit_chain *parent = commit->parents; parent; parent = parent->next) {
                if (parent != commit->parents)
                    context.abbrev_parents += ' ';
                context.abbrev_parents +=
                    revname_shortest_abbrev(parent->item->object.id, pretty->abbrev);
            }
        }
        tbuf_append(buffer, context.abbrev_parents.data(), context.abbrev_parents.size());
        return 1;
    case 'm': {
        unsigned marks = commit->object.marks;
        // The boundary mark is tested first, so a commit with both marks shows '-'. One with
        // neither shows '>'.
        char mark = (marks & walk_mark_boundary) ? '-' : (marks & walk_mark_left) ? '<' : '>';
        tbuf_append_byte(buffer, mark);
        return 1;
    }
    case 'd':
        decor_load(decor_style_short);
        decor_append(buffer, &commit->object);
        return 1;
    case 'g':
        // The letter is checked before the reflog entry. A valid selector is thus consumed and
        // left empty when no reflog is walked, while an unknown letter is refused either way.
        if (placeholder[1] != 'd' && placeholder[1] != 'D' && placeholder[1] != 's')
            return 0;
        if (pretty->reflog_info) {
            if (placeholder[1] == 's')
                rlwalk_append_message(buffer, pretty->reflog_info);
            else
                rlwalk_append_selector(buffer, pretty->reflog_info, pretty->date_mode,
                                       placeholder[1] == 'd');
        }
        return 2;
    case 'N':
        // Notes are a placeholder only when the display asked for them.
        if (!pretty->show_notes)
            return 0;
        notes_format_display(commit->object.id, buffer, pretty_current_encoding(), 0);
        return 1;
    default:
        return 0;
    }
}

// Turns a line into a form fit for a file name. A run of other bytes becomes one dash and repeated
// dots become one, so "Fix: a..b (x)." gives "Fix-a.b-x".
void append_file_name_form(text_buf *buffer, const char *line, const char *end)
{
    size_t start = buffer->length;
    bool pending_dash = false;
    for (const char *at = line; at < end; at++) {
        unsigned char c = static_cast<unsigned char>(*at);
        bool kept = byte_is_alnum(c) || c == '.' || c == '_';
        if (!kept) {
            pending_dash = true;
            continue;
        }
        // Drops a dot only directly after another. With bytes dropped between them a dash comes
        // first, so both dots stay.
        if (c == '.' && buffer->length > start && !pending_dash &&
            buffer->data[buffer->length - 1] == '.')
            continue;
        // The dash waits for a byte to follow and needs one before it, so dropped bytes at either
        // end leave no trace.
        if (pending_dash && buffer->length > start)
            tbuf_append_byte(buffer, '-');
        pending_dash = false;
        tbuf_append_byte(buffer, static_cast<char>(c));
    }
    // Stops at start, so dots and dashes written by earlier parts of the template are not touched.
    while (buffer->length > start &&
           (buffer->data[buffer->length - 1] == '.' || buffer->data[buffer->length - 1] == '-'))
        tbuf_set_length(buffer, buffer->length - 1);
}

size_t expand_text_part(text_buf *buffer, const char *placeholder, expansion_context &context)
{
    const char *text = context.text;
    switch (placeholder[0]) {
    case 'a':
    case 'c': {
        locate_header(context);
        // A line missing from the header has length 0, which is handled as a malformed identity.
        const span &where = placeholder[0] == 'a' ? context.author : context.committer;
        return pretty_person_part(buffer, placeholder[1], text + where.offset, where.length,
                                  context.pretty->date_mode);
    }
    case 'e':
        // As stored: a re-encoded text has lost or changed the line.
        locate_header(context);
        tbuf_append(buffer, context.stored_encoding.data(), context.stored_encoding.size());
        return 1;
    case 'B':
        locate_header(context);
        // The one byte added steps over the newline of the empty line, so the message starts right
        // after it. Blank lines beyond that are kept, unlike for the subject.
        if (context.header_end)
            tbuf_append_text(buffer, text + context.header_end + 1);
        return 1;
    case 's':
        locate_message(context);
        pretty_join_paragraph(buffer, text + context.subject_offset, pretty_title_separator);
        return 1;
    case 'f': {
        locate_message(context);
        // Uses just the first line of the subject, where 's' joins the whole paragraph.
        const char *line = text + context.subject_offset;
        append_file_name_form(buffer, line, line_end(line));
        return 1;
    }
    case 'b':
        locate_message(context);
        tbuf_append_text(buffer, text + context.body_offset);
        return 1;
    default:
        return 0;
    }
}

// Called for each placeholder of the template and given the text from its first character on. The
// result is how many characters were used, the modifier included, or 0 for one it does not know.
size_t expand_placeholder(text_buf *buffer, const char *placeholder, void *data)
{
    auto &context = *static_cast<expansion_context *>(data);
    int modifier = 0;
    unsigned char first = static_cast<unsigned char>(placeholder[0]);
    // The range check keeps the index inside the table's 14 entries.
    if (first >= 32 && first <= 45)
        modifier = modifier_table[first - 32];
    if (modifier)
        placeholder++;

    // Remembered so that the modifiers can tell afterwards whether anything was added, and where.
    size_t start = buffer->length;
    size_t consumed = 0;
    switch (placeholder[0]) {
    case 'n':
        tbuf_append_byte(buffer, '\n');
        consumed = 1;
        break;
    case 'w':
        consumed = expand_wrap(buffer, placeholder, context);
        break;
    case 'x':
        // Both digits must be valid, and the second is looked at only after the first has passed.
        // "x41" gives 4 << 4 | 1, which is byte 65.
        if (hex_digit_value[static_cast<unsigned char>(placeholder[1])] >= 0 &&
            hex_digit_value[static_cast<unsigned char>(placeholder[2])] >= 0) {
            tbuf_append_byte(buffer,
                             static_cast<char>(hex_digit_value[static_cast<unsigned char>(placeholder[1])] << 4 |
                                               hex_digit_value[static_cast<unsigned char>(placeholder[2])]));
            consumed = 3;
        }
        break;
    case 'C':
        consumed = expand_colour(buffer, placeholder);
        break;
    default:
        // The placeholders above need nothing from the commit, so it is loaded only on this path.
        if (!context.commit->object.parsed)
            commit_load(const_cast<commit_rec *>(context.commit));
        consumed = expand_commit_part(buffer, placeholder, context);
        if (!consumed)
            consumed = expand_text_part(buffer, placeholder, context);
        break;
    }
    // Leaves before the modifier acts, so an unknown placeholder adds and removes nothing.
    if (!consumed)
        return 0;

    bool empty = buffer->length == start;
    if (modifier == modifier_drop_newlines && empty) {
        size_t end = start;
        // Takes away the newlines directly before the empty expansion, but none that were in the
        // buffer before this template began.
        while (end > context.start_length && buffer->data[end - 1] == '\n')
            end--;
        tbuf_cut_range(buffer, end, start - end);
    } else if (modifier == modifier_newline_before && !empty) {
        // Goes in at start, ahead of the text just written, because only now is it known not to be
        // empty.
        tbuf_insert_at(buffer, start, modifier_newline_text, 1);
    } else if (modifier == modifier_blank_before && !empty) {
        tbuf_insert_at(buffer, start, pretty_title_separator, 1);
    }
    return consumed + (modifier ? 1 : 0);
}

} // namespace

// The identity is bounded by its length and needs no NUL, as it usually lies inside a longer text.
// The result 2 counts the letter for author or committer and the part letter, also when nothing is
// appended.
size_t pretty_person_part(text_buf *buffer, char part, const char *identity, size_t length,
                          int date_mode)
{
    const char *end = identity + length;
    const char *open = static_cast<const char *>(memchr(identity, '<', length));
    // Searched from the opening bracket on, so a '>' within the name is not taken for the end of
    // the address.
    const char *close = open ? static_cast<const char *>(memchr(open, '>', end - open)) : nullptr;
    bool date_part = part == 'd' || part == 'D' || part == 'r' || part == 'i' || part == 't';
    // On a malformed identity the name, e-mail and date letters are used up without output. The
    // mapped forms 'N' and 'E' are refused together with unknown letters.
    if (!open || end - open < 3 || !close) {
        if (part == 'n' || part == 'e' || date_part)
            return 2;
        return 0;
    }
    const char *name_end = open;
    while (name_end > identity && byte_is_space(static_cast<unsigned char>(name_end[-1])))
        name_end--;

    if (part == 'N' || part == 'E') {
        char name[identity_part_size];
        char email[identity_part_size];
        // One byte is held back for the NUL, so a name or address over 1023 bytes is cut to fit.
        size_t name_length = std::min(static_cast<size_t>(name_end - identity), sizeof name - 1);
        size_t email_length = std::min(static_cast<size_t>(close - open - 1), sizeof email - 1);
        memcpy(name, identity, name_length);
        name[name_length] = '\0';
        memcpy(email, open + 1, email_length);
        email[email_length] = '\0';
        if (!mailmap_read) {
            mailmap_read = true;
            authormap_read(&mailmap, nullptr);
        }
        // Both copies are passed with their full size, not their length, and what they hold after
        // the lookup is what gets printed. With an empty map they stay as written in the commit.
        if (mailmap.entries.count)
            authormap_lookup(&mailmap, email, sizeof email, name, sizeof name);
        tbuf_append_text(buffer, part == 'N' ? name : email);
        return 2;
    }
    if (part == 'n') {
        tbuf_append(buffer, identity, static_cast<size_t>(name_end - identity));
        return 2;
    }
    if (part == 'e') {
        tbuf_append(buffer, open + 1, static_cast<size_t>(close - open - 1));
        return 2;
    }
    if (!date_part)
        return 0;

    const char *at = close + 1;
    while (at < end && byte_is_space(static_cast<unsigned char>(*at)))
        at++;
    const char *digits = at;
    while (at < end && byte_is_digit(static_cast<unsigned char>(*at)))
        at++;
    // No digits after the address means no date: the part is consumed and stays empty.
    if (at == digits)
        return 2;
    if (part == 't') {
        tbuf_append(buffer, digits, static_cast<size_t>(at - digits));
        return 2;
    }
    int64_t time;
    date_read_time(digits, at, &time);
    // Stays 0 when no signed zone follows the time, so the date is shown without an offset.
    int zone = 0;
    if (end - at >= 2) {
        const char *sign = at;
        while (sign < end && *sign == ' ')
            sign++;
        if (sign < end && (*sign == '+' || *sign == '-'))
            date_read_zone(sign, end, &zone);
    }
    // Only 'd' follows the caller's mode. With 't' already handled, the last choice can only be
    // 'i'.
    int mode = part == 'd' ? date_mode : part == 'D' ? date_mode_rfc2822
               : part == 'r' ? date_mode_relative : date_mode_iso;
    const char *shown = date_format(time, zone, mode);
    // A date that gives no text is left out, yet the placeholder still counts as consumed.
    if (shown)
        tbuf_append_text(buffer, shown);
    return 2;
}

int pretty_format_needs_notes()
{
    const char *format = pretty_user_format();
    if (!format)
        return 0;
    for (const char *at = strchr(format, '%'); at; at = strchr(at + 1, '%')) {
        // Steps over the second '%' so that it does not open a placeholder: "%%N" asks for no
        // notes, "%%%N" does.
        if (at[1] == '%') {
            at++;
            continue;
        }
        // Notes may also follow one of the three modifier characters, which must match those in
        // the modifier table.
        if (at[1] == 'N' || ((at[1] == ' ' || at[1] == '+' || at[1] == '-') && at[2] == 'N'))
            return 1;
    }
    return 0;
}

void pretty_expand_user_format(const commit_rec *commit, const char *format, text_buf *buffer,
                               const pretty_context *pretty)
{
    expansion_context context;
    context.commit = commit;
    context.pretty = pretty;
    // Both positions start at the present end of the buffer, so text the caller put there is
    // neither wrapped nor trimmed.
    context.wrap_start = buffer->length;
    context.start_length = buffer->length;
    char *reencoded = pretty_reencode_message(commit, nullptr);
    // Holds the re-encoded text for the whole call, as the context points into it and its offsets
    // count from it.
    mem_owned_text release(reencoded);
    context.text = reencoded ? reencoded : commit->text ? commit->text : "";
    tbuf_expand_template(buffer, format, expand_placeholder, &context);
    // Three zeros close the last stretch. Without this, text after the final wrap placeholder
    // would stay unwrapped.
    rewrap(buffer, context, 0, 0, 0);
}
