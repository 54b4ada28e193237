#include "objects/store/file_views.h"

#include <cstdint>
#include <cstdlib>

#include "base/report/memory.h"
#include "platform/platform.h"

namespace {

// The pieces read when the file is not mapped. The kernel copies into a
// buffer aligned to a cache line several times faster than into one that
// is not, so the buffer starts at such a boundary.
constexpr size_t read_piece = size_t(1) << 20;
constexpr size_t buffer_alignment = 64;

void drop_view(file_view_reader *reader)
{
    if (reader->view)
        mem_unmap_file(reader->view, reader->view_length);
    reader->view = nullptr;
    reader->view_length = 0;
}

// Whether the file still holds the bytes up to end.
bool file_holds(int fd, uint64_t end)
{
    file_status st;
    return win_stat_descriptor(fd, &st) == 0 && st.size >= 0 && uint64_t(st.size) >= end;
}

long read_next(file_view_reader *reader, size_t step, const char **piece)
{
    if (!reader->buffer) {
        reader->buffer_block = static_cast<char *>(mem_alloc(read_piece + buffer_alignment));
        uintptr_t at = reinterpret_cast<uintptr_t>(reader->buffer_block);
        reader->buffer = reader->buffer_block + (buffer_alignment - at % buffer_alignment) %
                                                    buffer_alignment;
    }
    if (step > read_piece)
        step = read_piece;
    long got = win_read_at_offset(reader->fd, reader->buffer, step, reader->offset);
    if (got <= 0)
        return got;
    reader->offset += uint64_t(got);
    *piece = reader->buffer;
    return got;
}

} // namespace

void fview_start(file_view_reader *reader, int fd, uint64_t length)
{
    size_t granularity = win_alloc_granularity();
    size_t span = granularity ? file_view_span / granularity * granularity : file_view_span;
    *reader = file_view_reader{fd, length, 0, span ? span : granularity, nullptr, 0, nullptr,
                               nullptr};
}

long fview_next(file_view_reader *reader, const char **piece)
{
    drop_view(reader);
    if (reader->offset >= reader->length)
        return 0;
    uint64_t left = reader->length - reader->offset;
    size_t step = left < reader->span ? size_t(left) : reader->span;
    // Once reading, always reading: the offset need not be a window's.
    if (!reader->buffer && file_holds(reader->fd, reader->offset + step)) {
        void *view = mem_map_file(reader->fd, reader->offset, step);
        if (view) {
            reader->view = view;
            reader->view_length = step;
            reader->offset += step;
            *piece = static_cast<const char *>(view);
            return long(step);
        }
    }
    return read_next(reader, step, piece);
}

void fview_end(file_view_reader *reader)
{
    drop_view(reader);
    free(reader->buffer_block);
    reader->buffer = reader->buffer_block = nullptr;
}
