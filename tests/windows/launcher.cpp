// Starts a Windows build of vok under Wine with the test's environment.
//
// Wine hands a Windows program neither the Unix HOME, PATH, TMP and TEMP nor
// anything but the system's own search path, so the bash side passes them
// under other names: VOK_TEST_HOME, VOK_TEST_PATH (entries separated by
// ':'), VOK_TEST_TMPDIR, and VOK_TEST_PROGRAM, the program to start. Their
// absolute Unix paths become Windows paths on the drive that Wine maps to
// the Unix root ("Z:/tmp/x"), HOME, TMP and TEMP are set from them, and PATH
// becomes the converted entries followed by the system path. The program is
// then started with the rest of this launcher's command line exactly as it
// came, inheriting the standard handles and the console, in the directory
// that VOK_TEST_CWD names when it is set (in the form a Windows user would
// type it, "z:\repo"; a Unix path is converted), and the launcher ends with
// its exit status; the program ends when the launcher is ended.
#define NOMINMAX
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "child_process.h"

namespace {

// The drive that Wine maps to the Unix root directory.
const wchar_t unix_root_drive[] = L"Z:";

bool get_variable(const wchar_t *name, std::wstring *value)
{
    // An empty value still needs one unit, for its terminator.
    DWORD units = GetEnvironmentVariableW(name, nullptr, 0);
    if (!units)
        return false;
    value->resize(units);
    DWORD length = GetEnvironmentVariableW(name, &(*value)[0], units);
    value->resize(length);
    return true;
}

// An absolute Unix path in Windows form; anything else unchanged.
std::wstring windows_path(const std::wstring &path)
{
    if (path.empty() || path[0] != L'/')
        return path;
    return unix_root_drive + path;
}

std::wstring windows_path_list(const std::wstring &list)
{
    std::wstring converted;
    size_t at = 0;
    for (;;) {
        size_t end = list.find(L':', at);
        std::wstring entry = list.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
        if (!entry.empty()) {
            converted += windows_path(entry);
            converted += L';';
        }
        if (end == std::wstring::npos)
            return converted;
        at = end + 1;
    }
}

// The command line after its first word, parsed as the C runtime parses the
// program name: up to the closing quote when it starts with one, else up to
// the first blank.
const wchar_t *arguments_after_program(const wchar_t *line)
{
    if (*line == L'"') {
        line++;
        while (*line && *line != L'"')
            line++;
        if (*line)
            line++;
    } else {
        while (*line && *line != L' ' && *line != L'\t')
            line++;
    }
    while (*line == L' ' || *line == L'\t')
        line++;
    return line;
}

void fail(const char *message)
{
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD written;
    WriteFile(err, "launcher: ", 10, &written, nullptr);
    WriteFile(err, message, static_cast<DWORD>(strlen(message)), &written, nullptr);
    WriteFile(err, "\n", 1, &written, nullptr);
    ExitProcess(126);
}

} // namespace

int main()
{
    std::wstring value;
    if (get_variable(L"VOK_TEST_HOME", &value))
        SetEnvironmentVariableW(L"HOME", windows_path(value).c_str());
    else
        SetEnvironmentVariableW(L"HOME", nullptr);
    if (get_variable(L"VOK_TEST_TMPDIR", &value)) {
        std::wstring temp = windows_path(value);
        SetEnvironmentVariableW(L"TMP", temp.c_str());
        SetEnvironmentVariableW(L"TEMP", temp.c_str());
    }
    if (get_variable(L"TMPDIR", &value))
        SetEnvironmentVariableW(L"TMPDIR", windows_path(value).c_str());
    if (get_variable(L"VOK_TEST_PATH", &value)) {
        std::wstring search = windows_path_list(value), system;
        if (get_variable(L"PATH", &system))
            search += system;
        else if (!search.empty())
            search.pop_back();
        SetEnvironmentVariableW(L"PATH", search.c_str());
    }
    std::wstring program;
    if (!get_variable(L"VOK_TEST_PROGRAM", &program) || program.empty())
        fail("VOK_TEST_PROGRAM names no program");
    program = windows_path(program);
    std::wstring directory;
    bool in_directory = get_variable(L"VOK_TEST_CWD", &directory) && !directory.empty();
    directory = windows_path(directory);
    for (const wchar_t *name : {L"VOK_TEST_HOME", L"VOK_TEST_TMPDIR", L"VOK_TEST_PATH", L"VOK_TEST_PROGRAM",
                                L"VOK_TEST_CWD"})
        SetEnvironmentVariableW(name, nullptr);

    std::wstring command_line = L"\"" + program + L"\"";
    const wchar_t *arguments = arguments_after_program(GetCommandLineW());
    if (*arguments) {
        command_line += L' ';
        command_line += arguments;
    }

    DWORD code;
    // The launcher stands for the program in the tests: a test that ends
    // the launcher ends the program with it.
    if (!child_run_and_wait(program.c_str(), command_line,
                            in_directory ? directory.c_str() : nullptr, &code, true))
        fail("cannot start the program named by VOK_TEST_PROGRAM");
    ExitProcess(code);
}
