// The pack indexing command.
//
// Builds the index of a pack read from a named pack file, or from standard
// input, which it then stores as a pack file in the repository: every entry
// is checked, every delta resolved, a thin pack may be completed from local
// objects, and the index, an optional keep marker and the pack's final
// names follow. In stream mode it answers with a reply line for the
// exchange code and passes the bytes that followed the pack on to standard
// output. Every failure is fatal, and files it made that are not finished
// are removed. Requires objects/pack/pack_stream_index.h, objects/pack/pack_write.h,
// the configuration reader, repository locations and the object store.
#pragma once

int pack_index_command(int argc, const char **argv, const char *prefix);
// The configuration callback of the command.
int idxbuild_config(const char *key, const char *value, void *data);
