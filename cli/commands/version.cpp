#include "cli/commands/version.h"

#include "platform/platform.h"

#ifndef VOK_VERSION_TEXT
#define VOK_VERSION_TEXT "unknown"
#endif

const char vok_version_text[] = VOK_VERSION_TEXT;

int version_command(int argc, const char **argv, const char *prefix)
{
    (void)argc;
    (void)argv;
    (void)prefix;
    con_print("vok version %s\n", vok_version_text);
    return 0;
}
