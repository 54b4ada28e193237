// The start that the history display commands share: their configuration
// read, the colour settled and the walk initialised.
#pragma once

struct walk_state;

void log_command_start(walk_state *walk, const char *prefix);
