// Server info files: info/refs in the repository directory (every
// reference with its id, and after a tag the object it finally points to
// under the name with "^{}") and objects/info/packs (a "P <pack file name>"
// line per local pack, then an empty line), for clients that read a
// repository as plain files. Both files are written through a lock file
// and renamed into place only when the whole text was written: any failure
// keeps the old file. Requires the reference store, the pack list and the
// lock files.
#pragma once

// Writes both files (forced: the packs file from scratch): 0 / -1.
int srvinfo_update(int forced);
