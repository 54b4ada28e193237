// UTF-8 <-> UTF-16 conversion for the Win32 calls.
#include "platform/win/wide_text.h"

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "base/report/memory.h"

wchar_t *win_wide_from_utf8(const char *text)
{
    UINT code_page = CP_UTF8;
    int units = MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (units <= 0) {
        code_page = CP_ACP;
        units = MultiByteToWideChar(code_page, 0, text, -1, nullptr, 0);
    }
    if (units <= 0) {
        wchar_t *empty = static_cast<wchar_t *>(mem_alloc(sizeof(wchar_t)));
        empty[0] = L'\0';
        return empty;
    }
    wchar_t *wide = static_cast<wchar_t *>(mem_alloc(static_cast<size_t>(units) * sizeof(wchar_t)));
    MultiByteToWideChar(code_page, code_page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0, text, -1,
                        wide, units);
    return wide;
}

char *win_utf8_from_wide(const wchar_t *text, int count)
{
    if (count < 0)
        count = static_cast<int>(wcslen(text));
    int bytes = count ? WideCharToMultiByte(CP_UTF8, 0, text, count, nullptr, 0, nullptr, nullptr) : 0;
    if (bytes < 0)
        bytes = 0;
    char *utf8 = mem_alloc_text(static_cast<size_t>(bytes));
    if (bytes)
        WideCharToMultiByte(CP_UTF8, 0, text, count, utf8, bytes, nullptr, nullptr);
    return utf8;
}

namespace {

// The longest path that every Win32 file call takes as it is: the classic
// limit less the room that directory creation keeps for an 8.3 name.
constexpr size_t short_path_units = MAX_PATH - 12;

bool is_wide_separator(wchar_t c)
{
    return c == L'/' || c == L'\\';
}

// Whether the path names its own root (a drive and a separator, or a
// server share), so that the current directory plays no part in it.
bool names_own_root(const wchar_t *path)
{
    if (path[0] && path[1] == L':' && is_wide_separator(path[2]))
        return true;
    return is_wide_separator(path[0]) && is_wide_separator(path[1]);
}

} // namespace

wchar_t *win_wide_path_from_utf8(const char *path)
{
    wchar_t *wide = win_wide_from_utf8(path);
    // Already extended, or a device name ("\\.\pipe\..."): left as it is.
    if (is_wide_separator(wide[0]) && is_wide_separator(wide[1]) &&
        (wide[2] == L'?' || wide[2] == L'.') && is_wide_separator(wide[3]))
        return wide;
    size_t reach = wcslen(wide);
    if (!names_own_root(wide))
        reach += GetCurrentDirectoryW(0, nullptr);
    if (reach < short_path_units)
        return wide;
    DWORD units = GetFullPathNameW(wide, 0, nullptr, nullptr);
    if (!units)
        return wide;
    wchar_t *full = static_cast<wchar_t *>(mem_alloc(static_cast<size_t>(units) * sizeof(wchar_t)));
    DWORD written = GetFullPathNameW(wide, units, full, nullptr);
    if (!written || written >= units) {
        free(full);
        return wide;
    }
    // A share path "\\server\share\..." becomes "\\?\UNC\server\share\...";
    // a drive path "C:\..." becomes "\\?\C:\...".
    bool share = full[0] == L'\\' && full[1] == L'\\';
    const wchar_t *prefix = share ? L"\\\\?\\UNC" : L"\\\\?\\";
    const wchar_t *rest = share ? full + 1 : full;
    size_t prefix_length = wcslen(prefix);
    size_t rest_length = wcslen(rest);
    wchar_t *extended = static_cast<wchar_t *>(
        mem_alloc((prefix_length + rest_length + 1) * sizeof(wchar_t)));
    memcpy(extended, prefix, prefix_length * sizeof(wchar_t));
    memcpy(extended + prefix_length, rest, (rest_length + 1) * sizeof(wchar_t));
    free(full);
    free(wide);
    return extended;
}

wide_path::wide_path(const char *path) : data(win_wide_path_from_utf8(path)) {}

wide_path::~wide_path()
{
    free(data);
}

wide_text::wide_text(const char *text) : data(win_wide_from_utf8(text)) {}

wide_text::~wide_text()
{
    free(data);
}
