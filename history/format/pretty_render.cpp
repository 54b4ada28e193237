// Rendering a commit in the built-in formats, and re-encoding its message.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/config/settings.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text.h"
#include "base/text/utf8.h"
#include "base/time/date.h"
#include "history/format/pretty.h"
#include "history/format/user_format.h"
#include "history/notes/notes_display.h"
#include "objects/commit/commit.h"
#include "refs/revision/revision.h"

namespace {

// Renders a commit's stored text into a caller's buffer. pretty_render_commit hands the user kind
// to the placeholder code; for the others it re-encodes the text, goes through the header line by
// line, and then writes the message as a title, a body or both. The identity, title and body
// helpers can also be called on their own, and the last two advance the caller's text pointer so
// that one can continue where the other stopped. Mail headers take a further step that turns
// unsuitable bytes into encoded words and folds long lines.
const char default_encoding[] = "UTF-8";
const char merge_label[] = "Merge:";
const char author_label[] = "Author";
const char committer_label[] = "Commit";
const char sender_label[] = "From: ";
const char identity_format[] = "%s: %.*s%.*s\n";
const char fuller_filler[] = "    ";
const char date_line_format[] = "Date:   %s\n";
const char labelled_date_format[] = "%sDate: %s\n";
const char mail_date_format[] = "Date: %s\n";
const char mime_format[] =
    "MIME-Version: 1.0\nContent-Type: text/plain; charset=%s\nContent-Transfer-Encoding: 8bit\n";
const char q_opening[] = "=?%s?q?";
const char q_byte_format[] = "=%02X";
const char q_closing[] = "?=";
const char fold_text[] = "\n ";
// Marks allowed unencoded inside an encoded word of a display name.
const char q_phrase_marks[] = "!*+-/";
// Characters that make a display name a quoted string.
const char mail_specials[] = "()<>[]:;@\\,.\"";
// RFC 2047's limit on a header line holding an encoded word, so a word
// after a fold is at most 75 characters.
constexpr size_t max_encoded_line = 76;
constexpr size_t parent_line_length = 48; // "parent ", 40 digits, '\n'
constexpr unsigned char escape_byte = 27;

bool is_blank_line(const char *line, const char *end)
{
    for (; line < end; line++)
        if (!byte_is_space(static_cast<unsigned char>(*line)))
            return false;
    return true;
}

// Gives the newline or, on a last line without one, the closing zero byte. Callers test *end to
// tell the two apart before stepping over it.
const char *line_end(const char *text)
{
    const char *newline = strchr(text, '\n');
    return newline ? newline : text + strlen(text);
}

// Stays on the closing zero byte at the end of the text, which is what ends the loops that use it.
const char *next_line(const char *text)
{
    const char *end = line_end(text);
    return *end ? end + 1 : end;
}

// The length of the line without its trailing white space.
size_t trimmed_length(const char *line, const char *end)
{
    while (end > line && byte_is_space(static_cast<unsigned char>(end[-1])))
        end--;
    return static_cast<size_t>(end - line);
}

// The commit's encoding line value ("" when none), and where the line is.
std::string header_encoding(const char *text, const char **line_start, const char **line_stop)
{
    *line_start = *line_stop = nullptr;
    // The search stops at the empty line after the header, so a message line that looks like an
    // encoding line is not mistaken for one.
    for (const char *line = text; *line && *line != '\n'; line = next_line(line)) {
        if (strncmp(line, commit_encoding_keyword, strlen(commit_encoding_keyword)))
            continue;
        const char *end = line_end(line);
        *line_start = line;
        *line_stop = *end ? end + 1 : end;
        return std::string(line + strlen(commit_encoding_keyword), end);
    }
    return std::string();
}

// Writes the parents held in the commit record, not the parent lines of its text, so parents
// changed by the walk show as changed.
void append_merge_line(text_buf *buffer, const commit_rec *commit, int abbrev)
{
    tbuf_append_text(buffer, merge_label);
    for (const commit_chain *parent = commit->parents; parent; parent = parent->next)
        tbuf_printf(buffer, " %s", revname_shortest_abbrev(parent->item->object.id, abbrev));
    tbuf_append_byte(buffer, '\n');
}

} // namespace

const char pretty_title_separator[] = " ";
// The continuation line starts with blanks, which makes a title of several lines one folded mail
// header.
const char pretty_mail_title_separator[] = "\n    ";

const char *pretty_current_encoding()
{
    // An empty text is not null, so it is returned here and ends the search;
    // pretty_reencode_message takes it as a request to leave the text alone.
    if (pretty_output_encoding)
        return pretty_output_encoding;
    if (show_encoding_cfg)
        return show_encoding_cfg;
    if (commit_encoding_cfg)
        return commit_encoding_cfg;
    return default_encoding;
}

char *pretty_reencode_message(const commit_rec *commit, const char **encoding)
{
    const char *output = pretty_current_encoding();
    // Set before the early returns, because pretty_render_commit uses the encoding even when it
    // gets no new text.
    if (encoding)
        *encoding = output;
    if (!*output || !commit->text)
        return nullptr;
    const char *line_start, *line_stop;
    std::string stored = header_encoding(commit->text, &line_start, &line_stop);
    bool has_line = line_start != nullptr;
    const char *from = has_line ? stored.c_str() : default_encoding;

    char *result;
    // The names are compared byte for byte, so "utf-8" and "UTF-8" count as different and go
    // through the conversion. When it fails, null makes the caller show the stored text.
    if (strcmp(from, output)) {
        result = utf8_convert_charset(commit->text, output, from);
        if (!result)
            return nullptr;
    } else if (!has_line) {
        return nullptr;
    } else {
        // No conversion is needed, but the text has an encoding line that the code below must
        // still remove or rewrite, so it works on a copy.
        result = mem_dup_text(commit->text);
    }

    // The encoding line now tells the output encoding, or goes for UTF-8.
    std::string text(result);
    free(result);
    // The line is searched for again, since the earlier pointers refer to the commit's own text
    // and not to this one.
    header_encoding(text.c_str(), &line_start, &line_stop);
    if (line_start) {
        // Offsets are taken because replace may move the string's storage, which would leave the
        // pointers dangling.
        size_t start = static_cast<size_t>(line_start - text.c_str());
        size_t stop = static_cast<size_t>(line_stop - text.c_str());
        std::string replacement;
        if (!utf8_encoding_is_utf8(output))
            replacement = std::string(commit_encoding_keyword) + output + "\n";
        text.replace(start, stop - start, replacement);
    }
    return mem_dup_text(text.c_str());
}

int pretty_needs_8bit(const char *text)
{
    if (!text)
        return 0;
    for (; *text; text++) {
        unsigned char c = static_cast<unsigned char>(*text);
        // The escape byte counts as well, because the ISO-2022 encodings use 7-bit bytes
        // throughout and switch character sets with escape sequences.
        if (c >= 0x80 || c == escape_byte)
            return 1;
    }
    return 0;
}

// Stops on the blank line without consuming it, so a text that starts with one gives an empty
// paragraph; callers skip leading blank lines first. With " " as separator, "Fix\nit \n\nMore"
// gives "Fix it" and returns the position of the empty line.
const char *pretty_join_paragraph(text_buf *buffer, const char *text, const char *separator)
{
    bool first = true;
    while (*text) {
        const char *end = line_end(text);
        if (is_blank_line(text, end))
            break;
        if (buffer) {
            if (!first)
                tbuf_append_text(buffer, separator);
            tbuf_append(buffer, text, trimmed_length(text, end));
        }
        first = false;
        text = *end ? end + 1 : end;
    }
    return text;
}

namespace {

// Folding white space: a line break followed by a blank continues the
// header on the next line.
bool is_fold(const char *bytes, size_t count, size_t i)
{
    return bytes[i] == '\n' && i + 1 < count && (bytes[i + 1] == ' ' || bytes[i + 1] == '\t');
}

// A mail header value must not carry raw control bytes (but for the folds
// of a value that may be folded), 8-bit bytes, or text a reader would take
// for the start of an encoded word.
bool mail_byte_needs_encoding(const char *bytes, size_t count, size_t i, bool folds)
{
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // A fold passes when folds is set, as for a title. For a display name it is not set, so a
    // newline there forces encoding.
    if (folds && is_fold(bytes, count, i))
        return false;
    return c >= 0x80 || (c < 0x20 && c != '\t') || c == 0x7f || (c == '=' && i + 1 < count && bytes[i + 1] == '?');
}

bool mail_text_needs_encoding(const char *bytes, size_t count, bool folds)
{
    for (size_t i = 0; i < count; i++)
        if (mail_byte_needs_encoding(bytes, count, i, folds))
            return true;
    return false;
}

// Bytes that stand for themselves inside an encoded word: in free text
// everything printable but the word's own delimiters; in a display name
// only letters, digits and a few marks.
bool q_byte_is_plain(unsigned char c, bool phrase)
{
    // '=', '?' and '_' have meanings of their own inside an encoded word, '_' standing for a
    // blank. A blank itself is below 0x21 and goes out as "=20".
    if (c >= 0x80 || c < 0x21 || c == 0x7f || c == '=' || c == '?' || c == '_')
        return false;
    if (!phrase)
        return true;
    return byte_is_alnum(c) || strchr(q_phrase_marks, c) != nullptr;
}

// Encoded words split only between characters and joined by folding white
// space, each line that holds one at most max_encoded_line characters: the
// first word fits after what the buffer's last line already holds (when
// not even the widest character would, the blank before it becomes a fold),
// the others follow a fold.
void append_encoded_words(text_buf *buffer, const char *bytes, size_t count, const char *charset,
                          bool phrase)
{
    // The characters of a word besides its content; the 2 taken off is the "%s" in the opening.
    // For UTF-8 this is 5 + 7 - 2 + 2 = 12.
    const size_t frame = strlen(charset) + strlen(q_opening) - 2 + strlen(q_closing);
    const size_t widest = 12; // a four-byte character, every byte escaped
    const size_t folded_column = strlen(fold_text) - 1;
    // Finds how far the buffer's last line already reaches, such as 6 after "From: ", because that
    // counts towards the line limit too.
    size_t line_start = buffer->length;
    while (line_start > 0 && buffer->data[line_start - 1] != '\n')
        line_start--;
    size_t column = buffer->length - line_start;
    // For UTF-8 this holds from column 53 on, as 53 + 12 + 12 = 77. The blank is replaced by a
    // fold and not kept before it, so no line ends in a blank.
    if (column + frame + widest > max_encoded_line && buffer->length > line_start &&
        buffer->data[buffer->length - 1] == ' ') {
        tbuf_set_length(buffer, buffer->length - 1);
        tbuf_append_text(buffer, fold_text);
        column = folded_column;
    }
    size_t i = 0;
    while (i < count) {
        if (i) {
            tbuf_append_text(buffer, fold_text);
            column = folded_column;
        }
        // In UTF-8 a word has room for 76 - 6 - 12 = 58 characters after "From: " and 63 after a
        // fold. Room is never below the widest character, so each word takes at least one and the
        // outer loop always advances.
        size_t room = column + frame + widest <= max_encoded_line ? max_encoded_line - column - frame
                                                                  : widest;
        tbuf_printf(buffer, q_opening, charset);
        size_t used = 0;
        while (i < count) {
            // The next character: a lead byte and its continuation bytes.
            size_t end = i + 1;
            // A character is kept whole because a reader decodes each encoded word on its own. The
            // limit of four bytes keeps a run of stray continuation bytes from growing into one
            // overlong character.
            while (end < count && (static_cast<unsigned char>(bytes[end]) & 0xc0) == 0x80 &&
                   end - i < 4)
                end++;
            size_t width = 0;
            // The width is worked out before anything is written, as the whole character moves to
            // the next word if it does not fit. A two-byte letter takes 6 characters.
            for (size_t k = i; k < end; k++)
                width += q_byte_is_plain(static_cast<unsigned char>(bytes[k]), phrase) ? 1 : 3;
            if (used && used + width > room)
                break;
            for (size_t k = i; k < end; k++) {
                unsigned char c = static_cast<unsigned char>(bytes[k]);
                if (q_byte_is_plain(c, phrase))
                    tbuf_append_byte(buffer, static_cast<char>(c));
                else
                    tbuf_printf(buffer, q_byte_format, c);
            }
            used += width;
            i = end;
        }
        tbuf_append_text(buffer, q_closing);
    }
}

} // namespace

void pretty_append_q_encoded(text_buf *buffer, const char *bytes, size_t count,
                             const char *charset)
{
    if (!mail_text_needs_encoding(bytes, count, true)) {
        tbuf_append(buffer, bytes, count);
        return;
    }
    // Encoded words carry the text unfolded: each fold, with the blanks
    // after it, is one blank, as a reader joins the lines of a plain value.
    std::string unfolded;
    unfolded.reserve(count);
    for (size_t i = 0; i < count; i++) {
        if (!is_fold(bytes, count, i)) {
            unfolded += bytes[i];
            continue;
        }
        // Leaves i on the last blank of the fold, so "a\n    b" becomes "a b" with one blank for
        // all five bytes.
        while (i + 1 < count && (bytes[i + 1] == ' ' || bytes[i + 1] == '\t'))
            i++;
        unfolded += ' ';
    }
    append_encoded_words(buffer, unfolded.data(), unfolded.size(), charset, false);
}

void pretty_append_mail_name(text_buf *buffer, const char *bytes, size_t count,
                             const char *charset)
{
    // Encoding is tried before quoting, and a name gets one or the other, because encoded words
    // are not recognized inside a quoted string.
    if (mail_text_needs_encoding(bytes, count, false)) {
        append_encoded_words(buffer, bytes, count, charset, true);
        return;
    }
    bool special = false;
    // strchr would also match a zero byte, through the terminator of the list, but a name holding
    // one has already been encoded above.
    for (size_t i = 0; i < count && !special; i++)
        special = strchr(mail_specials, bytes[i]) != nullptr;
    if (!special) {
        tbuf_append(buffer, bytes, count);
        return;
    }
    tbuf_append_byte(buffer, '"');
    // Quotes and backslashes are escaped so that they don't end or alter the quoted string: J. "K"
    // L becomes "J. \"K\" L".
    for (size_t i = 0; i < count; i++) {
        if (bytes[i] == '"' || bytes[i] == '\\')
            tbuf_append_byte(buffer, '\\');
        tbuf_append_byte(buffer, bytes[i]);
    }
    tbuf_append_byte(buffer, '"');
}

void pretty_append_title(int kind, const char **text, text_buf *buffer, const char *subject,
                         const char *after_subject, const char *charset, int need_8bit)
{
    // The title is collected apart from the output because the decision to encode depends on all
    // of its bytes.
    text_buf title;
    tbuf_scope release(title);
    tbuf_setup(&title, 80);
    *text = pretty_join_paragraph(&title, *text,
                                  kind == pretty_kind_email ? pretty_mail_title_separator
                                                            : pretty_title_separator);
    if (subject) {
        // The lead goes into the buffer first and unencoded, so that the encoder counts its width
        // when it fills the first line.
        tbuf_append_text(buffer, subject);
        pretty_append_q_encoded(buffer, title.data, title.length, charset);
    } else {
        tbuf_append(buffer, title.data, title.length);
    }
    tbuf_append_byte(buffer, '\n');
    // Both 0 (not known) and -1 (never) leave the MIME headers out.
    if (need_8bit > 0)
        tbuf_printf(buffer, mime_format, charset);
    if (after_subject)
        tbuf_append_text(buffer, after_subject);
    // The empty line that separates the mail headers from the message. It comes after
    // after_subject, which may therefore hold further headers.
    if (kind == pretty_kind_email)
        tbuf_append_byte(buffer, '\n');
}

void pretty_append_identity(const char *label, int kind, text_buf *buffer, const char *identity,
                            int date_mode, const char *charset)
{
    if (kind == pretty_kind_oneline)
        return;
    const char *end = line_end(identity);
    const char *close = static_cast<const char *>(memchr(identity, '>', end - identity));
    // Without a '>' there is no telling where the identity ends and the time begins, so the line
    // is left out altogether.
    if (!close)
        return;
    int64_t time;
    int zone;
    date_read_stamp(close + 1, end, &time, &zone);

    if (kind == pretty_kind_email) {
        // The search ends at the '>', so an identity without a '<' before it is written as a name
        // alone, with no address part.
        const char *open = static_cast<const char *>(memchr(identity, '<', close - identity));
        const char *name_end = open ? open : close;
        size_t name_length = trimmed_length(identity, name_end);
        tbuf_append_text(buffer, sender_label);
        pretty_append_mail_name(buffer, identity, name_length, charset);
        if (open) {
            tbuf_append_byte(buffer, ' ');
            tbuf_append(buffer, open, static_cast<size_t>(close + 1 - open));
        }
        tbuf_append_byte(buffer, '\n');
        // Mail has a prescribed date form, so the date_mode argument is ignored for this kind.
        const char *date = date_format(time, zone, date_mode_rfc2822);
        tbuf_printf(buffer, mail_date_format, date ? date : "");
        return;
    }
    // Four blanks line the name up with the date below it: "Author: " and the filler take 12
    // columns, as "AuthorDate: " does.
    const char *filler = kind == pretty_kind_fuller ? fuller_filler : "";
    tbuf_printf(buffer, identity_format, label, static_cast<int>(strlen(filler)), filler,
                static_cast<int>(close + 1 - identity), identity);
    // The medium and fuller kinds print this date; short and full end after the identity line.
    const char *date = date_format(time, zone, date_mode);
    if (kind == pretty_kind_medium)
        tbuf_printf(buffer, date_line_format, date ? date : "");
    else if (kind == pretty_kind_fuller)
        tbuf_printf(buffer, labelled_date_format, label, date ? date : "");
}

void pretty_append_body(int kind, const char **text, text_buf *buffer, int indent)
{
    bool started = false;
    const char *at = *text;
    while (*at) {
        const char *end = line_end(at);
        size_t length = trimmed_length(at, end);
        const char *next = *end ? end + 1 : end;
        // Empty lines before the first text are dropped. After it, an empty line ends the short
        // kind, which shows one paragraph, and is kept in the others.
        if (!length) {
            if (!started) {
                at = next;
                continue;
            }
            if (kind == pretty_kind_short)
                break;
        }
        started = true;
        // An empty line gets no indent, so that no trailing blanks are written.
        if (length)
            tbuf_append_spaces(buffer, indent);
        tbuf_append(buffer, at, length);
        tbuf_append_byte(buffer, '\n');
        at = next;
    }
    *text = at;
}

void pretty_render_commit(int kind, const commit_rec *commit, text_buf *buffer,
                          const pretty_context *context)
{
    // Comes before the test for missing text, so a user format is expanded even for a commit
    // without text.
    if (kind == pretty_kind_user) {
        const char *format = pretty_user_format();
        pretty_expand_user_format(commit, format ? format : "", buffer, context);
        return;
    }
    if (!commit->text)
        return;
    const char *encoding = nullptr;
    char *reencoded = pretty_reencode_message(commit, &encoding);
    // Frees the re-encoded text on every return below. text and at may point into it, so neither
    // may outlive this call.
    mem_owned_text release(reencoded);
    const char *text = reencoded ? reencoded : commit->text;

    int indent = kind == pretty_kind_oneline || kind == pretty_kind_email ? 0 : 4;
    int need_8bit = context->need_8bit;
    // The message is examined only while the caller has left the matter open with 0; a 1 or -1 is
    // taken as it is. The header is not looked at, as its names are encoded separately.
    if (kind == pretty_kind_email && need_8bit == 0) {
        const char *blank = strstr(text, "\n\n");
        if (blank && pretty_needs_8bit(blank + 2))
            need_8bit = 1;
    }

    // The header, up to its empty line.
    const char *at = text;
    bool merge_line_done = false;
    while (*at && *at != '\n') {
        const char *end = line_end(at);
        const char *next = *end ? end + 1 : end;
        // The raw kind copies each header line before the parent check, so a malformed parent line
        // is shown and not fatal.
        if (kind == pretty_kind_raw) {
            tbuf_append(buffer, at, static_cast<size_t>(next - at));
            at = next;
            continue;
        }
        size_t parent_keyword = strlen(commit_parent_keyword);
        if (!strncmp(at, commit_parent_keyword, parent_keyword)) {
            // The length is "parent " (7), 40 digits and a newline. The second test is needed
            // because a last line of 48 characters without a newline would pass the first.
            if (static_cast<size_t>(next - at) != parent_line_length || *end != '\n')
                fatal_exit("bad parent line in commit %s", hex_from_content_id(commit->object.id));
            at = next;
            continue;
        }
        // Done at the first line that is not a parent line, which puts the merge line ahead of the
        // author.
        if (!merge_line_done) {
            merge_line_done = true;
            tbuf_reserve(buffer, 20 + 50 * commit_chain_length(commit->parents));
            // Relies on the order of the kind constants: medium, short, full and fuller pass,
            // while oneline and email lie above them. A merge has at least two parents.
            if (kind <= pretty_kind_fuller && commit->parents && commit->parents->next)
                append_merge_line(buffer, commit, context->abbrev);
        }
        if (!strncmp(at, commit_author_keyword, strlen(commit_author_keyword)))
            pretty_append_identity(author_label, kind, buffer,
                                   at + strlen(commit_author_keyword), context->date_mode,
                                   encoding);
        else if ((kind == pretty_kind_full || kind == pretty_kind_fuller) &&
                 !strncmp(at, commit_committer_keyword, strlen(commit_committer_keyword)))
            pretty_append_identity(committer_label, kind, buffer,
                                   at + strlen(commit_committer_keyword), context->date_mode,
                                   encoding);
        at = next;
    }
    if (*at == '\n')
        at++;
    // The blank line between header and message. With a subject lead it is left out, because the
    // subject has to follow the other mail headers directly.
    if (kind != pretty_kind_oneline && !context->subject)
        tbuf_append_byte(buffer, '\n');

    // The message, from its first line that holds anything.
    while (*at) {
        const char *end = line_end(at);
        if (!is_blank_line(at, end))
            break;
        at = *end ? end + 1 : end;
    }

    if (kind == pretty_kind_oneline || kind == pretty_kind_email) {
        pretty_append_title(kind, &at, buffer, context->subject, context->after_subject,
                            encoding, need_8bit);
        if (kind == pretty_kind_oneline) {
            // pretty_append_title ends with a newline, which is taken off here so that the caller
            // decides what follows the subject.
            tbuf_trim_end(buffer);
            return;
        }
        size_t title_end = buffer->length;
        pretty_append_body(kind, &at, buffer, 0);
        tbuf_trim_end(buffer);
        tbuf_append_byte(buffer, '\n');
        // With an empty body the trim also removes the blank line after the headers. A title that
        // ended "T\n\n" is then "T\n", one short of title_end, and the second newline restores the
        // separation.
        if (buffer->length <= title_end)
            tbuf_append_byte(buffer, '\n');
        return;
    }
    pretty_append_body(kind, &at, buffer, indent);
    // Leaves exactly one newline at the end, however many empty lines the message closed with.
    tbuf_trim_end(buffer);
    tbuf_append_byte(buffer, '\n');
    // Reached by raw, medium, short, full and fuller alone; oneline, email and the user kind have
    // returned by now, so show_notes has no effect on them here.
    if (context->show_notes)
        notes_format_display(commit->object.id, buffer, pretty_current_encoding(),
                             notes_show_header | notes_show_indent);
}
