// Patch identities of a stream of commits and their patches.
//
// A commit line (a 40-digit id, alone or after a "commit ", "From " or
// "diff-tree " word) opens a commit; the patch that follows is hashed with
// all white space removed and the hunk headers' line numbers left out, so
// the same change has the same identity wherever it was applied. Lines are
// read whole, whatever their length. Requires objects/hash/sha1.h and
// base/text/text_buf.h.
#pragma once

#include <cstdio>

#include "base/text/hex.h"
#include "objects/hash/sha1.h"

// Reads one patch from the stream into the state: the bytes hashed. *next
// receives the id of the commit line that ended it, or zeros at the end of
// the input or at a line that cannot belong to a patch.
size_t pstream_read_one(FILE *stream, content_id *next, sha1_state *state);

// Prints "<identity> <commit>" for every commit of the stream that carries
// a patch.
void pstream_print_ids(FILE *in, FILE *out);
