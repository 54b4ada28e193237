// Growable byte strings that are always terminated.
//
// A text_buf holds {capacity, length, data}. data is never null: until
// something is reserved it points at one shared, read-only empty text that
// is never written or freed; the byte at data[length] is always NUL. A
// buffer belongs to whoever holds it and is released with tbuf_free_data
// (or handed over with tbuf_take_data). Growth follows the program's growth
// rule; a size that would pass 32 bits is fatal. Allocation goes through the
// wrappers of base/report/memory.h, so nothing here reports running out of memory.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"

// The shared empty text of buffers that own nothing. Never written.
extern char tbuf_empty_text[1];

struct text_buf {
    uint32_t capacity = 0; // bytes allocated, NUL included; 0: nothing owned
    uint32_t length = 0;   // bytes of text, NUL not counted
    char *data = tbuf_empty_text;
};

// Releases the buffer when it goes out of scope.
struct tbuf_scope {
    text_buf &buffer;
    explicit tbuf_scope(text_buf &b) : buffer(b) {}
    tbuf_scope(const tbuf_scope &) = delete;
    tbuf_scope &operator=(const tbuf_scope &) = delete;
    ~tbuf_scope();
};

// Set-up and ownership.
void tbuf_setup(text_buf *buffer, size_t size_hint);
void tbuf_reserve(text_buf *buffer, size_t extra);
// Returns the allocation (null when nothing was allocated) and its length;
// the buffer is empty again afterwards.
char *tbuf_take_data(text_buf *buffer, size_t *length);
void tbuf_free_data(text_buf *buffer);
// Takes ownership of a caller's allocation of allocated bytes holding length.
void tbuf_adopt(text_buf *buffer, char *data, size_t length, size_t allocated);
// Frees a null-terminated array of text_buf pointers made by tbuf_split_at.
void tbuf_free_vector(text_buf **vector);

// Free bytes after the text, NUL excluded.
inline size_t tbuf_available(const text_buf *buffer)
{
    return buffer->capacity ? buffer->capacity - buffer->length - 1 : 0;
}
// Sets the length within the allocation and terminates.
void tbuf_set_length(text_buf *buffer, size_t length);
inline void tbuf_clear(text_buf *buffer) { tbuf_set_length(buffer, 0); }

// Appending and editing.
void tbuf_append(text_buf *buffer, const void *bytes, size_t count);
void tbuf_append_text(text_buf *buffer, const char *text);
void tbuf_append_byte(text_buf *buffer, char byte);
void tbuf_append_own_range(text_buf *buffer, size_t offset, size_t count);
void tbuf_append_percent_escaped(text_buf *buffer, const text_buf *source);
void tbuf_printf(text_buf *buffer, const char *format, ...) VOK_PRINTF(2, 3);
void tbuf_vprintf(text_buf *buffer, const char *format, va_list args) VOK_PRINTF(2, 0);
void tbuf_replace_range(text_buf *buffer, size_t position, size_t remove_count,
                        const void *bytes, size_t count);
void tbuf_cut_range(text_buf *buffer, size_t position, size_t count);
void tbuf_insert_at(text_buf *buffer, size_t position, const void *bytes, size_t count);
void tbuf_trim_end(text_buf *buffer);
void tbuf_trim_start(text_buf *buffer);
void tbuf_trim_both(text_buf *buffer);
// memcmp of the shorter length; then the shorter text orders first.
int tbuf_compare(const text_buf *a, const text_buf *b);
// New null-terminated array of new buffers, one per segment, each keeping its
// delimiter (only the last may lack it). Free with tbuf_free_vector.
text_buf **tbuf_split_at(const text_buf *buffer, int delimiter);

// Template expansion: at each '%' (other than "%%") the callback appends what
// it wants and returns how many template characters it consumed; 0 keeps the
// '%' literally.
using tbuf_expand_fn = size_t (*)(text_buf *buffer, const char *placeholder, void *data);
void tbuf_expand_template(text_buf *buffer, const char *template_text,
                          tbuf_expand_fn callback, void *data);
struct tbuf_expand_entry {
    const char *placeholder;
    const char *value;
};
// A ready-made callback over a table ended by a null or empty placeholder;
// data is the table.
size_t tbuf_expand_from_table(text_buf *buffer, const char *placeholder, void *table);

// Reading.
long tbuf_read_fd(text_buf *buffer, int fd, size_t size_hint);
long tbuf_read_path(text_buf *buffer, const char *path, size_t size_hint);
size_t tbuf_read_stream(text_buf *buffer, size_t count, FILE *stream);
int tbuf_read_record(text_buf *buffer, FILE *stream, int terminator);
int tbuf_read_line(text_buf *buffer, FILE *stream, int terminator);
// Appends the target of the symbolic link at path: 0, or -1 with errno
// set (ENOSYS where links cannot be read), the buffer as it was.
int tbuf_read_link(text_buf *buffer, const char *path, size_t size_hint);
