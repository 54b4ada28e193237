/*
 * Implements a growing byte text that stays NUL-terminated between calls and may itself contain
 * NUL bytes. A buffer that owns nothing has capacity 0 and points at one shared empty text;
 * tbuf_reserve gives it a block of its own. Writers reserve room first, put their bytes behind the
 * current length, then call tbuf_set_length, which records the length and restores the terminator.
 * The readers use the same steps for descriptors, streams and links, and on failure put the buffer
 * back to its earlier length or to owning nothing. Sizes are kept in 32 bits, and exceeding them
 * is fatal.
 */
#include "base/text/text_buf.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text.h"
#include "platform/platform.h"

// Lets data be read as an empty string before anything is allocated. Many buffers share this byte,
// so it must stay NUL and must never be freed; capacity 0 marks the buffers that point here.
char tbuf_empty_text[1];

// Bytes asked of the system per pass when a descriptor is read whole.
static constexpr size_t read_pass_size = 8192;

tbuf_scope::~tbuf_scope()
{
    tbuf_free_data(&buffer);
}

// One read(), repeated while it is interrupted or asked to try again.
static long read_retrying(int fd, void *into, size_t count)
{
    // The C runtime's read() takes an int-sized count on some hosts.
    if (count > INT_MAX)
        count = INT_MAX;
    for (;;) {
        long got = read(fd, into, static_cast<unsigned>(count));
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return got;
    }
}

// Overwrites the fields without freeing, so a buffer that owns a block must have it freed or taken
// first.
void tbuf_setup(text_buf *buffer, size_t size_hint)
{
    buffer->capacity = 0;
    buffer->length = 0;
    buffer->data = tbuf_empty_text;
    if (size_hint)
        tbuf_reserve(buffer, size_hint);
}

// Makes room for extra bytes plus a terminator. The block may move, so pointers into the old data
// are no longer valid after this call.
void tbuf_reserve(text_buf *buffer, size_t extra)
{
    // Compared by subtraction because adding a huge extra to the length could wrap around and look
    // small.
    if (extra > UINT32_MAX - 1 - buffer->length)
        fatal_exit("a text buffer would grow too large (%lu bytes held, %llu more wanted)",
                   static_cast<unsigned long>(buffer->length),
                   static_cast<unsigned long long>(extra));
    uint32_t needed = static_cast<uint32_t>(buffer->length + extra + 1);
    if (needed <= buffer->capacity)
        return;
    // Growing by half as much again keeps repeated small appends from reallocating each time:
    // capacity 0 goes to 24, then 60. A larger need wins, so 100 bytes for an empty buffer
    // allocate 101. The 64-bit arithmetic keeps the product from overflowing before it is capped.
    uint64_t grown = (static_cast<uint64_t>(buffer->capacity) + 16) * 3 / 2;
    uint64_t next = needed > grown ? needed : grown;
    if (next > UINT32_MAX)
        next = UINT32_MAX;
    if (buffer->capacity) {
        buffer->data = static_cast<char *>(mem_resize(buffer->data, static_cast<size_t>(next)));
    } else {
        // The shared empty text is never handed to the reallocator.
        buffer->data = static_cast<char *>(mem_alloc(static_cast<size_t>(next)));
        buffer->data[0] = '\0';
    }
    buffer->capacity = static_cast<uint32_t>(next);
}

// Hands the block to the caller, who must free it, and leaves the buffer empty and reusable. The
// result is null when nothing was allocated.
char *tbuf_take_data(text_buf *buffer, size_t *length)
{
    char *data = buffer->capacity ? buffer->data : nullptr;
    if (length)
        *length = buffer->length;
    tbuf_setup(buffer, 0);
    return data;
}

void tbuf_free_data(text_buf *buffer)
{
    if (buffer->capacity)
        free(buffer->data);
    tbuf_setup(buffer, 0);
}

// The buffer becomes the owner of data, which must come from the malloc family because it is later
// resized or freed. What the buffer held before is freed first, so data must not be its own block.
void tbuf_adopt(text_buf *buffer, char *data, size_t length, size_t allocated)
{
    tbuf_free_data(buffer);
    if (!allocated) {
        // A zero-sized block can hold no text; nothing is owned then.
        free(data);
        return;
    }
    if (allocated > UINT32_MAX || length >= UINT32_MAX || length > allocated)
        fatal_exit("cannot take over a block of %llu bytes holding %llu as a text buffer",
                   static_cast<unsigned long long>(allocated),
                   static_cast<unsigned long long>(length));
    buffer->data = data;
    buffer->capacity = static_cast<uint32_t>(allocated);
    buffer->length = static_cast<uint32_t>(length);
    // A block filled to its last byte has no place for the terminator. Ten bytes in a block of ten
    // need eleven, so the block grows here before the NUL is written.
    tbuf_reserve(buffer, 0);
    buffer->data[length] = '\0';
}

void tbuf_free_vector(text_buf **vector)
{
    if (!vector)
        return;
    // The vector ends with a null pointer, and both the text and the text_buf of each element were
    // allocated separately, as tbuf_split_at does.
    for (text_buf **each = vector; *each; each++) {
        tbuf_free_data(*each);
        free(*each);
    }
    free(vector);
}

void tbuf_set_length(text_buf *buffer, size_t length)
{
    // One byte of the capacity is kept for the terminator. A buffer without a block can be set to
    // length 0 only.
    size_t room = buffer->capacity ? buffer->capacity - 1 : 0;
    if (length > room)
        fatal_exit("text buffer length %llu set beyond its allocation of %llu bytes",
                   static_cast<unsigned long long>(length),
                   static_cast<unsigned long long>(room));
    buffer->length = static_cast<uint32_t>(length);
    // Without a block, data is the shared empty text, which must not be written to.
    if (buffer->capacity)
        buffer->data[length] = '\0';
}

// The bytes must not lie inside this buffer, because reserving may move the block;
// tbuf_append_own_range serves that case. A count of 0 allows null bytes but still gives an
// unallocated buffer a block.
void tbuf_append(text_buf *buffer, const void *bytes, size_t count)
{
    tbuf_reserve(buffer, count);
    if (count)
        memcpy(buffer->data + buffer->length, bytes, count);
    tbuf_set_length(buffer, buffer->length + count);
}

void tbuf_append_text(text_buf *buffer, const char *text)
{
    tbuf_append(buffer, text, strlen(text));
}

void tbuf_append_byte(text_buf *buffer, char byte)
{
    tbuf_reserve(buffer, 1);
    buffer->data[buffer->length] = byte;
    tbuf_set_length(buffer, buffer->length + 1);
}

void tbuf_append_own_range(text_buf *buffer, size_t offset, size_t count)
{
    // The offset is tested first, so the subtraction in the second test cannot go below zero.
    if (offset > buffer->length || count > buffer->length - offset)
        fatal_exit("copy of %llu bytes at %llu lies outside a text of %lu bytes",
                   static_cast<unsigned long long>(count),
                   static_cast<unsigned long long>(offset),
                   static_cast<unsigned long>(buffer->length));
    tbuf_reserve(buffer, count);
    // Taken after the reservation, which may have moved the text.
    if (count)
        memcpy(buffer->data + buffer->length, buffer->data + offset, count);
    tbuf_set_length(buffer, buffer->length + count);
}

// Doubles the percent signs, so "50%" is appended as "50%%" and survives a later expansion as a
// format. The source must be another buffer, since scan and end point into its text while this one
// grows.
void tbuf_append_percent_escaped(text_buf *buffer, const text_buf *source)
{
    const char *scan = source->data;
    const char *end = source->data + source->length;
    while (scan < end) {
        const char *percent = static_cast<const char *>(memchr(scan, '%', end - scan));
        if (!percent) {
            tbuf_append(buffer, scan, end - scan);
            break;
        }
        // The extra 1 takes the percent sign along with the text before it; the next line adds its
        // twin.
        tbuf_append(buffer, scan, percent - scan + 1);
        tbuf_append_byte(buffer, '%');
        scan = percent + 1;
    }
}

void tbuf_printf(text_buf *buffer, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    tbuf_vprintf(buffer, format, args);
    va_end(args);
}

void tbuf_vprintf(text_buf *buffer, const char *format, va_list args)
{
    // Gives a full buffer some room, so that short results fit on the first pass.
    if (!tbuf_available(buffer))
        tbuf_reserve(buffer, 64);
    // Formatting uses up a va_list, and a second pass may need the arguments again, so both passes
    // work on copies.
    va_list copy;
    va_copy(copy, args);
    int written = vsnprintf(buffer->data + buffer->length, tbuf_available(buffer) + 1, format, copy);
    va_end(copy);
    if (written < 0)
        fatal_exit("formatting into a text buffer failed");
    // vsnprintf returns the length of the complete result even when it was cut off, without the
    // NUL. That is exactly the room to reserve for the second pass.
    if (static_cast<size_t>(written) > tbuf_available(buffer)) {
        tbuf_reserve(buffer, static_cast<size_t>(written));
        va_copy(copy, args);
        written = vsnprintf(buffer->data + buffer->length, tbuf_available(buffer) + 1, format,
                            copy);
        va_end(copy);
        if (written < 0 || static_cast<size_t>(written) > tbuf_available(buffer))
            fatal_exit("formatted text did not fit into the text buffer reserved for it");
    }
    tbuf_set_length(buffer, buffer->length + static_cast<size_t>(written));
}

// Removing, inserting and replacing are one operation: the tail moves to its new place, then the
// new bytes fill the gap. With length 10, position 2, 3 bytes removed and 5 inserted, the 5-byte
// tail moves from 5 to 7 and the length becomes 12. The new bytes must not lie inside the buffer.
void tbuf_replace_range(text_buf *buffer, size_t position, size_t remove_count,
                        const void *bytes, size_t count)
{
    // Must come before the range check below, whose sum could otherwise wrap around and pass.
    if (position > SIZE_MAX - remove_count)
        fatal_exit("text buffer range at %llu of %llu bytes overflows",
                   static_cast<unsigned long long>(position),
                   static_cast<unsigned long long>(remove_count));
    if (position > buffer->length)
        fatal_exit("text buffer position %llu lies beyond its %lu bytes",
                   static_cast<unsigned long long>(position),
                   static_cast<unsigned long>(buffer->length));
    if (position + remove_count > buffer->length)
        fatal_exit("text buffer range at %llu of %llu bytes runs past its %lu bytes",
                   static_cast<unsigned long long>(position),
                   static_cast<unsigned long long>(remove_count),
                   static_cast<unsigned long>(buffer->length));
    if (count > remove_count)
        tbuf_reserve(buffer, count - remove_count);
    size_t tail = buffer->length - position - remove_count;
    // The tail has to move before the copy overwrites its first bytes, and memmove is needed
    // because the old and new places can overlap.
    if (count != remove_count && tail)
        memmove(buffer->data + position + count, buffer->data + position + remove_count, tail);
    if (count)
        memcpy(buffer->data + position, bytes, count);
    tbuf_set_length(buffer, buffer->length + count - remove_count);
}

void tbuf_cut_range(text_buf *buffer, size_t position, size_t count)
{
    tbuf_replace_range(buffer, position, count, nullptr, 0);
}

void tbuf_insert_at(text_buf *buffer, size_t position, const void *bytes, size_t count)
{
    tbuf_replace_range(buffer, position, 0, bytes, count);
}

void tbuf_trim_end(text_buf *buffer)
{
    size_t length = buffer->length;
    while (length && byte_is_space(static_cast<unsigned char>(buffer->data[length - 1])))
        length--;
    tbuf_set_length(buffer, length);
}

void tbuf_trim_start(text_buf *buffer)
{
    size_t skip = 0;
    while (skip < buffer->length && byte_is_space(static_cast<unsigned char>(buffer->data[skip])))
        skip++;
    if (!skip)
        return;
    memmove(buffer->data, buffer->data + skip, buffer->length - skip);
    tbuf_set_length(buffer, buffer->length - skip);
}

// The end goes first so that the move to the front has fewer bytes to carry.
void tbuf_trim_both(text_buf *buffer)
{
    tbuf_trim_end(buffer);
    tbuf_trim_start(buffer);
}

// Orders by unsigned bytes, NULs included. When one text is the start of the other, the shorter
// comes first: "ab" before "abc".
int tbuf_compare(const text_buf *a, const text_buf *b)
{
    size_t shorter = a->length < b->length ? a->length : b->length;
    int order = memcmp(a->data, b->data, shorter);
    if (order)
        return order;
    if (a->length == b->length)
        return 0;
    return a->length < b->length ? -1 : 1;
}

// Each piece keeps its delimiter: "a,b" split at a comma gives "a," and "b". A delimiter at the
// very end adds no empty piece, and an empty text gives a vector with just the closing null. The
// caller frees the result with tbuf_free_vector.
text_buf **tbuf_split_at(const text_buf *buffer, int delimiter)
{
    size_t capacity = 2;
    size_t count = 0;
    auto vector = static_cast<text_buf **>(mem_alloc(capacity * sizeof(text_buf *)));
    const char *scan = buffer->data;
    const char *end = buffer->data + buffer->length;
    while (scan < end) {
        const char *found = static_cast<const char *>(memchr(scan, delimiter, end - scan));
        size_t segment = found ? found - scan + 1 : end - scan;
        // Room for this segment and the closing null.
        if (count + 1 >= capacity) {
            capacity *= 2;
            vector = static_cast<text_buf **>(mem_resize(vector, capacity * sizeof(text_buf *)));
        }
        auto piece = static_cast<text_buf *>(mem_alloc(sizeof(text_buf)));
        tbuf_setup(piece, segment);
        tbuf_append(piece, scan, segment);
        vector[count++] = piece;
        scan += segment;
    }
    vector[count] = nullptr;
    return vector;
}

// The callback sees the text after the percent sign, appends its value and returns how many bytes
// of the placeholder it used. Returning 0 means unknown.
void tbuf_expand_template(text_buf *buffer, const char *template_text, tbuf_expand_fn callback,
                          void *data)
{
    for (;;) {
        const char *percent = strchr(template_text, '%');
        if (!percent)
            break;
        tbuf_append(buffer, template_text, percent - template_text);
        template_text = percent + 1;
        if (*template_text == '%') {
            tbuf_append_byte(buffer, '%');
            template_text++;
            continue;
        }
        // A '%' that ends the template has nothing for the callback to read.
        size_t consumed = *template_text ? callback(buffer, template_text, data) : 0;
        // For an unknown placeholder only the percent sign is written here; the rest is copied as
        // plain text, so "%q" comes out unchanged.
        if (consumed)
            template_text += consumed;
        else
            tbuf_append_byte(buffer, '%');
    }
    tbuf_append_text(buffer, template_text);
}

// A callback for tbuf_expand_template. The first entry that matches the start of the text wins, so
// a longer placeholder must stand before a shorter one that begins it. A null value removes the
// placeholder, and a null or empty placeholder ends the table.
size_t tbuf_expand_from_table(text_buf *buffer, const char *placeholder, void *table)
{
    for (auto entry = static_cast<const tbuf_expand_entry *>(table);
         entry->placeholder && *entry->placeholder; entry++) {
        size_t length = strlen(entry->placeholder);
        if (!strncmp(placeholder, entry->placeholder, length)) {
            if (entry->value)
                tbuf_append_text(buffer, entry->value);
            return length;
        }
    }
    return 0;
}

// Appends everything up to the end of input and returns the number of bytes added, or -1 with
// errno from the failed read.
long tbuf_read_fd(text_buf *buffer, int fd, size_t size_hint)
{
    size_t old_length = buffer->length;
    bool was_allocated = buffer->capacity != 0;
    tbuf_reserve(buffer, size_hint ? size_hint : read_pass_size);
    for (;;) {
        long got = read_retrying(fd, buffer->data + buffer->length, tbuf_available(buffer));
        if (got < 0) {
            // Freeing may change errno, so the error is kept for the caller.
            int saved = errno;
            if (was_allocated)
                tbuf_set_length(buffer, old_length);
            else
                tbuf_free_data(buffer);
            errno = saved;
            return -1;
        }
        if (!got)
            break;
        buffer->length += static_cast<uint32_t>(got);
        // Room must be left before each read: a read of 0 bytes would return 0 and be taken for
        // the end of input.
        tbuf_reserve(buffer, read_pass_size);
    }
    // The loop raised the length directly, so this call is what writes the terminator.
    tbuf_set_length(buffer, buffer->length);
    return static_cast<long>(buffer->length - old_length);
}

long tbuf_read_path(text_buf *buffer, const char *path, size_t size_hint)
{
    int fd = win_open_path(path, O_RDONLY | compat_open_binary, 0);
    if (fd < 0)
        return -1;
    long got = tbuf_read_fd(buffer, fd, size_hint);
    int saved = errno;
    close(fd);
    errno = saved;
    return got;
}

// Makes a single fread of up to count bytes. End of file and an error both show as 0, and a buffer
// that owned nothing before is returned to that state.
size_t tbuf_read_stream(text_buf *buffer, size_t count, FILE *stream)
{
    bool was_allocated = buffer->capacity != 0;
    tbuf_reserve(buffer, count);
    size_t got = fread(buffer->data + buffer->length, 1, count, stream);
    if (got)
        tbuf_set_length(buffer, buffer->length + got);
    else if (!was_allocated)
        tbuf_free_data(buffer);
    return got;
}

int tbuf_read_record(text_buf *buffer, FILE *stream, int terminator)
{
    // Returns before clearing, so the previous record stays in the buffer when the end was already
    // seen.
    if (feof(stream))
        return -1;
    tbuf_clear(buffer);
    // The record is read in runs straight into the buffer's free room.
    for (size_t room = 80;; room = buffer->length < 4096 ? 256 : buffer->length / 2) {
        tbuf_reserve(buffer, room);
        size_t got = compat_read_until(stream, terminator, buffer->data + buffer->length, room);
        tbuf_set_length(buffer, buffer->length + got);
        // A short run means that the record or the stream ended. A full run ends the record only
        // if its last byte is the terminator, and then at least 80 bytes are held, so that byte
        // exists.
        if (got < room ||
            static_cast<unsigned char>(buffer->data[buffer->length - 1]) ==
                static_cast<unsigned char>(terminator))
            break;
    }
    if (!buffer->length)
        return -1;
    return 0;
}

// Drops the terminator if there is one. A last line without it is still returned: "a\nb" gives
// "a", then "b", then -1.
int tbuf_read_line(text_buf *buffer, FILE *stream, int terminator)
{
    if (tbuf_read_record(buffer, stream, terminator))
        return -1;
    if (buffer->length &&
        static_cast<unsigned char>(buffer->data[buffer->length - 1]) ==
            static_cast<unsigned char>(terminator))
        tbuf_set_length(buffer, buffer->length - 1);
    return 0;
}

int tbuf_read_link(text_buf *buffer, const char *path, size_t size_hint)
{
    bool was_allocated = buffer->capacity != 0;
    size_t old_length = buffer->length;
    size_t size = size_hint > 32 ? size_hint : 32;
    for (;;) {
        tbuf_reserve(buffer, size);
        // The extra 1 is the terminator's byte, which tbuf_reserve provides beyond the requested
        // size.
        long got = compat_read_link(path, buffer->data + old_length, size + 1);
        if (got >= 0) {
            tbuf_set_length(buffer, old_length + static_cast<size_t>(got));
            return 0;
        }
        // A target longer than the room: try again with more.
        if (errno != ENAMETOOLONG || size > (size_t(1) << 30))
            break;
        size *= 2;
    }
    int error = errno;
    if (was_allocated)
        tbuf_set_length(buffer, old_length);
    else
        tbuf_free_data(buffer);
    errno = error;
    return -1;
}
