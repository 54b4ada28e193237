// The helper program vok-merge-resolve of the exec directory: the resolve
// merge strategy, run with the set-up of a command of the table.
#include "cli/cli.h"
#include "cli/command_table.h"
#include "diff/commands/merge_resolve.h"

int main(int argc, char **argv)
{
    static const command_entry row = {"merge-resolve", resolve_strategy_command,
                                      cmd_setup_strict | cmd_work_tree};
    return cli_helper_main(argc, const_cast<const char **>(argv), &row);
}
