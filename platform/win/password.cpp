// Reading a password on Windows: the prompt goes to standard error, the
// answer is read from the console's input with the echo turned off, so it
// is read from the user even when standard input is a pipe. A console break
// during the read puts the echo back before the break takes its course.
#define NOMINMAX
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/report/memory.h"
#include "platform/platform.h"
#include "platform/win/error_codes.h"
#include "platform/win/wide_text.h"

namespace {

// The console input being read and its mode before the echo went off, for
// the break handler (which runs on a thread of its own).
HANDLE reading_console = INVALID_HANDLE_VALUE;
DWORD saved_mode;

BOOL WINAPI restore_echo(DWORD)
{
    if (reading_console != INVALID_HANDLE_VALUE)
        SetConsoleMode(reading_console, saved_mode);
    return FALSE; // the break goes on to the other handlers
}

} // namespace

char *win_read_password(const char *prompt)
{
    HANDLE console = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
    DWORD mode = 0;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode)) {
        if (console != INVALID_HANDLE_VALUE)
            CloseHandle(console);
        errno = ENXIO;
        return nullptr;
    }
    saved_mode = mode;
    reading_console = console;
    SetConsoleCtrlHandler(restore_echo, TRUE);
    // The echo goes off before the prompt is shown, so that nothing typed
    // in answer to it is ever shown.
    DWORD quiet = (mode | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~ENABLE_ECHO_INPUT;
    int failure = SetConsoleMode(console, quiet) ? 0 : win_errno_from_code(GetLastError());
    con_put_text(prompt, stderr);
    fflush(stderr);

    // The console hands over whole lines ending in CR LF, in pieces when the
    // line is longer than the buffer; the answer ends at the first CR or LF,
    // and the rest of that line is read and dropped.
    std::wstring answer;
    wchar_t piece[128];
    bool ended = false, line_read = false;
    while (!failure && !line_read) {
        DWORD got = 0;
        if (!ReadConsoleW(console, piece, sizeof(piece) / sizeof(piece[0]), &got, nullptr)) {
            failure = win_errno_from_code(GetLastError());
            break;
        }
        if (!got)
            break;
        for (DWORD i = 0; i < got; i++) {
            if (piece[i] == L'\n')
                line_read = true;
            if (piece[i] == L'\r' || piece[i] == L'\n')
                ended = true;
            else if (!ended)
                answer += piece[i];
        }
    }
    compat_wipe_memory(piece, sizeof(piece));

    SetConsoleMode(console, mode);
    reading_console = INVALID_HANDLE_VALUE;
    SetConsoleCtrlHandler(restore_echo, FALSE);
    CloseHandle(console);
    con_put_text("\n", stderr);
    fflush(stderr);
    char *result = failure ? nullptr
                           : win_utf8_from_wide(answer.c_str(), static_cast<int>(answer.size()));
    if (!answer.empty())
        compat_wipe_memory(&answer[0], answer.size() * sizeof(wchar_t));
    errno = failure;
    return result;
}
