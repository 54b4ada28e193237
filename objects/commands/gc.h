// The housekeeping command: packs references, expires reference logs,
// repacks, prunes unreachable loose objects older than the expiry and
// tidies recorded resolutions, by running those commands of the program as
// children in turn; a failing child ends the run. In automatic mode it runs
// only when there are too many loose objects (sampled in one fan-out
// directory) or too many local packs, and a hook may veto the run.
// Requires the child processes and hooks (base/process/), the
// configuration, dates and the pack list.
#pragma once

// 1 when the sampled fan-out directory holds more loose objects than the
// limit's share of it.
int housekeeping_too_many_loose(int limit);

int housekeeping_command(int argc, const char **argv, const char *prefix);
