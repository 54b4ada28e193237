// A command run through the shell for a unit test, usually an independent
// tool (python3, sha1sum, date) whose answer the test compares with vok's:
// its standard output whole and its exit status. Test code only, POSIX
// only; requires popen and the shell.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace test_support {

struct shell_result {
    int status = -1;    // the exit status, or -1 when it did not run or exit
    std::string output; // its standard output
};

inline shell_result run_shell(const std::string &command)
{
    shell_result result;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        result.output.append(chunk, got);
    int status = pclose(pipe);
    if (status != -1 && WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

} // namespace test_support
