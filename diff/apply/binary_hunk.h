// Binary hunks: reading their base-85 lines and applying them.
//
// A binary hunk is a method line (a literal copy or a delta, with the
// inflated length), lines of one length letter and base-85 text, and an
// empty line. Its data is one zlib stream; the announced length never
// sizes an allocation: the output grows while inflating, bounded by a
// fixed ratio to the compressed size, and must come out at exactly the
// announced length. Applying checks the old content and the result by
// their blob ids. Requires base/text/base85.h, zlib, objects/delta/delta.h
// and the object store.
#pragma once

#include <cstddef>
#include <string>

#include "diff/apply/patch_record.h"

// The largest inflated size accepted per compressed byte.
constexpr size_t bhunk_max_ratio = 1032;

// Bytes used by the hunk at text (its empty end line included), with the
// hunk filled in; -1 with *status 0 when no hunk starts here, -1 with
// *status -1 for a corrupt hunk (reported).
long bhunk_parse(apply_run *run, const char *text, size_t size, patch_hunk *hunk, int *status);

// Inflates exactly expected bytes from the zlib stream: 0, or -1.
int bhunk_inflate(const unsigned char *data, size_t size, size_t expected, std::string *out);

// The result of a binary patch from the old content: 0, or -1 (reported).
int bhunk_apply(apply_run *run, file_patch *patch, const std::string &old_content);
