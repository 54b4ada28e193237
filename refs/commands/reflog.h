// The reflog command: shows reference logs, expires their old entries and
// deletes single entries. Requires the reference logs and their expiry
// (refs/log/), revision names, the configuration and dates.
#pragma once

int refhist_tool_command(int argc, const char **argv, const char *prefix);
