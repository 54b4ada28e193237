// UTF-8 <-> UTF-16 conversion for the Win32 calls.
#include "platform/win/wide_text.h"

#include <cstdlib>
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

wide_text::wide_text(const char *text) : data(win_wide_from_utf8(text)) {}

wide_text::~wide_text()
{
    free(data);
}
