// Win32 error codes as C runtime error numbers.
//
// The Windows platform layer reports every failure the POSIX way, with errno
// set; this module turns the code that GetLastError gives into the runtime's
// errno value. Requires only the Win32 headers.
#pragma once

#include <windows.h>

// errno value of a Win32 error code; codes without a closer match give ENOSYS.
int win_errno_from_code(DWORD code);
