// Conflict regions: finding the marked regions a text merge leaves in a
// file, writing them in a normalised form and naming them by an id.
//
// A region opens with a line of N '<' and a blank, may hold an ancestor
// section after a line of N '|', has its second side after a line of N '=',
// and closes with a line of N '>' and a blank (N is the path's marker size).
// Normalising drops the labels and the ancestor section and puts the side
// that sorts first byte-wise first, so that a conflict gets one form and one
// id whichever side was ours. The id is the SHA-1 of each region's two
// normalised sides, each followed by a NUL byte, in file order; lines
// outside regions do not take part. Requires objects/hash/sha1.h and the
// file helpers of base/.
#pragma once

#include <cstddef>
#include <cstdio>

#include "objects/hash/content_id.h"

// Lines to parse and, optionally, where the normalised text goes.
struct resolve_line_source {
    const char *data;  // the text
    size_t size;
    size_t offset;     // start of the next line
    FILE *output;      // or null
    int write_error;   // the first errno a write to output gave, or 0
};

// Parses the text: the number of regions, or -1 when a marker line comes
// out of order or the last region is not closed. Writes the normalised text
// to the source's output when set; computes the id into *id unless null.
int resolve_parse_regions(content_id *id, resolve_line_source *source, int marker_size);

// Parses the working-tree file at path with the path's marker size, writing
// its normalised form to output_path when given: the number of regions, or
// -1 after an error (unreadable file, unwritable output, unparsable regions;
// the output file is removed then).
int resolve_hash_file(const char *path, content_id *id, const char *output_path);

// The same over a text in memory (the marker size of path).
int resolve_hash_text(const char *path, const char *data, size_t size, content_id *id,
                      const char *output_path);
