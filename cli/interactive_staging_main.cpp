// The helper program vok-interactive-staging of the exec directory: the
// interactive staging program that the staging, commit, switch and reset
// commands start, run with the set-up of a command of the table. It stages
// working-tree content, so the index layer's services are installed as in
// the program itself.
#include "cli/cli.h"
#include "cli/command_table.h"
#include "diff/interactive/interactive_staging.h"
#include "index/hooks/index_hooks.h"
#include "platform/platform.h"

int main(int argc, char **argv)
{
    compat_utf8_arguments(&argc, &argv);
    index_install_hooks();
    static const command_entry row = {"interactive-staging", interactive_staging_command,
                                      cmd_setup_strict | cmd_work_tree};
    return cli_helper_main(argc, const_cast<const char **>(argv), &row);
}
