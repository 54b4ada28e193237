// The remote command: lists the configured remotes and adds, renames,
// removes, shows, prunes and updates them, and edits their URLs, fetch
// mappings and remote head. Renaming moves the remote's configuration
// section, its fetch mappings' remote-tracking side and its remote-tracking
// references (symbolic ones re-pointed); removing keeps references that
// another remote also tracks. Requires exchange/remote/,
// exchange/transport/ (for show, prune and set-head --auto) and the fetch
// command (for add -f and update).
#pragma once

int remote_command(int argc, const char **argv, const char *prefix);
