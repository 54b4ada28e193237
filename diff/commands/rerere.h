// The recorded-resolutions command: runs the post-merge pass, or forgets,
// clears, expires (gc), lists (status) or shows (diff) the records of
// diff/resolve/resolve.h.
#pragma once

int resolve_command(int argc, const char **argv, const char *prefix);
