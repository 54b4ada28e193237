// One message into message text, patch and header information.
#include "diff/mail/mail_info.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/utf8.h"
#include "platform/platform.h"

namespace {

// Turns one mail message into three outputs: message text, patch text and a short header block.
// The message's own headers are read first, then the body is taken line by line, undoing the
// transfer encoding and stepping through multipart boundaries. The resulting text goes through one
// filter that sends it to the message until a patch start is seen and to the patch from then on.
// Headers found in the mail and at the top of the body are kept apart in a shared state, and the
// choice between them is made at the end, once it is known whether a patch was found.
const char *const header_names[] = {"From", "Subject", "Date", nullptr};
constexpr int header_count = 3;
// The slots index header_names as well as the have and value arrays of mail_state, so they must
// follow the order of the names above. "Date" has no slot because it is printed by the general
// branch.
constexpr int author_slot = 0;
constexpr int subject_slot = 1;
constexpr size_t max_boundaries = 5;

struct mail_state {
    const mail_settings *settings;
    FILE *in, *msg, *patch;
    // 0 while text goes to msg, 1 once a patch start was seen. filter_line makes this change and
    // nothing sets it back, so later parts of a multipart message also go to the patch.
    int stage = 0;
    // True while no ordinary text has been met yet, and again after a cut line. While it holds,
    // blank lines are dropped and in-body headers may be recognised.
    bool top = true;
    int transfer = 0; // 0 none, 1 quoted-printable, 2 base-64
    bool non_text = false;
    std::string charset;
    // A stack of open multipart boundaries, innermost last, each stored with its leading "--" so
    // that it can be compared directly with the start of a line.
    std::vector<std::string> boundaries;
    bool have_mail[header_count] = {};
    std::string mail_values[header_count];
    bool have_body[header_count] = {};
    std::string body_values[header_count];
    int patch_lines = 0;
    bool failed = false;
};

// The newline stays in the line, and a last line without one is still returned. False therefore
// means that the input ended before a single character was read.
bool read_line(FILE *in, std::string *line)
{
    line->clear();
    int c;
    while ((c = getc(in)) != EOF) {
        line->push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    return !line->empty();
}

void trim_end(std::string *text)
{
    while (!text->empty() && isspace(static_cast<unsigned char>(text->back())))
        text->pop_back();
}

std::string trimmed(const std::string &text)
{
    size_t a = 0, b = text.size();
    while (a < b && isspace(static_cast<unsigned char>(text[a])))
        a++;
    while (b > a && isspace(static_cast<unsigned char>(text[b - 1])))
        b--;
    return text.substr(a, b - a);
}

// A run of blanks is remembered and written as one space just before the next visible character,
// so leading and trailing runs vanish: "  a \n b " becomes "a b". This also unfolds headers joined
// with newlines.
std::string squeeze(const std::string &text)
{
    std::string out;
    bool space = false;
    for (char c : text) {
        if (isspace(static_cast<unsigned char>(c))) {
            space = true;
            continue;
        }
        if (space && !out.empty())
            out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    return out;
}

bool contains_nocase(const std::string &text, const char *word)
{
    size_t n = strlen(word);
    for (size_t i = 0; i + n <= text.size(); i++)
        if (!strncasecmp(text.c_str() + i, word, n))
            return true;
    return false;
}

// An empty from means the charset is unknown: text that is already valid UTF-8 is kept when the
// target is UTF-8, and anything else is read as ISO8859-1. When source and target names match
// apart from case, the text is returned without being checked.
std::string convert(const mail_state *m, const std::string &text, const std::string &from)
{
    const std::string &target = m->settings->target;
    if (target.empty())
        return text;
    std::string source = from;
    if (source.empty()) {
        if (utf8_encoding_is_utf8(target.c_str()) && utf8_is_valid(text.c_str()))
            return text;
        source = "ISO8859-1";
    }
    if (!strcasecmp(source.c_str(), target.c_str()))
        return text;
    char *out = utf8_convert_charset(text.c_str(), target.c_str(), source.c_str());
    if (!out)
        fatal_exit("cannot convert from %s to %s", source.c_str(), target.c_str());
    std::string result = out;
    // The converter's result is a separate C buffer, copied into a string first and then released
    // here.
    free(out);
    return result;
}

// Decodes the encoded words of a header value.
std::string decode_value(const mail_state *m, const std::string &value)
{
    std::string out;
    size_t at = 0;
    bool any = false;
    bool after_word = false;
    while (at < value.size()) {
        size_t start = value.find("=?", at);
        if (start == std::string::npos)
            break;
        std::string between = value.substr(at, start - at);
        // Blanks that merely separate two encoded words are dropped, since a long text may be
        // split over several words: "=?UTF-8?Q?a_b?= =?UTF-8?Q?c?=" gives "a bc". Blanks next to
        // plain text are kept.
        if (!(after_word && trimmed(between).empty()))
            out += between;
        size_t q1 = value.find('?', start + 2);
        if (q1 == std::string::npos || q1 + 2 >= value.size() || value[q1 + 2] != '?')
            return any ? value : convert(m, value, std::string());
        std::string charset = value.substr(start + 2, q1 - start - 2);
        char letter = value[q1 + 1];
        // The search begins after the '?' that follows the encoding letter. Otherwise a word whose
        // text starts with an escape, as in "?Q?=41?=", would seem to end at that first "?=".
        size_t end = value.find("?=", q1 + 3);
        if (end == std::string::npos)
            return value;
        std::string encoded = value.substr(q1 + 3, end - q1 - 3);
        std::string decoded;
        if (letter == 'b' || letter == 'B')
            decoded = mail_decode_base64(encoded);
        else if (letter == 'q' || letter == 'Q')
            decoded = mail_decode_qp(encoded, true);
        else
            return value;
        out += convert(m, decoded, charset);
        any = true;
        after_word = true;
        at = end + 2;
    }
    if (!any)
        return convert(m, value, std::string());
    out += value.substr(at);
    return out;
}

// The value of a parameter of a header value, or an empty text.
std::string get_param(const std::string &value, const char *attribute)
{
    size_t n = strlen(attribute);
    // The attribute is passed with its '=' and matched without regard to case at any position; the
    // first match wins. A quoted value runs to the next quote, so it may hold blanks or
    // semicolons, while a bare one ends at a semicolon, space or tab.
    for (size_t i = 0; i + n <= value.size(); i++) {
        if (strncasecmp(value.c_str() + i, attribute, n))
            continue;
        size_t p = i + n;
        if (p < value.size() && value[p] == '"') {
            size_t e = value.find('"', p + 1);
            return value.substr(p + 1, e == std::string::npos ? std::string::npos : e - p - 1);
        }
        size_t e = value.find_first_of("; \t", p);
        return value.substr(p, e == std::string::npos ? std::string::npos : e - p);
    }
    return std::string();
}

// Needs the name, a colon and one blank character, and reports where the value begins: for
// "Subject: x" the name has 7 characters and value_at is 9. The output is left untouched when the
// result is false.
bool header_named(const std::string &line, const char *name, size_t *value_at)
{
    size_t n = strlen(name);
    if (line.size() < n + 2 || strncasecmp(line.c_str(), name, n) || line[n] != ':' ||
        !isspace(static_cast<unsigned char>(line[n + 1])))
        return false;
    *value_at = n + 2;
    return true;
}

// 1 when the line was a header this reader knows.
int take_header(mail_state *m, const std::string &line, bool body, bool overwrite)
{
    bool *have = body ? m->have_body : m->have_mail;
    std::string *values = body ? m->body_values : m->mail_values;
    size_t at;
    for (int i = 0; header_names[i]; i++) {
        // Without overwrite the first value wins, and a repeated header falls through to the tests
        // below. At the top of the body, a second "Subject: " line is thus not taken and counts as
        // message text.
        if (have[i] && !overwrite)
            continue;
        if (header_named(line, header_names[i], &at)) {
            values[i] = decode_value(m, line.substr(at));
            have[i] = true;
            return 1;
        }
    }
    if (header_named(line, "Content-Type", &at)) {
        std::string value = "Content-Type: " + decode_value(m, line.substr(at));
        if (!contains_nocase(value, "text/"))
            m->non_text = true;
        std::string boundary = get_param(value, "boundary=");
        if (!boundary.empty()) {
            if (m->boundaries.size() >= max_boundaries) {
                con_print_stream(stderr, "Too many boundaries to handle\n");
                exit(1);
            }
            m->boundaries.push_back("--" + boundary);
        }
        // A type without a charset parameter clears the previous one, which leaves convert to
        // guess the encoding from the text.
        m->charset = get_param(value, "charset=");
        return 1;
    }
    if (header_named(line, "Content-Transfer-Encoding", &at)) {
        std::string value = decode_value(m, line.substr(at));
        if (contains_nocase(value, "base64"))
            m->transfer = 2;
        else if (contains_nocase(value, "quoted-printable"))
            m->transfer = 1;
        else
            m->transfer = 0;
        return 1;
    }
    if (line.size() > 5 && !strncmp(line.c_str(), ">From", 5) && isspace(static_cast<unsigned char>(line[5])))
        return 1;
    if (line.size() > 7 && !strncmp(line.c_str(), "[PATCH]", 7) && isspace(static_cast<unsigned char>(line[7]))) {
        // The whole line becomes the subject, tag included, even if one was already stored;
        // clean_subject deals with the tag later.
        values[subject_slot] = line;
        have[subject_slot] = true;
        return 1;
    }
    return 0;
}

// A name before the colon must be non-empty and made of printable ASCII without blanks, hence the
// two ranges on either side of ':'. The "From " and ">From " lines are let through first because
// their blank would fail that test.
bool is_header_line(const std::string &line)
{
    if (!strncmp(line.c_str(), "From ", 5) || !strncmp(line.c_str(), ">From ", 6))
        return true;
    size_t i = 0;
    while (i < line.size()) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c == ':')
            return i > 0;
        if (!((c >= '!' && c <= '9') || (c >= ';' && c <= '~')))
            return false;
        i++;
    }
    return false;
}

// The next header line with its continuations; "\n" for the end of the
// headers; false at the end of the input.
bool next_header(FILE *in, std::string *line)
{
    if (!read_line(in, line))
        return false;
    trim_end(line);
    if (line->empty()) {
        line->assign(1, '\n');
        return true;
    }
    if (!is_header_line(*line)) {
        // The added newline makes a line that is no header come back in a form that differs from
        // the lone "\n" marking the end, so the callers' loops go on past it.
        line->push_back('\n');
        return true;
    }
    for (;;) {
        int c = getc(in);
        // Looking one character ahead decides whether the header goes on. A blank is consumed and
        // the rest of that line is joined after a newline; any other character is pushed back for
        // the next read.
        if (c != ' ' && c != '\t') {
            if (c != EOF)
                ungetc(c, in);
            break;
        }
        std::string more;
        read_line(in, &more);
        trim_end(&more);
        *line += "\n" + more;
    }
    return true;
}

// Accepts "--- a/file" as well as "---" followed by nothing but blanks up to the newline. "----"
// is refused, since the character after the three dashes must be a blank or the newline.
bool is_patch_start(const std::string &line)
{
    if (!strncmp(line.c_str(), "diff -", 6) || !strncmp(line.c_str(), "Index: ", 7))
        return true;
    if (line.size() > 3 && !strncmp(line.c_str(), "---", 3)) {
        const char *p = line.c_str() + 3;
        if (*p == ' ' && p[1] && !isspace(static_cast<unsigned char>(p[1])))
            return true;
        if (*p == '\n')
            return true;
        while (*p && *p != '\n' && isspace(static_cast<unsigned char>(*p)))
            p++;
        if (*p == '\n')
            return true;
    }
    return false;
}

void filter_line(mail_state *m, const std::string &input)
{
    if (m->stage == 1) {
        // Patch lines are written as received, without charset conversion, because a patch has to
        // match the bytes of the files it applies to.
        out_fwrite(input.data(), 1, input.size(), m->patch);
        m->patch_lines++;
        return;
    }
    if (m->stage > 1 || !m->msg)
        return;
    std::string line = input;
    if (m->top) {
        if (line.empty() || line == "\n")
            return;
        if (m->settings->inbody_headers) {
            std::string header = line;
            trim_end(&header);
            // A recognised header is swallowed while top stays true, so several in a row are
            // taken, with blank lines allowed between them. The first other line ends this state.
            if (take_header(m, header, true, false))
                return;
        }
        m->top = false;
    }
    if (!m->settings->target.empty())
        line = convert(m, line, m->charset);
    if (m->settings->scissors && mail_is_cut_line(line)) {
        // The message file must be seekable: it is flushed, rewound and then truncated, so text
        // above the cut neither remains nor leaves a gap before what is written next.
        if (out_fflush(m->msg) || fseek(m->msg, 0, SEEK_SET) ||
            compat_truncate_descriptor(fileno(m->msg), 0))
            fatal_errno_exit("could not rewind the message file");
        // Reading starts afresh below the cut, so in-body headers found above it are forgotten and
        // those right after it count instead.
        m->top = true;
        for (int i = 0; i < header_count; i++) {
            m->have_body[i] = false;
            m->body_values[i].clear();
        }
        return;
    }
    if (is_patch_start(line)) {
        // The message file is closed here, and the null pointer tells mail_split_message not to
        // close it again. The line that starts the patch belongs to the patch.
        fclose(m->msg);
        m->msg = nullptr;
        m->stage = 1;
        out_fwrite(input.data(), 1, input.size(), m->patch);
        m->patch_lines++;
        return;
    }
    out_fwrite(line.data(), 1, line.size(), m->msg);
}

// Skips to the line that begins with the innermost boundary: false at the
// end of the input.
bool skip_to_boundary(mail_state *m, std::string *line)
{
    // At least one boundary must be open, as back() on an empty stack is undefined; process_body
    // checks this before each call.
    const std::string &boundary = m->boundaries.back();
    while (read_line(m->in, line))
        if (!line->compare(0, boundary.size(), boundary))
            return true;
    return false;
}

// A decoded input line need not end where a text line ends, so the unfinished tail waits in held
// for the next call. Chunks "ab\ncd" and "ef\n" reach filter_line as "ab\n" and "cdef\n". This
// keeps the tests for headers, cut lines and patch starts working on whole lines.
void pass_decoded(mail_state *m, const std::string &data, std::string *held)
{
    if (m->non_text) {
        filter_line(m, *held + data);
        held->clear();
        return;
    }
    std::string text = *held + data;
    held->clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            *held = text.substr(start);
            return;
        }
        filter_line(m, text.substr(start, nl + 1 - start));
        start = nl + 1;
    }
}

void process_body(mail_state *m)
{
    std::string line, held;
    if (!m->boundaries.empty() && !skip_to_boundary(m, &line))
        return;
    if (m->boundaries.empty() && !read_line(m->in, &line))
        return;
    for (;;) {
        if (!m->boundaries.empty() && !line.compare(0, m->boundaries.back().size(), m->boundaries.back())) {
            // The tail of the finished part goes out before its charset and transfer encoding are
            // reset, and does not run into the next part.
            if (!held.empty()) {
                filter_line(m, held);
                held.clear();
            }
            bool next_part = true;
            // A closing boundary pops its level and skips to the next line with the enclosing one.
            // That line may itself be a closing one, as when an inner "--b--" is followed by an
            // outer "--a--", hence the loop. When the last level closes, the rest of the input is
            // left unread.
            while (!m->boundaries.empty() &&
                   !line.compare(0, m->boundaries.back().size() + 2, m->boundaries.back() + "--")) {
                m->boundaries.pop_back();
                filter_line(m, "\n");
                if (m->boundaries.empty() || !skip_to_boundary(m, &line)) {
                    next_part = false;
                    break;
                }
            }
            if (!next_part)
                return;
            // Encoding, charset and text kind belong to a single part, so they return to their
            // defaults before its headers are read; otherwise a plain part after a base-64 one
            // would be decoded.
            m->transfer = 0;
            m->charset.clear();
            m->non_text = false;
            std::string header;
            while (next_header(m->in, &header) && header != "\n")
                take_header(m, header, false, false);
            if (!read_line(m->in, &line))
                break;
            continue;
        }
        // Each input line is decoded on its own, and base-64 bits left at its end are not carried
        // over, so a line is expected to hold whole groups of four characters.
        if (m->transfer == 1)
            pass_decoded(m, mail_decode_qp(line, false), &held);
        else if (m->transfer == 2)
            pass_decoded(m, mail_decode_base64(line), &held);
        else
            filter_line(m, line);
        if (!read_line(m->in, &line))
            break;
    }
    if (!held.empty())
        filter_line(m, held);
}

// Strips prefixes from the front until ordinary text appears: "Re: [PATCH 1/2] fix: bug" becomes
// "fix: bug". With keep_brackets, "[net] [PATCH] x" becomes "[net] x", because at moves past the
// kept bracket and only those with "PATCH" are erased. An unclosed bracket ends the stripping.
std::string clean_subject(const mail_state *m, const std::string &subject)
{
    if (m->settings->keep_subject)
        return subject;
    std::string s = subject;
    size_t at = 0;
    while (at < s.size()) {
        char c = s[at];
        if (s.size() - at > 3 && (c == 'r' || c == 'R') && !strncasecmp(s.c_str() + at + 1, "e:", 2)) {
            s.erase(at, 3);
            continue;
        }
        if (c == ' ' || c == '\t' || c == ':') {
            // Nothing kept yet: dropped; after a kept bracket: kept.
            if (at)
                at++;
            else
                s.erase(at, 1);
            continue;
        }
        if (c == '[') {
            size_t close = s.find(']', at);
            if (close == std::string::npos)
                break;
            size_t length = close - at + 1;
            if (!m->settings->keep_brackets ||
                (length >= 7 && s.substr(at, length).find("PATCH") != std::string::npos)) {
                s.erase(at, length);
                continue;
            }
            at = close + 1;
            continue;
        }
        break;
    }
    return squeeze(trimmed(s));
}

// A name shorter than 3 or longer than 60 characters, or one holding address characters, is
// replaced by the address.
std::string sane_name(const std::string &name, const std::string &email)
{
    if (name.size() < 3 || name.size() > 60 || name.find_first_of("@<>") != std::string::npos)
        return email;
    return name;
}

void parse_author(const std::string &value, std::string *name, std::string *email)
{
    size_t at = value.find('@');
    if (at == std::string::npos) {
        // Without an '@' the text between '<' and '>' still serves as the address. If there is no
        // such pair, the whole value becomes the name and the address stays as it was.
        size_t lt = value.find('<');
        size_t gt = lt == std::string::npos ? lt : value.find('>', lt);
        if (email->empty() && gt != std::string::npos) {
            *email = value.substr(lt + 1, gt - lt - 1);
            *name = sane_name(trimmed(value.substr(0, lt)), *email);
        } else {
            *name = trimmed(value);
        }
        return;
    }
    std::string v = value;
    // The address grows from the '@' to the left up to a blank or '<', and to the right up to a
    // blank or '>'. For "u@h (Full Name)" it is "u@h", and what remains loses its parentheses to
    // give "Full Name".
    size_t start = at;
    while (start > 0 && !isspace(static_cast<unsigned char>(v[start - 1])) && v[start - 1] != '<')
        start--;
    if (start > 0 && v[start - 1] == '<')
        v[start - 1] = ' ';
    size_t end = v.find_first_of(" \n\t\r\v\f>", at);
    if (end == std::string::npos)
        end = v.size();
    *email = v.substr(start, end - start);
    v.erase(start, end - start + (end < v.size() ? 1 : 0));
    std::string rest = trimmed(squeeze(v));
    if (rest.size() >= 2 && rest.front() == '(' && rest.back() == ')')
        rest = rest.substr(1, rest.size() - 2);
    *name = sane_name(trimmed(rest), *email);
}

} // namespace

// Each character adds six bits and a byte is taken once eight are present. "QQ==" gives 16 and 16,
// so 12 bits hold 1040; shifting out the 4 spare bits leaves 65, the letter A, and the padding is
// skipped.
std::string mail_decode_base64(const std::string &text)
{
    std::string out;
    unsigned long bits = 0;
    int count = 0;
    for (char ch : text) {
        int v;
        if (ch >= 'A' && ch <= 'Z')
            v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z')
            v = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9')
            v = ch - '0' + 52;
        else if (ch == '+')
            v = 62;
        else if (ch == '/')
            v = 63;
        else
            continue;
        // Bytes come out as soon as their bits are in, so a group cut short
        // by padding keeps the bytes it carries.
        bits = (bits << 6 | static_cast<unsigned long>(v)) & 0xffffff;
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    return out;
}

// With underscore set, "a_b=5Fc" becomes "a b_c": an escaped byte is written before the '_' test,
// so a real underscore survives. A '=' that starts neither an escape nor a soft break is kept as
// it is.
std::string mail_decode_qp(const std::string &text, bool underscore)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '=') {
            if (i + 1 >= text.size() || text[i + 1] == '\n' ||
                (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n'))
                break;
            if (i + 2 < text.size() + 0 && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                out.push_back(static_cast<char>(strtol(text.substr(i + 1, 2).c_str(), nullptr, 16)));
                i += 2;
                continue;
            }
        }
        if (underscore && c == '_')
            c = ' ';
        out.push_back(c);
    }
    return out;
}

// Compares how much of the line is dashes, marks and the blanks within their runs. "-- >8 --" with
// its newline has 8 visible columns, 9 counted as dashes and 3 as blanks: 8 < 27 and 6 < 9, so it
// is a cut line. Other words widen the visible span without adding dashes, so a sentence that
// merely mentions a mark fails.
int mail_is_cut_line(const std::string &line)
{
    static const char *const marks[] = {">8", "8<", ">%", "%<"};
    int dashes = 0, blanks = 0, scissors = 0;
    bool in_run = false;
    long first = -1, last = -1;
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (isspace(static_cast<unsigned char>(c))) {
            if (in_run) {
                dashes++;
                blanks++;
            }
            continue;
        }
        if (first < 0)
            first = static_cast<long>(i);
        last = static_cast<long>(i);
        if (c == '-') {
            in_run = true;
            dashes++;
            continue;
        }
        bool mark = false;
        for (const char *m : marks)
            if (i + 1 < line.size() && line[i] == m[0] && line[i + 1] == m[1])
                mark = true;
        if (mark) {
            in_run = true;
            dashes += 2;
            scissors += 2;
            last = static_cast<long>(i + 1);
            i++;
            continue;
        }
        in_run = false;
    }
    long visible = last - first + 1;
    return scissors > 0 && visible >= 8 && visible < 3 * dashes && 2 * blanks < dashes;
}

int mail_split_message(const mail_settings *settings, FILE *in, FILE *msg, FILE *patch, FILE *info)
{
    mail_state m;
    m.settings = settings;
    m.in = in;
    m.msg = msg;
    m.patch = patch;
    int c;
    // Blank lines before the first header must go, because next_header would report them as the
    // end of the headers.
    while ((c = getc(in)) != EOF && isspace(c))
        ;
    if (c != EOF)
        ungetc(c, in);
    std::string header;
    while (next_header(in, &header) && header != "\n")
        take_header(&m, header, false, true);
    process_body(&m);
    if (m.msg)
        fclose(m.msg);

    std::string name, email;
    for (int i = 0; header_names[i]; i++) {
        const std::string *value = nullptr;
        // In-body headers count only if a patch was found; without one the mail's own headers are
        // used. A header present in neither place gets no line.
        if (m.patch_lines && m.have_body[i])
            value = &m.body_values[i];
        else if (m.have_mail[i])
            value = &m.mail_values[i];
        if (!value)
            continue;
        if (i == subject_slot) {
            std::string subject = clean_subject(&m, *value);
            size_t start = 0;
            // A subject still holds newlines only when keep_subject left it uncleaned, and each of
            // its lines then gets its own "Subject:" line. The test comes last so that an empty
            // subject is printed once too.
            do {
                size_t nl = subject.find('\n', start);
                out_fprintf(info, "Subject: %s\n", subject.substr(start, nl == std::string::npos ? std::string::npos : nl - start).c_str());
                start = nl == std::string::npos ? subject.size() : nl + 1;
            } while (start < subject.size());
        } else if (i == author_slot) {
            parse_author(*value, &name, &email);
            out_fprintf(info, "Author: %s\nEmail: %s\n", name.c_str(), email.c_str());
        } else {
            out_fprintf(info, "%s: %s\n", header_names[i], squeeze(*value).c_str());
        }
    }
    out_fputc('\n', info);
    return m.failed ? 1 : 0;
}
