// The vok executable: hands the runtime's argument vector to the front door.
#include "cli/cli.h"
#include "platform/platform.h"

int main(int argc, char **argv)
{
    return cli_main(argc, const_cast<const char **>(argv), compat_environment());
}
