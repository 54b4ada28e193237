// The update-ref: sets or deletes one reference, optionally checking its old
// value, with a log line. Requires the option parser, the configuration
// reader, revision names and the reference store and updates.
#pragma once

int ref_update_command(int argc, const char **argv, const char *prefix);
