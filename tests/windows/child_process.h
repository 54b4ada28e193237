// Starting one program from the test programs of the Windows build
// (launcher.cpp, stub.cpp) and waiting for it.
//
// The child gets inheritable copies of this program's standard handles as
// its own, whatever the handles this program was given. Requires windows.h.
#pragma once

#include <string>

// An inheritable copy of a standard handle, or null when there is none.
inline HANDLE child_inheritable_handle(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    HANDLE copy = nullptr;
    if (handle && handle != INVALID_HANDLE_VALUE &&
        !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
        copy = nullptr;
    return copy;
}

// Runs program (null: the command line's first word, looked up on the
// search path) with the command line in directory (null: the current one)
// and waits for it: true and its exit status in *status, or false when it
// cannot start. With tied, the child ends when this program ends.
inline bool child_run_and_wait(const wchar_t *program, std::wstring command_line,
                               const wchar_t *directory, DWORD *status, bool tied = false)
{
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_inheritable_handle(STD_INPUT_HANDLE);
    startup.hStdOutput = child_inheritable_handle(STD_OUTPUT_HANDLE);
    startup.hStdError = child_inheritable_handle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info;
    bool started = CreateProcessW(program, &command_line[0], nullptr, nullptr, TRUE, 0, nullptr,
                                  directory, &startup, &info);
    for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
        if (handle)
            CloseHandle(handle);
    if (!started)
        return false;
    if (HANDLE job = tied ? CreateJobObjectW(nullptr, nullptr) : nullptr) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
        ZeroMemory(&limits, sizeof(limits));
        limits.BasicLimitInformation.LimitFlags =
            JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
        if (SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                    sizeof(limits)))
            AssignProcessToJobObject(job, info.hProcess);
    }
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, INFINITE);
    *status = 1;
    GetExitCodeProcess(info.hProcess, status);
    CloseHandle(info.hProcess);
    return true;
}
