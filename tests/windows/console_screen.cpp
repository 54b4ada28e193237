// Runs a program with a console screen buffer as its standard output and
// error, then reads back what the buffer shows, for the end-to-end tests of
// console output under Wine.
//
// Usage: vok_test_console REPORT PROGRAM [ARGUMENTS...]
//
// The screen buffer is a new one of this process's console (the process
// needs one: under Wine, a terminal on its standard input, or a console of
// its own made here), 160 columns wide, its colours white on black (0x07).
// PROGRAM (a Windows path, found on the search path as CreateProcess finds
// it) runs with the rest of the command line as it came, standard input
// from the null device. When it has ended, REPORT (a Unix or Windows path,
// made anew) gets, for each row up to the last one written:
//   text ROW: the characters of the row as UTF-8, trailing blanks dropped
//   attr ROW: COLUMN=ATTRIBUTE ... at the first column and at every column
//             whose attribute differs from the one before it, up to the
//             row's last written character (attributes in two hex digits)
// and then "status N", the program's exit status. Ends with 0 when the
// program could be run, 126 otherwise.
#define NOMINMAX
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr SHORT columns = 160;
constexpr SHORT rows = 400;
constexpr WORD white_on_black = FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE;

void fail(const char *message)
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written;
    WriteFile(err, "console: ", 9, &written, nullptr);
    WriteFile(err, message, static_cast<DWORD>(strlen(message)), &written, nullptr);
    WriteFile(err, "\n", 1, &written, nullptr);
    ExitProcess(126);
}

std::string utf8(const std::wstring &text)
{
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
    std::string result(bytes > 0 ? static_cast<size_t>(bytes) : 0, '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &result[0], bytes,
                            nullptr, nullptr);
    return result;
}

// The command line after its first n words, split as the C runtime splits
// them (quotes only; these words never hold a backslash before a quote).
const wchar_t *after_words(const wchar_t *line, int n)
{
    for (int word = 0; word < n; word++) {
        bool quoted = false;
        while (*line && (quoted || (*line != L' ' && *line != L'\t'))) {
            if (*line == L'"')
                quoted = !quoted;
            line++;
        }
        while (*line == L' ' || *line == L'\t')
            line++;
    }
    return line;
}

std::wstring argument(const wchar_t *line, int index)
{
    const wchar_t *start = after_words(line, index);
    const wchar_t *end = after_words(start, 1);
    std::wstring word;
    for (const wchar_t *at = start; at < end; at++)
        if (*at != L'"')
            word += *at;
    while (!word.empty() && (word.back() == L' ' || word.back() == L'\t'))
        word.pop_back();
    return word;
}

std::wstring windows_path(const std::wstring &path)
{
    return !path.empty() && path[0] == L'/' ? L"Z:" + path : path;
}

} // namespace

int main()
{
    const wchar_t *line = GetCommandLineW();
    std::wstring report_path = windows_path(argument(line, 1));
    std::wstring program = windows_path(argument(line, 2));
    if (report_path.empty() || program.empty())
        fail("usage: vok_test_console REPORT PROGRAM [ARGUMENTS...]");
    std::wstring command_line = L"\"" + program + L"\"";
    const wchar_t *arguments = after_words(line, 3);
    if (*arguments) {
        command_line += L' ';
        command_line += arguments;
    }

    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              &inherit, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (screen == INVALID_HANDLE_VALUE) {
        AllocConsole();
        screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           &inherit, CONSOLE_TEXTMODE_BUFFER, nullptr);
    }
    if (screen == INVALID_HANDLE_VALUE)
        fail("no console screen buffer");
    COORD size = {columns, rows};
    SetConsoleScreenBufferSize(screen, size);
    SetConsoleTextAttribute(screen, white_on_black);
    COORD origin = {0, 0};
    DWORD filled;
    FillConsoleOutputAttribute(screen, white_on_black, columns * rows, origin, &filled);
    HANDLE null_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                    OPEN_EXISTING, 0, nullptr);

    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_input;
    startup.hStdOutput = screen;
    startup.hStdError = screen;
    PROCESS_INFORMATION info;
    if (!CreateProcessW(program.c_str(), &command_line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &info))
        fail("cannot start the program");
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(info.hProcess, &status);

    std::vector<CHAR_INFO> cells(static_cast<size_t>(columns) * rows);
    SMALL_RECT region = {0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
    COORD cell_size = {columns, rows};
    if (!ReadConsoleOutputW(screen, cells.data(), cell_size, origin, &region))
        fail("cannot read the screen buffer back");

    FILE *report = _wfopen(report_path.c_str(), L"wb");
    if (!report)
        fail("cannot write the report");
    // The rows up to the last one holding something but blanks.
    int last_row = -1;
    for (int row = 0; row < rows; row++)
        for (int column = 0; column < columns; column++)
            if (cells[row * columns + column].Char.UnicodeChar != L' ')
                last_row = row;
    for (int row = 0; row <= last_row; row++) {
        const CHAR_INFO *cell = &cells[static_cast<size_t>(row) * columns];
        int end = columns;
        while (end > 0 && cell[end - 1].Char.UnicodeChar == L' ')
            end--;
        std::wstring text;
        for (int column = 0; column < end; column++)
            text += cell[column].Char.UnicodeChar;
        std::string attributes;
        for (int column = 0; column < end; column++) {
            if (column && cell[column].Attributes == cell[column - 1].Attributes)
                continue;
            char entry[24];
            snprintf(entry, sizeof entry, "%s%d=%02x", attributes.empty() ? "" : " ", column,
                     cell[column].Attributes & 0xff);
            attributes += entry;
        }
        fprintf(report, "text %d: %s\nattr %d: %s\n", row, utf8(text).c_str(), row, attributes.c_str());
    }
    fprintf(report, "status %lu\n", static_cast<unsigned long>(status));
    fclose(report);
    return 0;
}
