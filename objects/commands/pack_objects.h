// The pack creation command: packs the objects named on standard input (or
// reached by a revision walk) into a pack on standard output, or into pack
// files with their indexes named by a base name and their pack ids.
//
// Settings come from the configuration (pack_create_config) and from the
// options; objects already stored as deltas of other packed objects are
// copied as they are, the others go through the delta search. Requires the
// pack creation modules (objects/pack_create/), the configuration, the
// reference store (to include tags) and path attributes (the delta
// attribute).
#pragma once

// The configuration callback of the command's settings; other keys go to
// the default handler.
int pack_create_config(const char *key, const char *value, void *data);

int pack_create_command(int argc, const char **argv, const char *prefix);
