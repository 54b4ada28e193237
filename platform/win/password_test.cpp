// Tests of the password reader on Windows: keys put into a console's input
// are read back without being shown, and a process without a console gets
// an error at once instead of waiting.
#define NOMINMAX
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/win/wide_text.h"

namespace {

const char detached_variable[] = "VOK_TEST_PASSWORD_DETACHED";

HANDLE open_console(const wchar_t *name)
{
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// Puts the keys of text into the console's input, as if typed.
void type_keys(HANDLE input, const std::wstring &text)
{
    for (wchar_t c : text) {
        INPUT_RECORD records[2];
        memset(records, 0, sizeof(records));
        for (int i = 0; i < 2; i++) {
            records[i].EventType = KEY_EVENT;
            records[i].Event.KeyEvent.bKeyDown = i == 0;
            records[i].Event.KeyEvent.wRepeatCount = 1;
            records[i].Event.KeyEvent.wVirtualKeyCode =
                c == L'\r' ? VK_RETURN : static_cast<WORD>(VkKeyScanW(c) & 0xff);
            records[i].Event.KeyEvent.uChar.UnicodeChar = c;
        }
        DWORD written = 0;
        WriteConsoleInputW(input, records, 2, &written);
    }
}

// Everything the console's screen shows, one row after another.
std::string screen_text(HANDLE output)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(output, &info))
        return "";
    DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    std::wstring wide(cells, L' ');
    DWORD read = 0;
    COORD origin = {0, 0};
    ReadConsoleOutputCharacterW(output, &wide[0], cells, origin, &read);
    char *text = win_utf8_from_wide(wide.c_str(), static_cast<int>(read));
    std::string result = text;
    free(text);
    return result;
}

// The typed lines and the answers they give.
struct typed_case {
    const wchar_t *typed;
    const char *answer;
};
const typed_case typed_cases[] = {
    {L"quiet-horse-7\r", "quiet-horse-7"},
    {L"caf\u00e9 au lait\r", "caf\xc3\xa9 au lait"},
    {L"\r", ""},
};

// Reads a password while another thread, once the read waits, notes the
// console's mode and types each case; a text saying what went wrong, or
// empty. Where the console's screen can be read back, no answer may be
// shown there.
std::string read_typed_cases()
{
    HANDLE input = open_console(L"CONIN$");
    HANDLE output = open_console(L"CONOUT$");
    DWORD mode_before = 0;
    GetConsoleMode(input, &mode_before);
    std::string problems;
    for (const typed_case &c : typed_cases) {
        FlushConsoleInputBuffer(input);
        DWORD mode_while_reading = 0;
        std::thread typist([&] {
            Sleep(100);
            GetConsoleMode(input, &mode_while_reading);
            type_keys(input, c.typed);
        });
        char *answer = win_read_password("Secret please: ");
        typist.join();
        if (!answer)
            problems += "no answer (" + std::string(strerror(errno)) + "); ";
        else if (strcmp(answer, c.answer))
            problems += "answer \"" + std::string(answer) + "\"; ";
        free(answer);
        if (mode_while_reading & ENABLE_ECHO_INPUT)
            problems += "echo on while reading; ";
        if (!(mode_while_reading & ENABLE_LINE_INPUT))
            problems += "no line editing while reading; ";
        DWORD mode_after = 0;
        GetConsoleMode(input, &mode_after);
        if (mode_after != mode_before)
            problems += "console mode not put back; ";
    }
    std::string screen = screen_text(output);
    if (screen.find("quiet-horse-7") != std::string::npos ||
        screen.find("au lait") != std::string::npos)
        problems += "the answer is on the screen; ";
    CloseHandle(input);
    CloseHandle(output);
    return problems;
}

// Started with the variable set, this program is a reader without a
// console: it ends with 0 when the read failed with ENXIO, 1 when it got an
// answer, 2 for another error.
struct detached_reader {
    detached_reader()
    {
        const char *request = getenv(detached_variable);
        if (!request || !*request)
            return;
        errno = 0;
        char *answer = win_read_password("Secret please: ");
        ExitProcess(answer ? 1 : errno == ENXIO ? 0 : 2);
    }
} reader;

// Runs this program without a console, with the request; its exit code.
DWORD run_detached(const char *request)
{
    char *self = compat_program_path("vok_platform_tests.exe");
    wide_text program(self);
    free(self);
    SetEnvironmentVariableA(detached_variable, request);
    STARTUPINFOW startup;
    memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info;
    BOOL started = CreateProcessW(program.data, nullptr, nullptr, nullptr, FALSE, DETACHED_PROCESS,
                                  nullptr, nullptr, &startup, &info);
    SetEnvironmentVariableA(detached_variable, nullptr);
    if (!started)
        return 98;
    CloseHandle(info.hThread);
    DWORD code = 99;
    if (WaitForSingleObject(info.hProcess, 10000) == WAIT_OBJECT_0)
        GetExitCodeProcess(info.hProcess, &code);
    else
        TerminateProcess(info.hProcess, 99);
    CloseHandle(info.hProcess);
    return code;
}

} // namespace

TEST(WinPassword, TypedKeysAreReadWithoutBeingShown)
{
    HANDLE input = open_console(L"CONIN$");
    DWORD mode = 0;
    bool has_console = input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode);
    if (input != INVALID_HANDLE_VALUE)
        CloseHandle(input);
    if (!has_console)
        GTEST_SKIP() << "this process has no console";
    EXPECT_EQ(read_typed_cases(), "");
}

TEST(WinPassword, AProcessWithoutAConsoleGetsAnErrorAtOnce)
{
    EXPECT_EQ(run_detached("1"), 0u) << "1: it answered, 99: it waited";
}
