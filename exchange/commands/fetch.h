// The fetch command: brings objects and references from one remote, a
// group of remotes or all of them, updates the references the mappings
// name, follows tags, prunes stale remote-tracking references and records
// what it fetched in FETCH_HEAD. Requires exchange/transport/ and
// exchange/fetch/fetch_result.h.
#pragma once

int fetch_command(int argc, const char **argv, const char *prefix);
