// Shows named objects: commits with their patch (a merge as a dense
// combined diff), trees as listings of their entries, blobs as they are
// and tags with their text and then their target. The current head by
// default.
#pragma once

int show_command(int argc, const char **argv, const char *prefix);
