// Removing loose copies of packed objects.
#include "objects/commands/prune_packed.h"

#include <cstring>

#include "base/config/config.h"
#include "base/files/io.h"
#include "base/files/path.h"
#include "base/locations/repo_locations.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/output/progress.h"
#include "base/report/report.h"
#include "objects/pack/pack_read.h"
#include "objects/store/loose_scan.h"
#include "platform/platform.h"

namespace {

// Removes each loose object whose id is also found in a pack. The command turns its options into
// mode bits and hands them to the scan, which prepares the pack list and then walks the fan-out
// directories. One callback judges each entry, the other advances the meter and tries to remove
// the directory once its entries are done. Both get the mode and the meter through a scan_state on
// the scan's stack.
const char *const prune_packed_usage[] = {
    "vok prune-packed [-n | --dry-run] [-q | --quiet]",
    nullptr,
};

// Longest object directory whose loose paths fit in a path of vok.
constexpr size_t longest_object_dir = path_max_length - 41;

struct scan_state {
    int mode;
    // Null unless the progress bit is the only one set.
    progress_meter *progress;
};

int prune_entry(const loose_scan_entry &entry, void *data)
{
    auto *state = static_cast<scan_state *>(data);
    content_id id;
    // Names that form no object id are passed over silently, as are objects that exist only loose.
    if (!loose_entry_id(entry.fanout, entry.name, &id) || !odb_is_packed(id))
        return 0;
    if (state->mode & prune_packed_dry_run)
        out_printf("rm -f %s\n", entry.path);
    else
        io_unlink_reporting(entry.path);
    return 0;
}

void directory_done(const char *dir_path, unsigned index, void *data)
{
    auto *state = static_cast<scan_state *>(data);
    // Directory indexes start at 0, so the last of 256 reports 256.
    progress_show(state->progress, index + 1);
    // A dry run changes nothing, not even an empty directory.
    if (!(state->mode & prune_packed_dry_run))
        win_remove_dir(dir_path);
}

} // namespace

void loose_prune_packed_scan(int mode)
{
    const char *object_dir = repo_object_dir_path();
    if (strlen(object_dir) > longest_object_dir)
        fatal_exit("object directory path too long: %s", object_dir);
    scan_state state{mode, nullptr};
    // An exact comparison, not a bit test: a dry run on a terminal has mode 1 + 2 = 3 and gets no
    // meter among its printed lines.
    if (mode == prune_packed_progress)
        state.progress = progress_start_delayed("Removing duplicate objects", 256, 95, 2);
    pack_prepare_list();
    loose_scan(object_dir, prune_entry, directory_done, &state);
    progress_stop(&state.progress);
}

int loose_prune_packed_command(int argc, const char **argv, const char *prefix)
{
    // Progress is on by default only when standard error is a terminal; --quiet clears the bit
    // again.
    int mode = compat_isatty(2) ? prune_packed_progress : 0;
    const opt_desc options[] = {
        opt_entry_bit('n', "dry-run", &mode, "only show what would be removed",
                      prune_packed_dry_run),
        {opt_type_negbit, 'q', "quiet", &mode, nullptr, "show no progress", opt_flag_no_arg,
         nullptr, prune_packed_progress},
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, prune_packed_usage, 0);
    // The command takes no arguments besides its options.
    if (argc)
        opt_usage_exit(prune_packed_usage, options);
    loose_prune_packed_scan(mode);
    return 0;
}
