// Parsing, normalising and naming conflict regions.
#include "diff/resolve/conflict_regions.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "diff/merge/merge_driver.h"
#include "objects/hash/sha1.h"
#include "platform/platform.h"

namespace {

// A line's kind depends on its own bytes and the marker size alone; whether that kind may come at
// this point is for resolve_parse_regions to judge.
enum class line_kind { text, open, ancestor, separator, close };

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A line of marker_size copies of c, followed by what the marker needs.
bool is_marker(const char *line, size_t length, char c, int marker_size, bool needs_blank)
{
    size_t n = static_cast<size_t>(marker_size);
    // A marker needs one byte past its run, so with size 7 a line of exactly seven '=' at the end
    // of the text, without a line feed, is plain text. The test also keeps line[n] below within
    // the line.
    if (length <= n)
        return false;
    for (size_t i = 0; i < n; i++)
        if (line[i] != c)
            return false;
    // With size 7, eight '<' fail here because line[7] is another '<'. Opening and closing markers
    // need a space or tab; the other two also take a line feed or carriage return, so a bare
    // "=======" line passes.
    return needs_blank ? is_blank(line[n]) : is_space(line[n]);
}

line_kind classify(const char *line, size_t length, int marker_size)
{
    if (!length)
        return line_kind::text;
    switch (line[0]) {
    case '<':
        return is_marker(line, length, '<', marker_size, true) ? line_kind::open : line_kind::text;
    case '|':
        return is_marker(line, length, '|', marker_size, false) ? line_kind::ancestor
                                                                : line_kind::text;
    case '=':
        return is_marker(line, length, '=', marker_size, false) ? line_kind::separator
                                                                : line_kind::text;
    case '>':
        return is_marker(line, length, '>', marker_size, true) ? line_kind::close
                                                               : line_kind::text;
    default:
        return line_kind::text;
    }
}

// Stops writing after the first failure and keeps its error in the source. Parsing goes on
// regardless, so the region count and the id do not depend on the output.
void emit(resolve_line_source *source, const char *data, size_t length)
{
    if (!source->output || !length || source->write_error)
        return;
    if (out_fwrite(data, 1, length, source->output) != length)
        source->write_error = errno ? errno : EIO;
}

void emit_marker(resolve_line_source *source, char c, int marker_size)
{
    std::string line(static_cast<size_t>(marker_size), c);
    line += '\n';
    emit(source, line.data(), line.size());
}

// Hands out a pointer into the source's text, not a copy, with the line feed counted in the
// length. The text "a\nb" gives lengths 2 and 1, then false.
bool next_line(resolve_line_source *source, const char **line, size_t *length)
{
    if (source->offset >= source->size)
        return false;
    const char *start = source->data + source->offset;
    size_t left = source->size - source->offset;
    const char *end = static_cast<const char *>(memchr(start, '\n', left));
    *length = end ? static_cast<size_t>(end - start) + 1 : left;
    *line = start;
    source->offset += *length;
    return true;
}

} // namespace

// Runs a state machine over the lines, holding both sides of an open region in memory until it
// closes. Output and hash cover the regions closed before a failure, so both hold partial results
// when -1 comes back.
int resolve_parse_regions(content_id *id, resolve_line_source *source, int marker_size)
{
    enum { in_context, in_one, in_ancestor, in_two } state = in_context;
    std::string one, two;
    sha1_state sha;
    if (id)
        sha1_start(&sha);
    int regions = 0;
    bool failed = false;
    const char *line;
    size_t length;
    while (!failed && next_line(source, &line, &length)) {
        switch (classify(line, length, marker_size)) {
        case line_kind::open:
            if (state != in_context)
                failed = true;
            state = in_one;
            break;
        case line_kind::ancestor:
            if (state != in_one)
                failed = true;
            state = in_ancestor;
            break;
        case line_kind::separator:
            if (state != in_one && state != in_ancestor)
                failed = true;
            state = in_two;
            break;
        case line_kind::close: {
            if (state != in_two) {
                failed = true;
                break;
            }
            // Shorter first when one side is a prefix of the other.
            if (one.compare(two) > 0)
                one.swap(two);
            // Nothing of a region can be written earlier, as which side comes first is known only
            // once both are complete.
            emit_marker(source, '<', marker_size);
            emit(source, one.data(), one.size());
            emit_marker(source, '=', marker_size);
            emit(source, two.data(), two.size());
            emit_marker(source, '>', marker_size);
            if (id) {
                // The byte fed after each side keeps the split in the hash: without it, sides
                // "x\n" and "y\n" would hash like an empty side and "x\ny\n".
                sha1_feed(&sha, one.data(), one.size());
                sha1_feed(&sha, "", 1);
                sha1_feed(&sha, two.data(), two.size());
                sha1_feed(&sha, "", 1);
            }
            regions++;
            one.clear();
            two.clear();
            state = in_context;
            break;
        }
        // Ancestor lines match no branch below and are dropped.
        case line_kind::text:
            if (state == in_one)
                one.append(line, length);
            else if (state == in_two)
                two.append(line, length);
            else if (state == in_context)
                emit(source, line, length);
            break;
        }
    }
    if (id)
        sha1_finish(id->hash, &sha);
    if (failed || state != in_context)
        return -1;
    return regions;
}

int resolve_hash_text(const char *path, const char *data, size_t size, content_id *id,
                      const char *output_path)
{
    FILE *output = nullptr;
    if (output_path) {
        // Binary mode keeps line feeds as they are; text mode on Windows would write each as two
        // bytes.
        output = win_open_stream(output_path, "wb");
        if (!output)
            return report_error("could not write %s: %s", output_path, strerror(errno));
    }
    resolve_line_source source{data, size, 0, output, 0};
    int regions = resolve_parse_regions(id, &source, fmerge_marker_size(path));
    bool failed = false;
    if (output && source.write_error) {
        report_error("writing %s failed: %s", output_path, strerror(source.write_error));
        failed = true;
    }
    // fclose flushes what is still buffered, so it can fail after every write succeeded. It stands
    // before !failed so that the stream is closed in either case, with one report at most.
    if (output && fclose(output) != 0 && !failed) {
        report_error("writing %s failed: %s", output_path, strerror(errno));
        failed = true;
    }
    // Removal waits until the stream is closed, because Windows normally refuses to delete an open
    // file.
    if (regions < 0) {
        if (output_path)
            win_remove_file(output_path);
        return report_error("could not parse conflict hunks in '%s'", path);
    }
    if (failed) {
        win_remove_file(output_path);
        return -1;
    }
    return regions;
}

int resolve_hash_file(const char *path, content_id *id, const char *output_path)
{
    text_buf text;
    tbuf_scope release(text);
    if (tbuf_read_path(&text, path, 0) < 0)
        return report_error("could not open %s: %s", path, strerror(errno));
    return resolve_hash_text(path, text.data, text.length, id, output_path);
}
