// Refreshing the files that plain-file clients read.
#include "exchange/commands/update_server_info.h"

#include "base/config/config.h"
#include "base/options/options.h"
#include "exchange/server_info/server_info.h"

namespace {

const char *const server_info_usage[] = {
    "vok update-server-info [--force]",
    nullptr,
};

} // namespace

int server_info_command(int argc, const char **argv, const char *prefix)
{
    int force = 0;
    const opt_desc options[] = {
        opt_entry_bool('f', "force", &force, "update the info files from scratch"),
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    // Options are taken out by the parser, so a count left over means a stray word, which is
    // answered with the usage text.
    if (opt_parse_args(argc, argv, prefix, options, server_info_usage, 0))
        opt_usage_exit(server_info_usage, options);
    // A nonzero result of the update, whatever its value, becomes exit status 1.
    return srvinfo_update(force) ? 1 : 0;
}
