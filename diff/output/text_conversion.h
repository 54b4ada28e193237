// Text conversion of the sides of a pair.
//
// A diff driver with a text-conversion command compares files through the
// command's output: the side is handed to the command as a file (its one
// positional parameter, never pasted into the command text) and what the
// command writes becomes the text compared. With cached conversions the
// output is kept in the repository under cache/textconv, one file per
// driver, command and content id, so that a blob is converted once; a
// side whose content has no id, or a run outside a repository, is not
// cached. Requires the drivers, diff/output/temp_side.h, base/process
// (child processes) and base/files (locks, for the cache files).
#pragma once

#include <cstddef>

struct diff_driver;
struct diff_side;

// The side's driver when it names a text-conversion command (regular
// files only), with its cache set up when it asks for one; else null.
diff_driver *diff_side_conversion_driver(diff_side *side);
// The text to compare for the side, in a new buffer (free() it), its size
// in *size: the command's output with a driver, else the side's content
// (the empty text for a missing side). Fatal when it cannot be read.
char *diff_side_converted_text(diff_driver *driver, diff_side *side, size_t *size);
