// Content signatures: how many bytes two texts have in common, found in
// time linear in the sizes of the two signatures.
//
// A text is cut into chunks: each line with its newline, and lines longer
// than csig_span_limit bytes into spans of that length. A signature lists
// the distinct chunk hashes with the number of bytes each covers, sorted by
// hash; two signatures are compared in one merged pass in which each hash
// found in both counts the smaller of its two byte counts. Moved or
// reordered lines thus still count as common, and a pair costs no line
// diff. A signature is one allocation (released with free), so that a
// diff_side can keep it as its stage data. It can also be built from the
// text's pieces as they are read, so that a large text is never held
// whole. Requires base/report/memory.h.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t csig_span_limit = 64;

struct csig_chunk {
    uint32_t hash;
    uint32_t bytes;
};

struct content_sig {
    size_t size;   // bytes of the text
    uint64_t content_hash;  // of the chunk hashes in text order: the whole text
    size_t count;  // entries of chunks
    csig_chunk chunks[1];
};

// A 64-bit hash of bytes (eight at a time, multiplied and folded); the
// chunk hashes are its low 32 bits.
uint64_t csig_hash_bytes(const char *data, size_t length);
// The signature of a text; never null.
content_sig *csig_build(const char *data, size_t size);

// A signature being built from the text's pieces in order: the same as
// csig_build of the whole text, a chunk cut by a piece's end carried into
// the next piece.
struct csig_builder {
    content_sig *sig;
    size_t room;          // entries sig has room for
    size_t count;         // chunks so far, in text order
    size_t size;          // bytes of the whole text, given first
    size_t taken;         // bytes given so far
    uint64_t whole;       // the content hash so far
    size_t carried;       // bytes of the chunk not yet ended
    char carry[csig_span_limit];
};

// Starts a signature of a text of size bytes.
void csig_begin(csig_builder *builder, size_t size);
// The next piece of the text.
void csig_add(csig_builder *builder, const char *data, size_t length);
// The signature, or null when the pieces did not add up to the size given;
// the builder is done with either way.
content_sig *csig_finish(csig_builder *builder);
// Gives up a signature being built.
void csig_discard(csig_builder *builder);
// Bytes the two texts have in common.
uint64_t csig_common_bytes(const content_sig *a, const content_sig *b);
// common bytes × 60000 / the larger size (0 when both are empty).
unsigned csig_similarity(const content_sig *a, const content_sig *b);
