#include "exchange/archive/archive_placeholders.h"

#include <cstring>
#include <string_view>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "history/format/user_format.h"

namespace {

// What opens a placeholder; a '$' closes it.
constexpr std::string_view marker = "$Format:";
// Digits of the abbreviated ids that placeholders print.
constexpr int abbrev = 7;
// How much the placeholders of one file may add to it: a file of many
// placeholders for a long message would otherwise grow without bound.
constexpr size_t growth_limit = 16 << 20;

pretty_context placeholder_context()
{
    pretty_context pretty{};
    pretty.abbrev = abbrev;
    return pretty;
}

// True, after the warning, when the output has outgrown the input it was
// made from by more than the limit: the rest is then kept as written.
bool grew_too_much(const char *path, uint64_t produced, uint64_t consumed)
{
    if (produced <= consumed + growth_limit)
        return false;
    report_warning("'%s': placeholders past the first %zu MiB of expansion are kept as written",
                   path, growth_limit >> 20);
    return true;
}

// The length of the longest end of the bytes that begins the opening text
// (shorter than all of it). The opening text holds one '$', its first
// byte, so only the last '$' can start such an end.
size_t opening_start_at_end(const char *data, size_t size)
{
    size_t tail = size < marker.size() - 1 ? size : marker.size() - 1;
    std::string_view end(data + size - tail, tail);
    size_t dollar = end.rfind('$');
    if (dollar == std::string_view::npos)
        return 0;
    return marker.starts_with(end.substr(dollar)) ? tail - dollar : 0;
}

// Sends the held bytes out as they are.
void pass_held(archive_placeholder_stream *stream, text_buf *out)
{
    tbuf_append(out, stream->held.data(), stream->held.size());
    stream->consumed += stream->held.size();
    stream->produced += stream->held.size();
    stream->held.clear();
    stream->open = false;
}

void pass(archive_placeholder_stream *stream, const char *data, size_t size, text_buf *out)
{
    tbuf_append(out, data, size);
    stream->consumed += size;
    stream->produced += size;
}

} // namespace

void archive_expand_placeholders(const commit_rec *commit, const char *path, const char *data,
                                 size_t size, text_buf *out)
{
    pretty_context pretty = placeholder_context();
    size_t start = out->length;
    const char *end = data + size;
    const char *rest = data;
    while (rest < end) {
        size_t found = std::string_view(rest, static_cast<size_t>(end - rest)).find(marker);
        if (found == std::string_view::npos)
            break;
        const char *open = rest + found;
        const char *inner = open + marker.size();
        const char *close =
            static_cast<const char *>(memchr(inner, '$', static_cast<size_t>(end - inner)));
        if (!close)
            break;
        tbuf_append(out, rest, static_cast<size_t>(open - rest));
        mem_owned_text format(mem_dup_bytes(inner, static_cast<size_t>(close - inner)));
        pretty_expand_user_format(commit, format.text, out, &pretty);
        rest = close + 1;
        if (grew_too_much(path, out->length - start, static_cast<uint64_t>(rest - data)))
            break;
    }
    tbuf_append(out, rest, static_cast<size_t>(end - rest));
}

void archive_placeholders_start(archive_placeholder_stream *stream, const commit_rec *commit,
                                const char *path)
{
    stream->commit = commit;
    stream->path = path;
    stream->pretty = placeholder_context();
    stream->held.clear();
    stream->open = false;
    stream->stopped = false;
    stream->consumed = 0;
    stream->produced = 0;
}

void archive_placeholders_feed(archive_placeholder_stream *stream, const char *data, size_t size,
                               text_buf *out)
{
    const char *end = data + size;
    while (data < end) {
        if (stream->stopped) {
            pass(stream, data, static_cast<size_t>(end - data), out);
            return;
        }
        if (stream->open) {
            const char *close =
                static_cast<const char *>(memchr(data, '$', static_cast<size_t>(end - data)));
            if (!close) {
                stream->held.append(data, static_cast<size_t>(end - data));
                return;
            }
            stream->held.append(data, static_cast<size_t>(close - data));
            data = close + 1;
            size_t before = out->length;
            pretty_expand_user_format(stream->commit, stream->held.c_str() + marker.size(), out,
                                      &stream->pretty);
            stream->consumed += stream->held.size() + 1;
            stream->produced += out->length - before;
            stream->held.clear();
            stream->open = false;
            stream->stopped = grew_too_much(stream->path, stream->produced, stream->consumed);
            continue;
        }
        if (!stream->held.empty()) {
            // The start of an opening text ended the last piece: this one
            // completes it, carries it on to its own end, or shows that it
            // was none (no opening text starts inside it, having no '$'
            // past its first byte).
            size_t want = marker.size() - stream->held.size();
            size_t have = static_cast<size_t>(end - data) < want ? static_cast<size_t>(end - data)
                                                                 : want;
            if (!marker.substr(stream->held.size()).starts_with(std::string_view(data, have))) {
                pass_held(stream, out);
                continue;
            }
            stream->held.append(data, have);
            data += have;
            stream->open = stream->held.size() == marker.size();
            continue;
        }
        size_t left = static_cast<size_t>(end - data);
        size_t found = std::string_view(data, left).find(marker);
        if (found != std::string_view::npos) {
            pass(stream, data, found, out);
            stream->held.assign(marker);
            stream->open = true;
            data += found + marker.size();
            continue;
        }
        size_t kept = opening_start_at_end(data, left);
        pass(stream, data, left - kept, out);
        stream->held.assign(end - kept, kept);
        return;
    }
}

void archive_placeholders_end(archive_placeholder_stream *stream, text_buf *out)
{
    pass_held(stream, out);
}
