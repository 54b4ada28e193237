/*
 * Adapts the line-diff engine to simpler callbacks and gathers the helpers around a comparison.
 * ldiff_run is the way into the engine; ldiff_run_lines and ldiff_report_change_ranges each put a
 * relay on the stack and go through it, the first joining chunks into lines, the second replacing
 * text output with report_groups. The readers fill a mem_file that the caller releases with
 * ldiff_free_buffer. conflict_style is shared state, set by the configuration handler.
 */
#include "diff/glue/ldiff.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/config/config.h"
#include "base/files/io.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "objects/store/blob_stream.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

#include <unistd.h>

int conflict_style = 0;

namespace {

constexpr size_t tail_block = 1024;
constexpr uint64_t largest_file = uint64_t(1) << 32;

const char conflict_style_key[] = "merge.conflictstyle";

// Sizes reduced so that most of an identical tail is left out, keeping the
// last line whole.
void trim_common_tail(const mem_file *a, const mem_file *b, mem_file *ta, mem_file *tb)
{
    *ta = *a;
    *tb = *b;
    size_t smaller = std::min(a->size, b->size);
    size_t trimmed = 0;
    // Compares whole blocks from the two ends backwards. The size test comes first and keeps both
    // pointers inside the shorter text.
    while (tail_block + trimmed <= smaller &&
           !memcmp(a->data + a->size - trimmed - tail_block,
                   b->data + b->size - trimmed - tail_block, tail_block))
        trimmed += tail_block;
    if (!trimmed)
        return;
    const char *tail = a->data + a->size - trimmed;
    const char *newline = static_cast<const char *>(memchr(tail, '\n', trimmed));
    // Gives back the bytes up to the first newline of the tail, or the whole tail if it has none;
    // otherwise a changed line reaching into the tail would come out cut short. Two 5000-byte
    // texts that differ only near the start trim 4 x 1024 = 4096 bytes; with the newline at offset
    // 20 of the tail, 21 go back and 925 remain.
    size_t given_back = newline ? static_cast<size_t>(newline - tail) + 1 : trimmed;
    ta->size -= trimmed - given_back;
    tb->size -= trimmed - given_back;
}

struct line_relay {
    ldiff_line_fn fn;
    void *data;
    std::string buffer;
};

// Every engine call is one line; it is handed on whole.
int relay_line(void *data, const ldiff_chunk *chunks, int count)
{
    line_relay *relay = static_cast<line_relay *>(data);
    // A single chunk is passed on without a copy. Several are joined in a buffer that the next
    // such line overwrites, so fn must copy what it wants to keep.
    if (count == 1) {
        relay->fn(relay->data, chunks[0].data, chunks[0].size);
        return 0;
    }
    relay->buffer.clear();
    for (int k = 0; k < count; k++)
        relay->buffer.append(chunks[k].data, chunks[k].size);
    relay->fn(relay->data, relay->buffer.data(), relay->buffer.size());
    return 0;
}

struct range_relay {
    ldiff_range_fn fn;
    void *data;
};

int report_groups(ldiff_change *script, ldiff_emit_callback *callback,
                  const ldiff_emit_config *config)
{
    range_relay *relay = static_cast<range_relay *>(callback->data);
    long context = std::max(config->context, 0L);
    for (ldiff_change *c = script; c;) {
        ldiff_change *e = ldiff_next_group(c, config);
        // With context 2 and a change at index 5 in both texts this is max(3, 0) + min(5, 2) = 5;
        // at index 1 it is 0 + 1 = 1.
        long same = std::max(c->new_start - context, 0L) + std::min(c->old_start, context);
        relay->fn(relay->data, same, e->old_start + e->old_count, e->new_start + e->new_count);
        c = e->next;
    }
    return 0;
}

bool read_number(const char *&at, const char *end, long *value)
{
    if (at >= end || !isdigit(static_cast<unsigned char>(*at)))
        return false;
    long n = 0;
    while (at < end && isdigit(static_cast<unsigned char>(*at))) {
        // The largest n for which n * 10 + 9 still fits, whatever digit follows, so a few numbers
        // just below LONG_MAX are refused too. The check must precede the multiplication, since
        // signed overflow is undefined.
        if (n > (LONG_MAX - 9) / 10)
            return false;
        n = n * 10 + (*at++ - '0');
    }
    *value = n;
    return true;
}

} // namespace

int ldiff_run(const mem_file *old_text, const mem_file *new_text, const ldiff_params *params,
              const ldiff_emit_config *config, ldiff_emit_callback *callback)
{
    // Copies of the descriptors: trimming changes their sizes, while the bytes stay the caller's.
    mem_file a = *old_text, b = *new_text;
    // With context, the lines after the last change may lie in the common tail and must stay.
    if (!config->context)
        trim_common_tail(old_text, new_text, &a, &b);
    return ldiff_engine_run(&a, &b, params, config, callback);
}

int ldiff_run_lines(const mem_file *old_text, const mem_file *new_text, ldiff_line_fn fn,
                    void *data, const ldiff_params *params, const ldiff_emit_config *config)
{
    line_relay relay{fn, data, {}};
    ldiff_emit_callback callback{&relay, relay_line};
    return ldiff_run(old_text, new_text, params, config, &callback);
}

int ldiff_report_change_ranges(const mem_file *old_text, const mem_file *new_text,
                               ldiff_range_fn fn, void *data, const ldiff_params *params,
                               const ldiff_emit_config *config)
{
    range_relay relay{fn, data};
    // The caller's configuration is const, so the hunk function goes into a copy; context and
    // inter_hunk still decide the grouping.
    ldiff_emit_config grouped = *config;
    grouped.hunk_function = report_groups;
    // No output function is needed, because report_groups takes just the data pointer from the
    // callback.
    ldiff_emit_callback callback{&relay, nullptr};
    return ldiff_run(old_text, new_text, params, &grouped, &callback);
}

int ldiff_is_binary(const void *data, size_t size)
{
    return memchr(data, 0, std::min(size, ldiff_binary_probe)) != nullptr;
}

int ldiff_stored_is_binary(const content_id &id)
{
    int type = 0;
    unsigned long size = 0;
    odb_stream *stream = odb_stream_open(id, &type, &size);
    if (!stream)
        fatal_exit("unable to read %s", hex_from_content_id(id));
    char first[ldiff_binary_probe];
    int64_t have = odb_stream_read_full(stream, first, sizeof first);
    odb_stream_close(stream);
    // Must precede the cast below, which would turn a negative count into a huge size. A count
    // below the probe size is fine for a short object.
    if (have < 0)
        fatal_exit("unable to read %s", hex_from_content_id(id));
    return ldiff_is_binary(first, static_cast<size_t>(have));
}

void ldiff_read_blob_buffer(mem_file *out, const content_id &id)
{
    if (content_id_is_null(id)) {
        // One byte, so that even an empty text has a buffer for ldiff_free_buffer to free.
        out->data = static_cast<char *>(mem_alloc(1));
        out->size = 0;
        return;
    }
    int type = 0;
    unsigned long size = 0;
    void *data = odb_read_object(id, &type, &size, nullptr);
    if (!data || type != obj_type_blob)
        fatal_exit("unable to read blob object %s", hex_from_content_id(id));
    out->data = static_cast<char *>(data);
    out->size = size;
}

int ldiff_read_file(mem_file *out, const char *path)
{
    file_status st;
    if (win_stat_follow(path, &st) < 0)
        return report_error("could not stat %s: %s", path, strerror(errno));
    int fd = win_open_path(path, O_RDONLY | compat_open_binary, 0);
    if (fd < 0)
        return report_error("could not open %s: %s", path, strerror(errno));
    // The second test matters where size_t has 32 bits: size + 1 below must not wrap to 0.
    if (static_cast<uint64_t>(st.size) >= largest_file || static_cast<uint64_t>(st.size) > SIZE_MAX - 1)
        fatal_exit("%s is too big to compare (4 GiB or more)", path);
    size_t size = static_cast<size_t>(st.size);
    // The extra byte holds the NUL written at the end, which size does not count.
    char *data = static_cast<char *>(mem_alloc(size + 1));
    // Reads until the end, however the system splits the reads.
    size_t got = 0;
    while (got < size) {
        long n = io_read_retry(fd, data + got, size - got);
        if (n < 0) {
            // Saved because close and free may change errno before the message is built.
            int error = errno;
            close(fd);
            free(data);
            return report_error("could not read %s: %s", path, strerror(error));
        }
        // The file ended before the size found by the stat; the bytes read so far become the
        // result.
        if (!n)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    data[got] = '\0';
    out->data = data;
    out->size = got;
    return 0;
}

void ldiff_free_buffer(mem_file *file)
{
    free(const_cast<char *>(file->data));
    // Cleared so that a second call frees a null pointer, which does nothing.
    file->data = nullptr;
    file->size = 0;
}

int ldiff_parse_hunk_header(const char *line, size_t length, long *old_start, long *old_count,
                            long *new_start, long *new_count)
{
    const char *end = line + length;
    if (length < 4 || memcmp(line, "@@ -", 4))
        return report_error("malformed hunk header '%.*s'", static_cast<int>(length), line);
    const char *at = line + 4;
    *old_count = *new_count = 1;
    // Each step runs just when the ones before it succeeded. "@@ -7 +9 @@" reads 7, finds no comma
    // and leaves the count at 1, passes " +" and reads 9. On failure the outputs may be partly
    // written.
    bool ok = read_number(at, end, old_start);
    if (ok && at < end && *at == ',') {
        at++;
        ok = read_number(at, end, old_count);
    }
    ok = ok && end - at >= 2 && at[0] == ' ' && at[1] == '+';
    if (ok) {
        at += 2;
        ok = read_number(at, end, new_start);
    }
    if (ok && at < end && *at == ',') {
        at++;
        ok = read_number(at, end, new_count);
    }
    if (!ok)
        return report_error("malformed hunk header '%.*s'", static_cast<int>(length), line);
    // What follows the closing marker, such as a function name, is not looked at.
    if (end - at < 3 || memcmp(at, " @@", 3))
        return -1;
    return 0;
}

int ldiff_conflict_style_config(const char *key, const char *value, void *data)
{
    if (!strcmp(key, conflict_style_key)) {
        // A key written without a value arrives as null, which strcmp must not get.
        if (!value)
            fatal_exit("missing value for '%s'", key);
        if (!strcmp(value, "diff3"))
            conflict_style = 1;
        else if (!strcmp(value, "merge"))
            conflict_style = 0;
        else
            fatal_exit("unknown style '%s' given for '%s'", value, key);
        return 0;
    }
    return cfg_default_handler(key, value, data);
}
