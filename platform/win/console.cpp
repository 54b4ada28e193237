// Console printing on Windows.
//
// A console shows neither UTF-8 nor colour escapes by itself, so text bound
// for a console is converted to UTF-16 and written with WriteConsoleW, and
// the escapes that set colours (final 'm') or clear to the end of the line
// (final 'K') become console attribute changes; other escapes are dropped.
// Files and pipes (the pager included) get the bytes unchanged. The colour
// state lasts for the whole run: a colour set in one write holds for later
// writes until it is reset. When text outside ASCII reached the console and
// its font is not a TrueType one, a warning is printed at exit.
#define NOMINMAX
#include <windows.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <io.h>
#include <string>

#include "base/report/memory.h"
#include "base/report/report.h"
#include "platform/platform.h"
#include "platform/win/console.h"

namespace {

// Console attribute bits.
constexpr WORD foreground_bits = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;
constexpr WORD background_bits = BACKGROUND_RED | BACKGROUND_GREEN | BACKGROUND_BLUE;

// Font family bit of a TrueType font.
constexpr UINT font_family_truetype = 4;

// Text is written in pieces of at most this many UTF-16 units.
constexpr int console_write_units = 8192;

struct console_state {
    FILE *last_stream;      // the stream tested last
    HANDLE last_handle;     // the system handle of its descriptor then
    HANDLE handle;          // that handle when it is a console, else null
    HANDLE first_console;   // the first console seen, for the font check
    bool initialised;
    WORD default_attribute;
    WORD current_attribute;
    bool reverse;
    bool non_ascii_written;
};

console_state console;

// Where console text goes: the console handle, and the first bytes of a
// character whose last bytes are still to come.
struct console_target {
    HANDLE handle;       // the console, or null
    HANDLE last_handle;  // the handle tested last (win_console_write)
    std::string pending;
};

// An escape kept back for the next block is at most this long; a longer
// run of parameters is no escape worth keeping.
constexpr size_t max_pending_escape = 32;

// The streams' target (the console of the stream tested last), and that of
// standard output's own writer.
console_target stream_target;
console_target stdout_target;

void warn_font_at_exit();

// Whether the handle is a console screen buffer. The first console seen
// gives the default colours.
bool handle_is_console(HANDLE handle)
{
    if (handle == INVALID_HANDLE_VALUE || !handle)
        return false;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(handle, &info))
        return false;
    if (!console.initialised) {
        console.default_attribute = info.wAttributes;
        console.current_attribute = info.wAttributes;
        console.reverse = false;
        console.first_console = handle;
        console.initialised = true;
        atexit(warn_font_at_exit);
    }
    return true;
}

// Whether the stream writes to a console. The answer for the stream tested
// last is kept, but only while its descriptor still has the same system
// handle (redirecting the descriptor, as starting the pager does, or a
// reused FILE changes it) and that handle is still a console.
bool stream_is_console(FILE *stream)
{
    int fd = _fileno(stream);
    HANDLE handle = fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (stream == console.last_stream && handle == console.last_handle) {
        DWORD mode;
        if (!console.handle)
            return false;
        if (GetConsoleMode(console.handle, &mode))
            return true;
    }
    console.last_stream = stream;
    console.last_handle = handle;
    console.handle = nullptr;
    if (!handle_is_console(handle))
        return false;
    console.handle = handle;
    if (stream_target.handle != handle) {
        stream_target.handle = handle;
        stream_target.last_handle = handle;
        stream_target.pending.clear();
    }
    return true;
}

// Writes count bytes of UTF-8 to the console. Returns the bytes written:
// count, or 0 when the console refused them.
size_t write_utf8(HANDLE handle, const char *text, size_t count)
{
    if (!count)
        return 0;
    int units = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(count), nullptr, 0);
    if (units <= 0)
        return 0;
    wchar_t *wide = static_cast<wchar_t *>(mem_alloc(static_cast<size_t>(units) * sizeof(wchar_t)));
    MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(count), wide, units);
    if (static_cast<size_t>(units) != count)
        console.non_ascii_written = true;
    bool written = true;
    for (int done = 0; done < units && written;) {
        int piece = units - done;
        if (piece > console_write_units) {
            piece = console_write_units;
            // Keep a surrogate pair together.
            if (wide[done + piece - 1] >= 0xd800 && wide[done + piece - 1] <= 0xdbff)
                piece--;
        }
        DWORD put = 0;
        written = WriteConsoleW(handle, wide + done, static_cast<DWORD>(piece), &put, nullptr) &&
                  put;
        done += static_cast<int>(put);
    }
    free(wide);
    return written ? count : 0;
}

void set_foreground(WORD colour)
{
    console.current_attribute = static_cast<WORD>((console.current_attribute & ~foreground_bits) | colour);
}

void set_background(WORD colour)
{
    console.current_attribute = static_cast<WORD>((console.current_attribute & ~background_bits) | colour);
}

// Applies one select-graphic-rendition code to the colour state.
void apply_rendition(long code)
{
    // ANSI colour order (black, red, green, yellow, blue, magenta, cyan,
    // white) as console foreground bits.
    static const WORD ansi_colours[8] = {
        0,
        FOREGROUND_RED,
        FOREGROUND_GREEN,
        FOREGROUND_RED | FOREGROUND_GREEN,
        FOREGROUND_BLUE,
        FOREGROUND_RED | FOREGROUND_BLUE,
        FOREGROUND_GREEN | FOREGROUND_BLUE,
        FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE,
    };
    switch (code) {
    case 0:
        console.current_attribute = console.default_attribute;
        console.reverse = false;
        return;
    case 1:
        console.current_attribute |= FOREGROUND_INTENSITY;
        return;
    case 5:
        console.current_attribute |= BACKGROUND_INTENSITY;
        return;
    case 7:
        console.reverse = true;
        return;
    case 22:
        console.current_attribute &= static_cast<WORD>(~FOREGROUND_INTENSITY);
        return;
    case 25:
        console.current_attribute &= static_cast<WORD>(~BACKGROUND_INTENSITY);
        return;
    case 27:
        console.reverse = false;
        return;
    case 39:
        set_foreground(console.default_attribute & foreground_bits);
        return;
    case 49:
        set_background(console.default_attribute & background_bits);
        return;
    default:
        break;
    }
    if (code >= 30 && code <= 37)
        set_foreground(ansi_colours[code - 30]);
    else if (code >= 40 && code <= 47)
        set_background(static_cast<WORD>(ansi_colours[code - 40] << 4));
}

// The attribute to show: the current one, with foreground and background
// exchanged in reverse video (the intensity bits stay where they are).
WORD shown_attribute()
{
    WORD attribute = console.current_attribute;
    if (!console.reverse)
        return attribute;
    return static_cast<WORD>((attribute & ~(foreground_bits | background_bits)) |
                             ((attribute & foreground_bits) << 4) |
                             ((attribute & background_bits) >> 4));
}

// Blanks the console line from the cursor to its end; the cursor stays.
void clear_to_line_end(HANDLE handle)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!handle || !GetConsoleScreenBufferInfo(handle, &info))
        return;
    DWORD blanks = static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X);
    DWORD filled;
    FillConsoleOutputCharacterW(handle, L' ', blanks, info.dwCursorPosition, &filled);
}

// Applies the parameters of an escape ending in 'm' ("" reads as 0).
void apply_renditions(HANDLE handle, const char *parameters, size_t length)
{
    size_t i = 0;
    for (;;) {
        long code = 0;
        for (; i < length && parameters[i] != ';'; i++)
            if (code < 100000) // past any known code; keeps the number bounded
                code = code * 10 + (parameters[i] - '0');
        apply_rendition(code);
        if (i >= length)
            break;
        i++; // the ';'
    }
    SetConsoleTextAttribute(handle, shown_attribute());
}

bool is_parameter_char(char c)
{
    return (c >= '0' && c <= '9') || c == ';';
}

// The first escape introducer ("\033[") in [text, end), or null.
const char *find_escape(const char *text, const char *end)
{
    for (const char *at = text; at + 1 < end; at++)
        if (at[0] == '\033' && at[1] == '[')
            return at;
    return nullptr;
}

// Writes count bytes to the console, turning escapes into attributes: one
// console write for each run of text between escapes. An escape cut short
// at the end is dropped. False when the console refused text.
bool write_with_escapes(HANDLE handle, const char *text, size_t count)
{
    const char *end = text + count;
    while (text < end) {
        const char *escape = find_escape(text, end);
        size_t before = static_cast<size_t>((escape ? escape : end) - text);
        if (write_utf8(handle, text, before) < before)
            return false;
        if (!escape)
            break;
        const char *parameters = escape + 2;
        const char *final = parameters;
        while (final < end && is_parameter_char(*final))
            final++;
        if (final == end)
            break;
        if (*final == 'K')
            clear_to_line_end(handle);
        else if (*final == 'm')
            apply_renditions(handle, parameters, static_cast<size_t>(final - parameters));
        text = final + 1;
    }
    return true;
}

// The number of bytes of the UTF-8 character that a lead byte starts.
size_t utf8_sequence_length(unsigned char lead)
{
    if (lead >= 0xf0 && lead < 0xf8)
        return 4;
    if (lead >= 0xe0 && lead < 0xf0)
        return 3;
    if (lead >= 0xc0 && lead < 0xe0)
        return 2;
    return 1;
}

// The length of an escape that the text's end cuts short (ESC, or ESC '['
// and parameters without the final character), else 0.
size_t cut_escape_length(const std::string &text)
{
    size_t at = text.size();
    while (at > 0 && is_parameter_char(text[at - 1]) && text.size() - at < max_pending_escape)
        at--;
    if (at > 0 && text[at - 1] == '[' && at > 1 && text[at - 2] == '\033')
        return text.size() - at + 2;
    if (at == text.size() && at > 0 && text[at - 1] == '\033')
        return 1;
    return 0;
}

// Writes bytes of text to the target's console. A character cut short at
// the end, as a block boundary may leave one, is kept back until the write
// that completes it; so is an escape cut short when the target's writer
// goes on in the next block (standard output's). Returns count, or -1 when
// the console refused text.
long write_console_text(console_target &target, const char *data, size_t count, bool escapes_go_on)
{
    std::string text(target.pending);
    text.append(data, count);
    size_t keep = escapes_go_on ? cut_escape_length(text) : 0;
    for (size_t back = 1; !keep && back <= 3 && back <= text.size(); back++) {
        unsigned char c = static_cast<unsigned char>(text[text.size() - back]);
        if ((c & 0xc0) == 0x80)
            continue;
        if (utf8_sequence_length(c) > back)
            keep = back;
        break;
    }
    target.pending.assign(text, text.size() - keep, keep);
    if (!write_with_escapes(target.handle, text.data(), text.size() - keep))
        return -1;
    return static_cast<long>(count);
}

// Writes text to a console stream, its earlier buffered bytes first.
void write_console_stream(const char *data, size_t count, FILE *stream)
{
    fflush(stream);
    write_console_text(stream_target, data, count, false);
}

void warn_font_at_exit()
{
    if (!console.non_ascii_written)
        return;
    UINT family = 0;
    using font_query_fn = BOOL(WINAPI *)(HANDLE, BOOL, PCONSOLE_FONT_INFOEX);
    HMODULE kernel = GetModuleHandleA("kernel32.dll");
    font_query_fn query =
        kernel ? reinterpret_cast<font_query_fn>(
                     reinterpret_cast<void (*)()>(GetProcAddress(kernel, "GetCurrentConsoleFontEx")))
               : nullptr;
    if (query) {
        CONSOLE_FONT_INFOEX font;
        memset(&font, 0, sizeof(font));
        font.cbSize = sizeof(font);
        if (query(console.first_console, FALSE, &font))
            family = font.FontFamily;
    } else {
        HKEY key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Console", 0, KEY_READ, &key) == ERROR_SUCCESS) {
            DWORD value = 0;
            DWORD size = sizeof(value);
            DWORD type = 0;
            if (RegQueryValueExW(key, L"FontFamily", nullptr, &type, reinterpret_cast<BYTE *>(&value),
                                 &size) == ERROR_SUCCESS &&
                type == REG_DWORD)
                family = value;
            RegCloseKey(key);
        }
    }
    if (!(family & font_family_truetype))
        report_warning("the console font may not show every character written; "
                       "choose a TrueType font in the console window's properties");
}

} // namespace

int con_vprint_stream(FILE *stream, const char *format, va_list args)
{
    if (!stream_is_console(stream))
        return vfprintf(stream, format, args);
    char small[256];
    va_list again;
    va_copy(again, args);
    int length = vsnprintf(small, sizeof(small), format, args);
    if (length < 0) {
        va_end(again);
        return length;
    }
    char *text = small;
    if (static_cast<size_t>(length) >= sizeof(small)) {
        text = mem_alloc_text(static_cast<size_t>(length));
        vsnprintf(text, static_cast<size_t>(length) + 1, format, again);
    }
    va_end(again);
    write_console_stream(text, static_cast<size_t>(length), stream);
    if (text != small)
        free(text);
    return length;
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
    if (!stream_is_console(stream))
        return fputs(text, stream) < 0 ? -1 : 0;
    write_console_stream(text, strlen(text), stream);
    return 0;
}

size_t con_write_bytes(const void *data, size_t count, FILE *stream)
{
    if (!stream_is_console(stream))
        return fwrite(data, 1, count, stream);
    write_console_stream(static_cast<const char *>(data), count, stream);
    return count;
}

int con_put_byte(int c, FILE *stream)
{
    if (!stream_is_console(stream))
        return putc(c, stream);
    char byte = static_cast<char>(c);
    write_console_stream(&byte, 1, stream);
    return static_cast<unsigned char>(byte);
}

long win_console_write(int fd, const void *data, size_t count)
{
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    console_target &target = fd == 1 ? stdout_target : stream_target;
    if (handle != target.last_handle) {
        target.last_handle = handle;
        target.handle = nullptr;
        target.pending.clear();
        if (handle_is_console(handle))
            target.handle = handle;
    }
    if (!target.handle)
        return -2;
    long handled = write_console_text(target, static_cast<const char *>(data), count, fd == 1);
    if (handled < 0)
        errno = EIO;
    return handled;
}

long compat_write_stdout(const void *data, size_t count)
{
    long console_result = win_console_write(1, data, count);
    if (console_result != -2)
        return console_result;
    return compat_write_all(1, data, count);
}
