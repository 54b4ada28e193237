/*
 * Wraps the begin, step and end calls of a zlib inflate stream and turns their status codes into
 * reports. A stream goes through zstream_inflate_begin, then any number of zstream_inflate calls,
 * then zstream_inflate_end.
 */
#include "base/files/zstream.h"

#include "base/report/report.h"

static const char no_message[] = "no message";

static const char *stream_message(const z_stream *stream)
{
    // zlib leaves msg null when it has no text for a status, and a null must not reach "%s".
    return stream->msg ? stream->msg : no_message;
}

void zstream_inflate_begin(z_stream *stream)
{
    int status = inflateInit(stream);
    switch (status) {
    case Z_OK:
        return;
    case Z_MEM_ERROR:
        // No break follows: the cases stay apart only because fatal_exit does not return.
        fatal_exit("inflateInit: out of memory (%s)", stream_message(stream));
    case Z_VERSION_ERROR:
        fatal_exit("inflateInit: wrong zlib version (%s)", stream_message(stream));
    default:
        fatal_exit("inflateInit: unknown error (%s)", stream_message(stream));
    }
}

int zstream_inflate(z_stream *stream, int flush)
{
    int status = inflate(stream, flush);
    switch (status) {
    case Z_OK:
    case Z_STREAM_END:
    // Z_BUF_ERROR only means no progress was possible with the present input and output space; the
    // caller can supply more and call again.
    case Z_BUF_ERROR:
        break;
    case Z_MEM_ERROR:
        fatal_exit("inflate: out of memory");
    case Z_NEED_DICT:
        report_error("inflate: needs dictionary (%s)", stream_message(stream));
        break;
    case Z_DATA_ERROR:
        report_error("inflate: data stream error (%s)", stream_message(stream));
        break;
    case Z_STREAM_ERROR:
        report_error("inflate: stream consistency error (%s)", stream_message(stream));
        break;
    default:
        report_error("inflate: unknown error (%s)", stream_message(stream));
        break;
    }
    return status;
}

void zstream_inflate_end(z_stream *stream)
{
    if (inflateEnd(stream) != Z_OK)
        report_error("inflateEnd: %s", stream->msg ? stream->msg : "failed");
}
