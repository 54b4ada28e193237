// Keyword markers: "$Id$" expanded with the blob's id on the way out and
// collapsed again on the way in.
#include <cstring>
#include <string>

#include "base/text/text_buf.h"
#include "index/convert/convert.h"
#include "index/convert/convert_steps.h"
#include "objects/hash/content_id.h"

namespace {

// Finds keyword markers and rewrites them, either over a whole buffer or, for collapsing, piece by
// piece. The buffer versions first call conv_count_keywords, which lets content without markers
// return at once, then copy the text between '$' bytes and decide at each '$' whether a marker
// starts there. They build a separate result and hand it to out only when something changed. The
// piecewise version keeps an unfinished marker in conv_collapse_state between calls, so
// conv_collapse_end has to follow the last piece or the held bytes are lost.
const char keyword[] = "Id";
constexpr size_t keyword_length = sizeof keyword - 1;

// 1 when a '$' at position is followed by the keyword and at least one
// more byte.
bool keyword_at(const char *data, size_t length, size_t position)
{
    // Needs position < length, or the unsigned subtraction wraps. The strict comparison lets
    // callers read the byte after the keyword: "$Id" gives 2 > 2 and is refused, "$Id$" gives 3 >
    // 2 and passes.
    return length - position - 1 > keyword_length &&
           !memcmp(data + position + 1, keyword, keyword_length);
}

const char *find_byte(const char *data, size_t from, size_t length, char byte)
{
    return static_cast<const char *>(memchr(data + from, byte, length - from));
}

bool holds_byte(const char *data, size_t from, size_t to, char byte)
{
    // The from < to test covers short markers, where the caller's start lies past its end, and
    // keeps to - from from wrapping.
    return from < to && memchr(data + from, byte, to - from);
}

} // namespace

int conv_count_keywords(const char *data, size_t length)
{
    int count = 0;
    size_t at = 0;
    while (at < length) {
        const char *dollar = find_byte(data, at, length, '$');
        if (!dollar)
            break;
        size_t position = static_cast<size_t>(dollar - data);
        at = position + 1;
        if (!keyword_at(data, length, position))
            continue;
        size_t after = position + 1 + keyword_length;
        if (data[after] == '$') {
            count++;
            at = after + 1;
        } else if (data[after] == ':') {
            size_t scan = after + 1;
            while (scan < length && data[scan] != '$' && data[scan] != '\n')
                scan++;
            // The scan met no further '$', so no later marker can exist either. After a line end,
            // by contrast, at still stands just past the opening '$' and the search goes on from
            // there.
            if (scan == length)
                break;
            if (data[scan] == '$') {
                count++;
                at = scan + 1;
            }
        }
    }
    return count;
}

int conv_expand_keywords(const char *data, size_t length, text_buf *out)
{
    int count = conv_count_keywords(data, length);
    if (!count)
        return 0;
    content_id id;
    // The id is that of the input before expansion, the repository form, since the expanded text
    // can't contain its own hash.
    odb_hash_buffer(data, length, "blob", &id);
    char expanded[64];
    snprintf(expanded, sizeof expanded, "$%s: %s $", keyword, hex_from_content_id(id));

    text_buf result;
    // With an id of 40 hex digits the expanded marker has 5 + 40 + 2 = 47 bytes, 43 more than the
    // 4 of "$Id$".
    tbuf_setup(&result, length + 43 * static_cast<size_t>(count));
    size_t at = 0;
    while (at < length) {
        const char *dollar = find_byte(data, at, length, '$');
        if (!dollar) {
            tbuf_append(&result, data + at, length - at);
            break;
        }
        size_t position = static_cast<size_t>(dollar - data);
        tbuf_append(&result, data + at, position - at);
        at = position + 1;
        if (!keyword_at(data, length, position)) {
            tbuf_append_byte(&result, '$');
            continue;
        }
        size_t after = position + 1 + keyword_length;
        if (data[after] == '$') {
            tbuf_append_text(&result, expanded);
            at = after + 1;
            continue;
        }
        if (data[after] != ':') {
            tbuf_append_byte(&result, '$');
            continue;
        }
        const char *closing = find_byte(data, after + 1, length, '$');
        if (!closing) {
            // No marker can close any more: the rest stays as it is.
            tbuf_append(&result, data + position, length - position);
            break;
        }
        size_t end = static_cast<size_t>(closing - data);
        // Only the opening '$' is passed on. The '$' found on a later line may itself open a
        // marker, so it must be looked at again.
        if (holds_byte(data, after + 1, end, '\n')) {
            tbuf_append_byte(&result, '$');
            continue;
        }
        // A blank inside the value: the marker was written by someone else.
        size_t value_start = position + 5;
        if (end >= 1 && (holds_byte(data, value_start, end - 1, ' ') ||
                         holds_byte(data, value_start, end - 1, '\t'))) {
            tbuf_append(&result, data + position, end + 1 - position);
        } else {
            tbuf_append_text(&result, expanded);
        }
        at = end + 1;
    }
    // Markers kept as written were counted too, so the result can equal the input even though
    // count wasn't 0.
    if (result.length == length && !memcmp(result.data, data, length)) {
        tbuf_free_data(&result);
        return 0;
    }
    conv_take_result(out, &result);
    return 1;
}

int conv_collapse_keywords(const char *data, size_t length, text_buf *out)
{
    if (!conv_count_keywords(data, length))
        return 0;
    text_buf result;
    tbuf_setup(&result, length);
    bool changed = false;
    size_t at = 0;
    while (at < length) {
        const char *dollar = find_byte(data, at, length, '$');
        if (!dollar) {
            tbuf_append(&result, data + at, length - at);
            break;
        }
        size_t position = static_cast<size_t>(dollar - data);
        tbuf_append(&result, data + at, position - at);
        at = position + 1;
        size_t after = position + 1 + keyword_length;
        // A plain "$Id$" also ends up here and is copied through, leaving changed false. Unlike
        // expansion, collapsing doesn't look for blanks in the value: "$Id: a b $" becomes "$Id$"
        // as well.
        if (!keyword_at(data, length, position) || data[after] != ':') {
            tbuf_append_byte(&result, '$');
            continue;
        }
        const char *closing = find_byte(data, after + 1, length, '$');
        if (!closing) {
            tbuf_append(&result, data + position, length - position);
            break;
        }
        size_t end = static_cast<size_t>(closing - data);
        if (holds_byte(data, after + 1, end, '\n')) {
            tbuf_append_byte(&result, '$');
            continue;
        }
        tbuf_append_byte(&result, '$');
        tbuf_append_text(&result, keyword);
        tbuf_append_byte(&result, '$');
        changed = true;
        at = end + 1;
    }
    if (!changed) {
        tbuf_free_data(&result);
        return 0;
    }
    conv_take_result(out, &result);
    return 1;
}

void conv_collapse_add(conv_collapse_state *state, const char *data, size_t length,
                       std::string *out)
{
    static const char opening[] = "Id:";
    std::string &held = state->held;
    size_t at = 0;
    while (at < length) {
        if (held.empty()) {
            const char *dollar = find_byte(data, at, length, '$');
            size_t end = dollar ? static_cast<size_t>(dollar - data) : length;
            out->append(data + at, end - at);
            at = end;
            if (dollar) {
                held.assign(1, '$');
                at++;
            }
            continue;
        }
        // The length of held is the whole parser state: 1 to 3 bytes mean that the opening is
        // still being matched, 4 or more that the value is being collected. A marker can therefore
        // be cut at any byte: "$Id: 12" emits nothing, and "34 $" in the next call completes it to
        // "$Id$".
        size_t matched = held.size() - 1;
        if (matched < keyword_length + 1) {
            if (data[at] == opening[matched]) {
                held.push_back(data[at++]);
                continue;
            }
            // No marker: what was held passes as it is, and this byte is
            // looked at afresh (it may be the next '$').
            out->append(held);
            held.clear();
            continue;
        }
        size_t end = at;
        while (end < length && data[end] != '$' && data[end] != '\n')
            end++;
        held.append(data + at, end - at);
        at = end;
        if (end == length)
            break;
        if (data[end] == '$') {
            out->push_back('$');
            out->append(keyword);
            out->push_back('$');
            at++;
        } else {
            // A line end inside the marker: it is no marker.
            out->append(held);
        }
        // The closing '$' was consumed above, but a line end wasn't: with held empty, the next
        // round copies it as ordinary text. Nothing is missed in the released bytes, because held
        // contains no '$' besides its first.
        held.clear();
    }
}

void conv_collapse_end(conv_collapse_state *state, std::string *out)
{
    out->append(state->held);
    state->held.clear();
}
