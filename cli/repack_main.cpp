// The helper program vok-repack of the exec directory: the repacking
// command, run with the set-up of a command of the table.
#include "cli/cli.h"
#include "cli/command_table.h"
#include "objects/commands/repack.h"

int main(int argc, char **argv)
{
    static const command_entry row = {"repack", repack_command, cmd_setup_strict};
    return cli_helper_main(argc, const_cast<const char **>(argv), &row);
}
