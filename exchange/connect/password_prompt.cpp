#include "exchange/connect/password_prompt.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/config/settings.h"
#include "base/files/io.h"
#include "base/process/run_command.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "platform/platform.h"

const char conn_askpass_variable[] = "VOK_ASKPASS";
const char conn_askpass_fallback_variable[] = "SSH_ASKPASS";

namespace {

const char *asking_program()
{
    const char *candidates[] = {win_env_get(conn_askpass_variable), connect_proxy_cfg,
                                win_env_get(conn_askpass_fallback_variable)};
    for (const char *program : candidates)
        if (program && *program)
            return program;
    return nullptr;
}

char *ask_program(const char *program, const char *prompt)
{
    const char *argv[] = {program, prompt, nullptr};
    child_spec child;
    proc_spec_from_argv(&child, argv, 0);
    child.out = -1;
    if (proc_start(&child))
        fatal_exit("cannot run %s to ask for the password", program);
    std::string output;
    char buffer[256];
    long got;
    while ((got = io_read_retry(child.out, buffer, sizeof(buffer))) > 0)
        output.append(buffer, static_cast<size_t>(got));
    int read_errno = errno;
    compat_close_descriptor(child.out);
    int status = proc_wait(&child);
    compat_wipe_memory(buffer, sizeof(buffer));
    if (got < 0 || status) {
        if (!output.empty())
            compat_wipe_memory(&output[0], output.size());
        if (got < 0)
            fatal_exit("cannot read the password from %s: %s", program, strerror(read_errno));
        fatal_exit("%s did not give a password", program);
    }
    size_t end = output.find_first_of("\r\n");
    char *answer = mem_dup_bytes(output.data(), end == std::string::npos ? output.size() : end);
    if (!output.empty())
        compat_wipe_memory(&output[0], output.size());
    return answer;
}

} // namespace

char *conn_prompt_password(const char *prompt)
{
    const char *program = asking_program();
    if (program)
        return ask_program(program, prompt);
    char *answer = win_read_password(prompt);
    if (!answer)
        fatal_exit("cannot read the password: %s",
                   errno == ENXIO ? "no terminal to ask on" : strerror(errno));
    return answer;
}
