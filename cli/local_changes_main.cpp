// The helper program vok-local-changes of the exec directory: the save of
// local changes and their restore, run with the set-up of a command of the
// table.
#include "cli/cli.h"
#include "cli/command_table.h"
#include "diff/commands/local_changes.h"

int main(int argc, char **argv)
{
    static const command_entry row = {"local-changes", local_changes_command,
                                      cmd_setup_strict | cmd_work_tree};
    return cli_helper_main(argc, const_cast<const char **>(argv), &row);
}
