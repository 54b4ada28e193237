// The update-server-info command: refreshes the server info files
// (--force rewrites the packs list from scratch). Requires
// exchange/server_info/server_info.h.
#pragma once

int server_info_command(int argc, const char **argv, const char *prefix);
