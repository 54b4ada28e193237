// Removing loose objects that a pack already holds, from the own object
// directory, and then the fan-out directories left empty. A dry run only
// prints what would be removed and changes nothing. The scan is also run by
// the pruning of unreachable objects. Requires the loose scan
// (objects/store/loose_scan.h), the pack reader and the progress meter.
#pragma once

// Mode bits of loose_prune_packed_scan.
constexpr int prune_packed_dry_run = 1;
constexpr int prune_packed_progress = 2;

void loose_prune_packed_scan(int mode);

int loose_prune_packed_command(int argc, const char **argv, const char *prefix);
