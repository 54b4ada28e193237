// Console printing on POSIX: terminals take UTF-8 and colour escapes as they
// are, so every stream gets the bytes unchanged.
#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"

int con_vprint_stream(FILE *stream, const char *format, va_list args)
{
    return vfprintf(stream, format, args);
}

int con_print_stream(FILE *stream, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int printed = con_vprint_stream(stream, format, args);
    va_end(args);
    return printed;
}

int con_print(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int printed = con_vprint_stream(stdout, format, args);
    va_end(args);
    return printed;
}

int con_put_text(const char *text, FILE *stream)
{
    return fputs(text, stream) < 0 ? -1 : 0;
}

size_t con_write_bytes(const void *data, size_t count, FILE *stream)
{
    return fwrite(data, 1, count, stream);
}

int con_put_byte(int c, FILE *stream)
{
    return putc(c, stream);
}

long compat_write_stdout(const void *data, size_t count)
{
    return compat_write_all(1, data, count);
}
