/*
 * Chooses between a delta and a literal for a binary change and prints the smaller one as text.
 * diff_write_binary_hunk compresses the new content, tries a delta when both sides have bytes, and
 * hands the winner to write_data, which cuts it into lines. When either side reaches
 * odb_large_blob_size, write_literal_in_pieces compresses and prints in one loop instead. Both
 * ways compress at the same configured level, and an error from zlib ends the program.
 */
#include "diff/output/binary_hunk.h"

#include <cstdlib>
#include <cstring>
#include <zlib.h>

#include "base/config/settings.h"
#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/base85.h"
#include "diff/output/patch_words.h"
#include "objects/delta/delta.h"
#include "objects/store/blob_stream.h"

namespace {

// A multiple of 4, the group that base-85 turns into 5 characters, so a full line becomes 65
// characters with no partial group.
constexpr size_t line_bytes = 52;

// Cuts the data into lines of 52 bytes and a shorter last one: 120 bytes give lines of 52, 52 and
// 16. A caller that sends one stream over several calls must pass multiples of 52 until the last
// call, or a short line lands in the middle. Size 0 writes nothing.
void write_data(FILE *out, const unsigned char *data, size_t size, const char *prefix)
{
    char text[line_bytes / 4 * 5 + 8];
    while (size) {
        size_t n = size < line_bytes ? size : line_bytes;
        b85_encode(text, data, n);
        out_fprintf(out, "%s%c%s\n", prefix, diff_binary_length_char(n), text);
        data += n;
        size -= n;
    }
}

// The literal of a large content, compressed and written a line at a time
// so that its compressed form is never held whole.
void write_literal_in_pieces(FILE *out, const mem_file *text, const char *prefix)
{
    out_fprintf(out, "%s%s%zu\n", prefix, patch_binary_literal_word, text->size);
    z_stream stream = {};
    int level = pack_zlib_level >= 0 ? pack_zlib_level : Z_DEFAULT_COMPRESSION;
    if (deflateInit(&stream, level) != Z_OK)
        fatal_exit("unable to start compressing: %s", stream.msg ? stream.msg : "zlib");
    // Whole lines go out as the compressed bytes come; the rest waits at
    // the front of the buffer.
    unsigned char buffer[64 * line_bytes];
    // Compressed bytes carried over from the round before, at most 51, so deflate always finds
    // room behind them.
    size_t held = 0;
    const unsigned char *next = reinterpret_cast<const unsigned char *>(text->data);
    size_t left = text->size;
    // zlib counts its input in a uInt, which can be narrower than size_t, so the content is fed at
    // most 1 GiB at a time.
    constexpr size_t input_step = size_t{1} << 30;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (!stream.avail_in && left) {
            size_t step = left < input_step ? left : input_step;
            stream.next_in = const_cast<unsigned char *>(next);
            stream.avail_in = static_cast<uInt>(step);
            next += step;
            left -= step;
        }
        stream.next_out = buffer + held;
        stream.avail_out = static_cast<uInt>(sizeof buffer - held);
        // left is already 0 when the last step is handed over, so that step and the rounds after
        // it finish the stream; empty content does so from the first round.
        status = deflate(&stream, left ? Z_NO_FLUSH : Z_FINISH);
        // Z_BUF_ERROR says that no progress was possible in this round; it is not a failure, so
        // the loop goes on.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            fatal_exit("unable to compress the binary data (%d)", status);
        size_t have = sizeof buffer - stream.avail_out;
        // With 120 bytes at hand, 104 go out as two lines and 16 move to the front; at the end of
        // the stream the remainder goes out too.
        size_t whole = status == Z_STREAM_END ? have : have - have % line_bytes;
        write_data(out, buffer, whole, prefix);
        memmove(buffer, buffer + whole, have - whole);
        held = have - whole;
    }
    deflateEnd(&stream);
}

} // namespace

// There is no character for 0, and write_data does not ask for one, since its loop ends when no
// bytes remain.
char diff_binary_length_char(size_t n)
{
    return n <= 26 ? static_cast<char>('A' + n - 1) : static_cast<char>('a' + n - 27);
}

unsigned char *diff_deflate_buffer(const void *data, size_t size, size_t *out_size)
{
    z_stream stream = {};
    int level = pack_zlib_level >= 0 ? pack_zlib_level : Z_DEFAULT_COMPRESSION;
    if (deflateInit(&stream, level) != Z_OK)
        fatal_exit("unable to start compressing: %s", stream.msg ? stream.msg : "zlib");
    // The bound is the worst case for this size and level, so the output buffer need not grow
    // while the stream is finished.
    uLong bound = deflateBound(&stream, static_cast<uLong>(size));
    unsigned char *out = static_cast<unsigned char *>(mem_alloc(bound ? bound : 1));
    stream.next_in = static_cast<Bytef *>(const_cast<void *>(data));
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(bound);
    int status;
    while ((status = deflate(&stream, Z_FINISH)) == Z_OK)
        ;
    if (status != Z_STREAM_END)
        fatal_exit("unable to compress the binary data (%d)", status);
    *out_size = stream.total_out;
    deflateEnd(&stream);
    return out;
}

void diff_write_binary_hunk(FILE *out, const mem_file *old_text, const mem_file *new_text,
                            const char *prefix)
{
    // Large content goes as a literal, as a new pack stores it whole: a
    // delta of it would hold a second copy and more.
    if (old_text->size >= odb_large_blob_size || new_text->size >= odb_large_blob_size) {
        write_literal_in_pieces(out, new_text, prefix);
        out_fprintf(out, "%s\n", prefix);
        return;
    }
    size_t literal_size = 0;
    unsigned char *literal = diff_deflate_buffer(new_text->data, new_text->size, &literal_size);
    unsigned char *compressed_delta = nullptr;
    size_t compressed_delta_size = 0, delta_size = 0;
    // With an empty old or new content no delta is tried and the literal is written.
    if (old_text->size && new_text->size) {
        delta_index *index = delta_build_index(old_text->data, old_text->size);
        void *delta = index ? delta_encode(index, new_text->data, new_text->size, &delta_size,
                                           literal_size)
                            : nullptr;
        delta_release_index(index);
        if (delta) {
            compressed_delta = diff_deflate_buffer(delta, delta_size, &compressed_delta_size);
            free(delta);
        }
    }
    // A tie goes to the literal. The first line carries delta_size, the size before compression,
    // while the comparison uses the compressed sizes.
    if (compressed_delta && compressed_delta_size < literal_size) {
        out_fprintf(out, "%s%s%zu\n", prefix, patch_binary_delta_word, delta_size);
        write_data(out, compressed_delta, compressed_delta_size, prefix);
    } else {
        out_fprintf(out, "%s%s%zu\n", prefix, patch_binary_literal_word, new_text->size);
        write_data(out, literal, literal_size, prefix);
    }
    out_fprintf(out, "%s\n", prefix);
    free(literal);
    free(compressed_delta);
}
