// The helper program vok-serve of the exec directory: the TCP service that
// answers fetches, run with the set-up of a command of the table (no
// repository of its own).
#include "cli/cli.h"
#include "cli/command_table.h"
#include "exchange/serve/tcp_service.h"

int main(int argc, char **argv)
{
    static const command_entry row = {"serve", tcp_service_command, 0};
    return cli_helper_main(argc, const_cast<const char **>(argv), &row);
}
