// The three-way merge of blobs for one path.
//
// Reads the common, our and their blobs and merges them with the path's
// file merge driver (diff/merge/merge_driver.h). Without a common version
// the lines that both sides share stand in for it. Requires the object
// store and the line-diff glue.
#pragma once

#include <cstddef>

struct blob_rec;

// The merged text (a new allocation freed with free; conflict regions stay
// in it) and its size in *size, or null: when a blob cannot be read, the
// driver fails, or there is nothing to merge (only one side present while
// the common version is, or neither side). With only one side and no
// common version, that side's content.
char *fmerge_blob_texts(const char *path, blob_rec *common, blob_rec *ours, blob_rec *theirs,
                        size_t *size);
