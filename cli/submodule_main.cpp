// The helper program vok-submodule of the exec directory: the nested
// repositories of a work tree, run with the set-up of a command of the
// table.
#include "cli/cli.h"
#include "cli/command_table.h"
#include "exchange/commands/submodule.h"

int main(int argc, char **argv)
{
    static const command_entry row = {"submodule", nested_repo_command,
                                      cmd_setup_strict | cmd_work_tree};
    return cli_helper_main(argc, const_cast<const char **>(argv), &row);
}
