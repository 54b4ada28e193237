// The loose-object count: how many loose objects the own object directory
// holds and how many bytes they take; verbose mode adds the packs, the
// loose objects a pack holds too (which prune-packed would remove) and the
// files in fan-out directories that are no objects. Requires the loose scan
// (objects/store/loose_scan.h) and the pack reader.
#pragma once

int loose_count_command(int argc, const char **argv, const char *prefix);
