// The version command.
#include "cli/commands/version.h"

#include "base/options/options.h"
#include "base/output/output.h"
#include "platform/platform.h"

#ifndef VOK_VERSION_TEXT
// Stands in when the build does not define the version text.
#define VOK_VERSION_TEXT "unknown"
#endif

const char vok_version_text[] = VOK_VERSION_TEXT;

namespace {

const char *const version_usage[] = {"vok version", nullptr};

} // namespace

int version_command(int argc, const char **argv, const char *prefix)
{
    const opt_desc options[] = {opt_entry_end()};
    // The option table is empty and the parser returns the number of arguments left over, so any
    // extra word leads to the usage exit.
    if (opt_parse_args(argc, argv, prefix, options, version_usage, 0))
        opt_usage_exit(version_usage, options);
    out_printf("vok version %s\n", vok_version_text);
    return 0;
}
