/*
 * Serves the content of one archive entry piece by piece from whichever source is set, tested in
 * the order memory, file, object stream. A set-up function resets the record and picks the source;
 * archive_content_next then advances given, the position shared by all three, until it returns 0.
 * A restart rewinds that position, for which a streamed blob is opened anew. A blob's reader stays
 * open after the last piece until archive_content_release closes it.
 */
#include "exchange/archive/archive_content.h"

#include <cerrno>
#include <cstring>

#include "base/report/report.h"
#include "exchange/archive/archive_output.h"
#include "objects/store/blob_stream.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

// Needs id set already and leaves the buffer fields alone, so the first opening and a restart can
// share it. On a wrong type the reader is closed before the error returns.
int open_stream(archive_content *content)
{
    int type = 0;
    unsigned long size = 0;
    content->given = 0;
    content->stream = odb_stream_open(content->id, &type, &size);
    if (!content->stream)
        return report_error("cannot read %s", hex_from_content_id(content->id));
    if (type != obj_type_blob) {
        archive_content_release(content);
        return report_error("%s is not a blob", hex_from_content_id(content->id));
    }
    content->size = size;
    return 0;
}

} // namespace

void archive_content_from_memory(archive_content *content, const char *data, unsigned long size)
{
    *content = archive_content{};
    content->data = data;
    content->size = size;
}

void archive_content_from_file(archive_content *content, int fd, unsigned long size,
                               char *buffer, size_t buffer_size)
{
    *content = archive_content{};
    // A descriptor from 0 up selects the file source. The reset puts file at -1, which the other
    // two set-up functions rely on.
    content->file = fd;
    content->size = size;
    content->buffer = buffer;
    content->buffer_size = buffer_size;
}

int archive_content_open_blob(archive_content *content, const content_id &id, char *buffer,
                              size_t buffer_size)
{
    *content = archive_content{};
    content->id = id;
    content->buffer = buffer;
    content->buffer_size = buffer_size;
    return open_stream(content);
}

long archive_content_next(archive_content *content, const char **piece)
{
    if (content->data) {
        unsigned long left = content->size - content->given;
        *piece = content->data + content->given;
        content->given = content->size;
        return static_cast<long>(left);
    }
    if (content->file >= 0) {
        // A size of 2500 with a buffer of 1000 gives 1000, 1000, 500 and then 0. A read may come
        // back short, so the loop fills the piece, and given moves on only once the piece is
        // complete.
        unsigned long left = content->size - content->given;
        size_t want = left < content->buffer_size ? left : content->buffer_size;
        *piece = content->buffer;
        for (size_t used = 0; used < want;) {
            long got = win_read_at_offset(content->file, content->buffer + used, want - used,
                                          content->given + used);
            if (got <= 0)
                return report_error("cannot read the converted content back: %s",
                                    got ? strerror(errno) : "the file is shorter");
            used += static_cast<size_t>(got);
        }
        content->given += static_cast<unsigned long>(want);
        return static_cast<long>(want);
    }
    if (!content->stream)
        return -1;
    // Decided by the total size, not by what is left, so one content keeps the same way of reading
    // from start to end.
    if (content->size > content->buffer_size) {
        // Larger than the buffer: the reader's own pieces, so that it can
        // hash one while the next is inflated.
        long got = odb_stream_next_piece(content->stream, content->buffer_size, piece);
        if (got > 0)
            content->given += static_cast<unsigned long>(got);
        else if (!got && content->given < content->size)
            return report_error("object %s ended early", hex_from_content_id(content->id));
        return got;
    }
    unsigned long left = content->size - content->given;
    size_t want = left < content->buffer_size ? left : content->buffer_size;
    *piece = content->buffer;
    if (!want) {
        // The reader checks the id once the last byte has passed (or, for
        // empty content, on this call): a failure shows here.
        return odb_stream_read(content->stream, content->buffer, content->buffer_size) < 0 ? -1
                                                                                        : 0;
    }
    size_t used = 0;
    while (used < want) {
        long got = odb_stream_read(content->stream, content->buffer + used, want - used);
        if (got < 0)
            return -1;
        // Bytes are still owed at this point, so an end of the stream means truncated content, not
        // a normal finish.
        if (got == 0)
            return report_error("object %s ended early", hex_from_content_id(content->id));
        used += static_cast<size_t>(got);
    }
    content->given += static_cast<unsigned long>(used);
    return static_cast<long>(used);
}

int archive_content_in_one_piece(archive_content *content, const char **data)
{
    // Content exactly as long as the buffer still fits. Call this before a piece is taken, since
    // archive_content_next hands out only the rest.
    if (!content->data && content->size > content->buffer_size)
        return 0;
    // The reader checks the id as the last byte passes, so one piece is
    // the whole, checked content.
    return archive_content_next(content, data) < 0 ? -1 : 1;
}

int64_t archive_content_write_out(archive_content *content)
{
    int64_t written = 0;
    const char *piece = nullptr;
    long got;
    while ((got = archive_content_next(content, &piece)) > 0) {
        archive_output_write(piece, static_cast<size_t>(got));
        written += got;
    }
    // Pieces passed on before a failure stay in the output, so -1 means an incomplete entry, not
    // an untouched archive.
    return got < 0 ? -1 : written;
}

int archive_content_restart(archive_content *content)
{
    if (content->data || content->file >= 0) {
        content->given = 0;
        return 0;
    }
    // Saved because open_stream overwrites it; the second pass must give as many bytes as the
    // first announced.
    unsigned long size = content->size;
    archive_content_release(content);
    if (open_stream(content))
        return -1;
    if (content->size != size)
        return report_error("object %s changed its size", hex_from_content_id(content->id));
    return 0;
}

void archive_content_release(archive_content *content)
{
    odb_stream_close(content->stream);
    content->stream = nullptr;
}
