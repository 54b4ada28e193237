// The services of the index layer that the layers below it reach through
// hooks, since they may not call upward: the object store converts the
// content of working-tree files to repository form (index/convert), the
// revision parser finds ':path' and ':N:path' in the staging index, and the
// index file writer applies the racy-entry rule with the entry checks
// (index/entry). The program's start-up installs them before any command
// runs; tests that need them install them too. Requires the modules named.
#pragma once

#include "base/text/hex.h"

void index_install_hooks();

// The lookup that the revision parser uses for the index forms: 0 with
// *id set when default_staging_index (read first when it is not) holds the
// path at stage; else -1 with *other_stage a stage it holds the path at, or
// -1.
int index_lookup_path(const char *path, int stage, content_id *id, int *other_stage);
