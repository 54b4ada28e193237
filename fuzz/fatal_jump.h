// For fuzz targets whose code under test ends the program on bad input: the
// fatal report jumps back into the target instead, which goes on with the
// next input. Install fatal_jump_back with fatal_set_handler and call
// setjmp(fatal_jump_target) before the code under test. Requires
// base/report/report.h.
#pragma once

#include <csetjmp>
#include <cstdarg>

inline jmp_buf fatal_jump_target;

[[noreturn]] inline void fatal_jump_back(const char *format, va_list args)
{
    (void)format;
    (void)args;
    longjmp(fatal_jump_target, 1);
}
