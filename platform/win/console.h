// Console writes of the Windows platform layer.
//
// The descriptor writers (win_write_capped, compat_write_stdout) hand text
// for a console to the console printer of console.cpp, which shows UTF-8 and
// turns colour escapes into attributes. Requires the Win32 headers.
#pragma once

#include <cstddef>

// When the descriptor is a console: writes the text there and returns
// count, or -1 (errno EIO) when the console refused it. -2 when the
// descriptor is no console (nothing written).
long win_console_write(int fd, const void *data, size_t count);
