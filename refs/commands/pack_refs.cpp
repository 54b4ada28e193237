// Packing references into the packed-references file.
#include "refs/commands/pack_refs.h"

#include "base/config/config.h"
#include "base/options/options.h"
#include "refs/update/ref_pack.h"

namespace {

// Turns the options into one set of flag bits and hands it to ref_write_packed_file, whose result
// becomes the command's status.
const char *const pack_refs_usage[] = {
    "vok pack-refs [--all] [--prune | --no-prune]",
    nullptr,
};

} // namespace

int ref_pack_command(int argc, const char **argv, const char *prefix)
{
    // The prune bit starts set, so plain runs prune and --no-prune clears it; --all works on the
    // same integer.
    int flags = ref_pack_prune;
    const opt_desc options[] = {
        {opt_type_bit, 0, "all", &flags, nullptr, "pack everything", opt_flag_no_arg, nullptr,
         ref_pack_all},
        {opt_type_bit, 0, "prune", &flags, nullptr, "prune loose refs (default)",
         opt_flag_no_arg, nullptr, ref_pack_prune},
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    // Words left after the options are refused.
    if (opt_parse_args(argc, argv, prefix, options, pack_refs_usage, 0))
        opt_usage_exit(pack_refs_usage, options);
    return ref_write_packed_file(flags);
}
