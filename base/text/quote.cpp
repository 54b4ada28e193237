#include "base/text/quote.h"

#include <cstdlib>
#include <cstring>

#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text.h"
#include "platform/platform.h"

// Bytes 0x80 and above are quoted unless configuration turns that off.
int path_quoting_setting = 1;

// Per byte: 1 for control characters and NUL without an escape letter
// (three octal digits), the escape letter for those with one, -1 for the
// printable ASCII characters (never quoted) except the double quote and the
// backslash, which are escaped by themselves; 0 for bytes 0x80 and above
// (quoted only when path_quoting_setting is 1).
static constexpr signed char octal = 1;
static constexpr signed char plain = -1;

const signed char quote_byte_class[256] = {
    octal, octal, octal, octal, octal, octal, octal, 'a', // 0x00
    'b',   't',   'n',   'v',   'f',   'r',   octal, octal,
    octal, octal, octal, octal, octal, octal, octal, octal, // 0x10
    octal, octal, octal, octal, octal, octal, octal, octal,
    plain, plain, '"',   plain, plain, plain, plain, plain, // 0x20
    plain, plain, plain, plain, plain, plain, plain, plain,
    plain, plain, plain, plain, plain, plain, plain, plain, // 0x30
    plain, plain, plain, plain, plain, plain, plain, plain,
    plain, plain, plain, plain, plain, plain, plain, plain, // 0x40
    plain, plain, plain, plain, plain, plain, plain, plain,
    plain, plain, plain, plain, plain, plain, plain, plain, // 0x50
    plain, plain, plain, plain, '\\',  plain, plain, plain,
    plain, plain, plain, plain, plain, plain, plain, plain, // 0x60
    plain, plain, plain, plain, plain, plain, plain, plain,
    plain, plain, plain, plain, plain, plain, plain, plain, // 0x70
    plain, plain, plain, plain, plain, plain, plain, octal,
    // 0x80 to 0xff: 0
};

// The texts that stand for a step up and for the current directory.
static const char parent_dir_step[] = "../";
static const char current_dir_text[] = "./";

// ---------------------------------------------------------------------------
// Shell single quotes.

// The characters that cannot stand inside single quotes: a quote ends them,
// and '!' is history expansion in interactive shells.
static bool needs_shell_escape(char c)
{
    return c == '\'' || c == '!';
}

void quote_shell_append(text_buf *buffer, const char *text)
{
    // Quoting the buffer's own text into itself: detach that text first.
    char *detached = nullptr;
    if (text == buffer->data)
        detached = tbuf_take_data(buffer, nullptr);
    tbuf_append_byte(buffer, '\'');
    while (*text) {
        size_t run = strcspn(text, "'!");
        tbuf_append(buffer, text, run);
        text += run;
        while (needs_shell_escape(*text)) {
            tbuf_append(buffer, "'\\", 2);
            tbuf_append_byte(buffer, *text++);
            tbuf_append_byte(buffer, '\'');
        }
    }
    tbuf_append_byte(buffer, '\'');
    free(detached);
}

void quote_shell_to_stream(FILE *stream, const char *text)
{
    out_fputc('\'', stream);
    while (*text) {
        size_t run = strcspn(text, "'!");
        out_fwrite(text, 1, run, stream);
        text += run;
        while (needs_shell_escape(*text)) {
            out_fputs("'\\", stream);
            out_fputc(*text++, stream);
            out_fputc('\'', stream);
        }
    }
    out_fputc('\'', stream);
}

void quote_shell_argv_append(text_buf *buffer, const char *const *argv, size_t maximum)
{
    tbuf_reserve(buffer, 255);
    for (size_t i = 0; argv[i]; i++) {
        tbuf_append_byte(buffer, ' ');
        quote_shell_append(buffer, argv[i]);
        if (maximum && buffer->length > maximum)
            fatal_exit("too many or too long arguments");
    }
}

char *quote_shell_unquote_next(char *text, char **rest)
{
    if (*text != '\'')
        return nullptr;
    char *from = text + 1;
    char *to = text;
    for (;;) {
        char c = *from++;
        if (!c)
            return nullptr;
        if (c != '\'') {
            *to++ = c;
            continue;
        }
        // After a closing quote.
        c = *from;
        if (!c) {
            *to = '\0';
            if (rest)
                *rest = nullptr;
            return text;
        }
        if (c == '\\' && needs_shell_escape(from[1]) && from[2] == '\'') {
            *to++ = from[1];
            from += 3;
            continue;
        }
        if (!rest || !byte_is_space(static_cast<unsigned char>(c)))
            return nullptr;
        *to = '\0';
        while (byte_is_space(static_cast<unsigned char>(*from)))
            from++;
        *rest = from;
        return text;
    }
}

char *quote_shell_unquote(char *text)
{
    return quote_shell_unquote_next(text, nullptr);
}

int quote_shell_words_to_argv(char *text, const char ***argv, int *count, int *capacity)
{
    if (!*text)
        return 0;
    char *next = text;
    do {
        char *word = quote_shell_unquote_next(next, &next);
        if (!word)
            return -1;
        if (*count + 1 > *capacity) {
            size_t grown = mem_grow_capacity(static_cast<size_t>(*count) + 1,
                                             static_cast<size_t>(*capacity));
            *argv = static_cast<const char **>(mem_resize(*argv, grown * sizeof(**argv)));
            *capacity = static_cast<int>(grown);
        }
        (*argv)[(*count)++] = word;
    } while (next);
    return 0;
}

// ---------------------------------------------------------------------------
// C-style quotes.

static bool needs_c_quote(unsigned char c)
{
    return quote_byte_class[c] + path_quoting_setting > 0;
}

// Length of the run at text in which no byte needs quoting, limited to
// length bytes when length is not negative.
static size_t plain_run_length(const char *text, long length)
{
    size_t run = 0;
    while ((length < 0 || run < static_cast<size_t>(length)) &&
           !needs_c_quote(static_cast<unsigned char>(text[run])))
        run++;
    return run;
}

namespace {
// Where quoted output goes: a buffer, a stream, both or neither, counting
// what is written.
struct quote_sink {
    text_buf *buffer;
    FILE *stream;
    size_t written = 0;

    void put(const char *bytes, size_t count)
    {
        if (buffer)
            tbuf_append(buffer, bytes, count);
        if (stream)
            out_fwrite(bytes, 1, count, stream);
        written += count;
    }
    void put_byte(char byte) { put(&byte, 1); }
};
} // namespace

size_t quote_c_counted(const char *name, long length, text_buf *buffer, FILE *stream,
                       int no_enclosing_quotes)
{
    quote_sink sink{buffer, stream};
    const char *scan = name;
    long left = length;
    bool quoted = false;
    for (;;) {
        size_t run = plain_run_length(scan, left);
        // With a length a NUL inside the name is quoted like any control
        // byte; without one it ends the name.
        if (left >= 0 ? run == static_cast<size_t>(left) : !scan[run])
            break;
        if (!quoted) {
            quoted = true;
            if (!no_enclosing_quotes)
                sink.put_byte('"');
        }
        sink.put(scan, run);
        sink.put_byte('\\');
        unsigned char c = static_cast<unsigned char>(scan[run]);
        int value = quote_byte_class[c];
        if (value >= ' ') {
            sink.put_byte(static_cast<char>(value));
        } else {
            sink.put_byte(static_cast<char>(((c >> 6) & 3) + '0'));
            sink.put_byte(static_cast<char>(((c >> 3) & 7) + '0'));
            sink.put_byte(static_cast<char>((c & 7) + '0'));
        }
        scan += run + 1;
        if (left >= 0)
            left -= static_cast<long>(run + 1);
    }
    sink.put(scan, left >= 0 ? static_cast<size_t>(left) : strlen(scan));
    if (!quoted)
        return 0;
    if (!no_enclosing_quotes)
        sink.put_byte('"');
    return sink.written;
}

size_t quote_c_name(const char *name, text_buf *buffer, FILE *stream, int no_enclosing_quotes)
{
    return quote_c_counted(name, -1, buffer, stream, no_enclosing_quotes);
}

void quote_c_pair(text_buf *buffer, const char *prefix, const char *name, int no_enclosing_quotes)
{
    if (!quote_c_name(prefix, nullptr, nullptr, 0) && !quote_c_name(name, nullptr, nullptr, 0)) {
        tbuf_append_text(buffer, prefix);
        tbuf_append_text(buffer, name);
        return;
    }
    if (!no_enclosing_quotes)
        tbuf_append_byte(buffer, '"');
    quote_c_name(prefix, buffer, nullptr, 1);
    quote_c_name(name, buffer, nullptr, 1);
    if (!no_enclosing_quotes)
        tbuf_append_byte(buffer, '"');
}

// The counted form of quote_write_name.
static void write_counted_name(const char *name, size_t length, FILE *stream, int terminator)
{
    if (terminator)
        quote_c_counted(name, static_cast<long>(length), nullptr, stream, 0);
    else
        out_fwrite(name, 1, length, stream);
    out_fputc(terminator, stream);
}

void quote_write_name(const char *name, FILE *stream, int terminator)
{
    write_counted_name(name, strlen(name), stream, terminator);
}

void quote_write_prefixed_name(const char *prefix, size_t prefix_length, const char *name,
                               FILE *stream, int terminator)
{
    long counted = static_cast<long>(prefix_length);
    if (terminator && (quote_c_counted(prefix, counted, nullptr, nullptr, 0) ||
                       quote_c_name(name, nullptr, nullptr, 0))) {
        out_fputc('"', stream);
        quote_c_counted(prefix, counted, nullptr, stream, 1);
        quote_c_name(name, nullptr, stream, 1);
        out_fputc('"', stream);
    } else {
        out_fwrite(prefix, 1, prefix_length, stream);
        out_fputs(name, stream);
    }
    out_fputc(terminator, stream);
}

static bool is_octal_digit(char c)
{
    return c >= '0' && c <= '7';
}

int quote_c_parse(text_buf *buffer, const char *quoted, const char **end)
{
    size_t old_length = buffer->length;
    if (*quoted != '"')
        return -1;
    const char *scan = quoted + 1;
    for (;;) {
        size_t run = strcspn(scan, "\"\\");
        tbuf_append(buffer, scan, run);
        scan += run;
        if (*scan == '"') {
            if (end)
                *end = scan + 1;
            return 0;
        }
        if (*scan != '\\')
            break; // the text ended inside the quotes
        char c = scan[1];
        switch (c) {
        case 'a': c = '\a'; break;
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'v': c = '\v'; break;
        case '\\':
        case '"':
            break;
        case '0':
        case '1':
        case '2':
        case '3':
            if (!is_octal_digit(scan[2]) || !is_octal_digit(scan[3])) {
                tbuf_set_length(buffer, old_length);
                return -1;
            }
            c = static_cast<char>(((c - '0') << 6) | ((scan[2] - '0') << 3) | (scan[3] - '0'));
            scan += 2;
            break;
        default:
            tbuf_set_length(buffer, old_length);
            return -1;
        }
        tbuf_append_byte(buffer, c);
        scan += 2;
    }
    tbuf_set_length(buffer, old_length);
    return -1;
}

// ---------------------------------------------------------------------------
// String-literal styles for listing output.

// Single quotes with a backslash before each quote and backslash, and with
// newlines written as \n when asked.
static void write_single_escaped(FILE *stream, const char *text, bool escape_newline)
{
    out_fputc('\'', stream);
    for (; *text; text++) {
        char c = *text;
        if (c == '\'' || c == '\\') {
            out_fputc('\\', stream);
            out_fputc(c, stream);
        } else if (c == '\n' && escape_newline) {
            out_fputs("\\n", stream);
        } else if (c == '\r' && escape_newline) {
            // The reader of this form (python) takes a bare carriage
            // return in its source for the end of a line.
            out_fputs("\\r", stream);
        } else {
            out_fputc(c, stream);
        }
    }
    out_fputc('\'', stream);
}

void quote_single_escaped_to_stream(FILE *stream, const char *text)
{
    write_single_escaped(stream, text, false);
}

void quote_single_newline_escaped_to_stream(FILE *stream, const char *text)
{
    write_single_escaped(stream, text, true);
}

void quote_double_escaped_to_stream(FILE *stream, const char *text)
{
    out_fputc('"', stream);
    for (; *text; text++) {
        char c = *text;
        switch (c) {
        case '\t': out_fputs("\\t", stream); break;
        case '\n': out_fputs("\\n", stream); break;
        case '\v': out_fputs("\\v", stream); break;
        case '\f': out_fputs("\\f", stream); break;
        case '\r': out_fputs("\\r", stream); break;
        // The reader of this form (tcl) stops a sourced file at a control-Z.
        case '\x1a': out_fputs("\\032", stream); break;
        case '"':
        case '$':
        case '[':
        case ']':
        case '\\':
        case '{':
        case '}':
            out_fputc('\\', stream);
            out_fputc(c, stream);
            break;
        default:
            out_fputc(c, stream);
        }
    }
    out_fputc('"', stream);
}

// ---------------------------------------------------------------------------
// Relative paths.

// The path made relative to the prefix, with its length. A counted path that
// is not terminated at its length is copied into the buffer, so that the
// text returned always ends where the path does.
static const char *make_relative(const char *path, long length, text_buf *buffer,
                                 const char *prefix, long prefix_length, size_t *result_length)
{
    size_t path_length = length < 0 ? strlen(path) : static_cast<size_t>(length);
    const char *result = path;
    size_t agreed = 0;
    size_t after_slash = 0;
    if (prefix) {
        size_t prefix_size = prefix_length < 0 ? strlen(prefix) : static_cast<size_t>(prefix_length);
        while (agreed < prefix_size && agreed < path_length && prefix[agreed] == path[agreed]) {
            if (prefix[agreed] == '/')
                after_slash = agreed + 1;
            agreed++;
        }
        result = path + after_slash;
        path_length -= after_slash;
        if (agreed < prefix_size) {
            tbuf_clear(buffer);
            for (; agreed < prefix_size; agreed++)
                if (prefix[agreed] == '/')
                    tbuf_append(buffer, parent_dir_step, sizeof(parent_dir_step) - 1);
            tbuf_append(buffer, result, path_length);
            *result_length = buffer->length;
            return buffer->data;
        }
    }
    *result_length = path_length;
    if (length >= 0 && result[path_length]) {
        tbuf_clear(buffer);
        tbuf_append(buffer, result, path_length);
        return buffer->data;
    }
    return result;
}

const char *quote_make_relative(const char *path, long length, text_buf *buffer,
                                const char *prefix, long prefix_length)
{
    size_t result_length;
    return make_relative(path, length, buffer, prefix, prefix_length, &result_length);
}

const char *quote_relative_path(const char *path, long length, text_buf *out, const char *prefix)
{
    text_buf scratch;
    tbuf_scope release(scratch);
    size_t relative_length;
    const char *relative = make_relative(path, length, &scratch, prefix, -1, &relative_length);
    tbuf_clear(out);
    quote_c_counted(relative, static_cast<long>(relative_length), out, nullptr, 0);
    if (!out->length)
        tbuf_append(out, current_dir_text, sizeof(current_dir_text) - 1);
    return out->data;
}

void quote_write_relative_path(const char *path, long length, const char *prefix,
                               long prefix_length, FILE *stream, int terminator)
{
    text_buf scratch;
    tbuf_scope release(scratch);
    size_t relative_length;
    const char *relative =
        make_relative(path, length, &scratch, prefix, prefix_length, &relative_length);
    write_counted_name(relative, relative_length, stream, terminator);
}
