// The fetch-pack command: one fetch over a native connection from the
// command line, printing what it fetched. Requires exchange/fetch/fetch_pack.h.
#pragma once

int fetch_pack_command(int argc, const char **argv, const char *prefix);
