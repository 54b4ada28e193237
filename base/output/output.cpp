#include "base/output/output.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/report/memory.h"
#include "base/report/report.h"

const char out_flush_variable[] = "VOK_FLUSH";

namespace {

// The size of the blocks written to files and pipes, as the C runtime's
// own buffer had it.
constexpr size_t block_size = 4096;

struct output_state {
    char data[block_size + 1]; // room for the formatter's NUL
    size_t length = 0;
    // -1 undecided; 1 when standard output is a terminal, written at every
    // line end.
    int terminal = -1;
    bool exit_handler_set = false;
    // Set once the program exits: failures no longer count.
    bool exiting = false;
};

output_state out;

// -1 undecided, 0 flush standard output at the end of each record, 1 skip
// that flush.
int skip_stdout_flush = -1;


// Writes count bytes to standard output; a failure ends the program.
void write_block(const char *data, size_t count)
{
    if (!count || compat_write_stdout(data, count) >= 0 || out.exiting)
        return;
    int error = errno;
    // Whatever is left can no longer be written: nothing more is tried at
    // exit.
    out.length = 0;
    out.exiting = true;
    // The reader has gone. EINVAL is what the Windows runtime reports for a
    // pipe whose reader has gone when the platform could not tell it apart.
    if (error == EPIPE || error == EINVAL)
        exit(0);
    errno = error;
    fatal_errno_exit("write failure on standard output");
}

// Decides, at the first write after start-up or a redirection, how the
// buffer is written.
void prepare()
{
    if (out.terminal < 0)
        out.terminal = compat_isatty(1) ? 1 : 0;
    if (!out.exit_handler_set) {
        out.exit_handler_set = true;
        atexit(out_flush_at_exit);
    }
}

void flush_buffer()
{
    size_t length = out.length;
    out.length = 0;
    write_block(out.data, length);
}

// The buffer after text of count bytes was added: written out on a terminal
// when the text held a line end.
void after_append(const char *text, size_t count)
{
    if (out.terminal > 0 && memchr(text, '\n', count))
        flush_buffer();
}

} // namespace

void out_write(const void *data, size_t count)
{
    const char *bytes = static_cast<const char *>(data);
    if (out.terminal < 0 || !out.exit_handler_set)
        prepare();
    if (count > block_size - out.length) {
        flush_buffer();
        if (count >= block_size) {
            write_block(bytes, count);
            return;
        }
    }
    memcpy(out.data + out.length, bytes, count);
    out.length += count;
    after_append(bytes, count);
}

void out_text(const char *text)
{
    out_write(text, strlen(text));
}

void out_line(const char *text)
{
    out_write(text, strlen(text));
    out_byte('\n');
}

void out_byte(int c)
{
    if (out.length < block_size && out.terminal == 0 && out.exit_handler_set) {
        out.data[out.length++] = static_cast<char>(c);
        return;
    }
    char byte = static_cast<char>(c);
    out_write(&byte, 1);
}

int out_vprintf(const char *format, va_list args)
{
    if (out.terminal < 0 || !out.exit_handler_set)
        prepare();
    va_list again;
    va_copy(again, args);
    size_t space = block_size - out.length;
    int length = vsnprintf(out.data + out.length, space + 1, format, args);
    if (length < 0) {
        va_end(again);
        return length;
    }
    size_t count = static_cast<size_t>(length);
    if (count <= space) {
        va_end(again);
        const char *text = out.data + out.length;
        out.length += count;
        after_append(text, count);
        return length;
    }
    // Too long for what is left of the buffer: it goes out first.
    flush_buffer();
    if (count <= block_size) {
        vsnprintf(out.data, block_size + 1, format, again);
        va_end(again);
        out.length = count;
        after_append(out.data, count);
        return length;
    }
    char *text = mem_alloc_text(count);
    vsnprintf(text, count + 1, format, again);
    va_end(again);
    write_block(text, count);
    free(text);
    return length;
}

int out_printf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int printed = out_vprintf(format, args);
    va_end(args);
    return printed;
}

void out_flush()
{
    flush_buffer();
}

void out_flush_at_exit()
{
    out.exiting = true;
    if (out.length)
        compat_write_stdout(out.data, out.length);
    out.length = 0;
}

void out_end_record()
{
    if (skip_stdout_flush < 0) {
        const char *value = win_env_get(out_flush_variable);
        if (value) {
            char *end;
            long number = strtol(value, &end, 10);
            skip_stdout_flush = (end != value && !*end && number == 0) ? 1 : 0;
        } else {
            file_status st;
            skip_stdout_flush = !win_stat_descriptor(1, &st) &&
                                (st.mode & file_type_mask) == file_type_regular;
        }
    }
    if (!skip_stdout_flush)
        flush_buffer();
}

void out_redirected()
{
    flush_buffer();
    out.terminal = -1;
    skip_stdout_flush = -1;
}

void out_finish()
{
    file_status st;
    bool known = !win_stat_descriptor(1, &st);
    // What is left for a pipe goes out at exit; a reader that has gone by
    // then changes nothing.
    if (known && (st.mode & file_type_mask) == file_type_pipe)
        exit(0);
    flush_buffer();
    if (known && fclose(stdout))
        fatal_errno_exit("close failed on standard output");
    exit(0);
}

int out_vfprintf(FILE *stream, const char *format, va_list args)
{
    if (stream == stdout)
        return out_vprintf(format, args);
    if (stream == stderr)
        return con_vprint_stream(stream, format, args);
    return vfprintf(stream, format, args);
}

int out_fprintf(FILE *stream, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int printed = out_vfprintf(stream, format, args);
    va_end(args);
    return printed;
}

int out_fputs(const char *text, FILE *stream)
{
    if (stream == stdout) {
        out_text(text);
        return 0;
    }
    if (stream == stderr)
        return con_put_text(text, stream) < 0 ? EOF : 0;
    return fputs(text, stream);
}

int out_fputc(int c, FILE *stream)
{
    if (stream == stdout) {
        out_byte(c);
        return static_cast<unsigned char>(c);
    }
    if (stream == stderr)
        return con_put_byte(c, stream);
    return putc(c, stream);
}

size_t out_fwrite(const void *data, size_t size, size_t count, FILE *stream)
{
    if (stream == stdout) {
        out_write(data, size * count);
        return count;
    }
    if (stream == stderr)
        return size ? con_write_bytes(data, size * count, stream) / size : 0;
    return fwrite(data, size, count, stream);
}

int out_fflush(FILE *stream)
{
    if (!stream || stream == stdout)
        flush_buffer();
    if (stream == stdout)
        return 0;
    return fflush(stream);
}
