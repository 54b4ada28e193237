// The branch command: lists local and remote-tracking branches (with their
// commits, subjects and how far they are from their upstreams, or only
// those that contain a commit or are or are not merged into one), creates
// branches (refs/branches/branch_create.h), deletes them after checking
// that their work is merged, and renames them with their logs and
// settings. Requires the option parser, the configuration, colours, the
// reference store and updates, revision names, commits and the commit
// formats.
#pragma once

int branch_command(int argc, const char **argv, const char *prefix);
