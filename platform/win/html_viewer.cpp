// The documentation viewer on Windows: the shell's "open" action shows the
// page in the user's default browser. The shell service is loaded when it is
// first needed, so that a system without it fails here and nowhere else.
#include <windows.h>

#include <cstring>

#include "base/report/report.h"
#include "platform/platform.h"

namespace {

using shell_execute_fn = HINSTANCE(WINAPI *)(HWND, LPCSTR, LPCSTR, LPCSTR, LPCSTR, INT);

constexpr size_t longest_page_path = 258;

} // namespace

void win_open_html_in_viewer(const char *page_path)
{
    size_t length = strlen(page_path);
    if (length > longest_page_path)
        fatal_exit("path too long to show: %.60s...", page_path);
    char native[longest_page_path + 1];
    for (size_t i = 0; i <= length; i++)
        native[i] = page_path[i] == '/' ? '\\' : page_path[i];

    HMODULE shell = LoadLibraryA("shell32.dll");
    if (!shell)
        fatal_exit("cannot show %s: the shell's viewer service is missing", page_path);
    auto shell_execute =
        reinterpret_cast<shell_execute_fn>(reinterpret_cast<void (*)()>(
            GetProcAddress(shell, "ShellExecuteA")));
    if (!shell_execute)
        fatal_exit("cannot show %s: the shell's viewer service is missing", page_path);
    shell_execute(nullptr, "open", native, nullptr, nullptr, SW_SHOW);
    FreeLibrary(shell);
}
