// The vok executable: hands the argument vector, as UTF-8, to the front door.
#include "cli/cli.h"
#include "platform/platform.h"

int main(int argc, char **argv)
{
    compat_utf8_arguments(&argc, &argv);
    return cli_main(argc, const_cast<const char **>(argv), compat_environment());
}
