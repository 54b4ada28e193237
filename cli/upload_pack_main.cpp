// The helper program vok-upload-pack of the exec directory: the serving
// side of a fetch, run with the set-up of a command of the table (it finds
// its repository itself, from its argument).
#include "cli/cli.h"
#include "cli/command_table.h"
#include "exchange/upload/upload_pack.h"

int main(int argc, char **argv)
{
    static const command_entry row = {"upload-pack", upload_pack_command, 0};
    return cli_helper_main(argc, const_cast<const char **>(argv), &row);
}
