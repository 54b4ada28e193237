// Win32 error codes as C runtime error numbers, and the texts of those
// numbers.
//
// The Windows platform layer reports every failure the POSIX way, with errno
// set; this module turns the code that GetLastError gives into the runtime's
// errno value. The runtime's strerror knows only the classic C error
// numbers; this module's strerror takes its place and also names the POSIX
// numbers beyond them (the socket errors among them), so that a message
// never says "Unknown error" for a failure the program knows.
// Requires only the Win32 headers.
#pragma once

#include <windows.h>

// errno value of a Win32 error code; codes without a closer match give ENOSYS.
int win_errno_from_code(DWORD code);
