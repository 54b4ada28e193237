// How much of one text survives into another.
//
// diff_count_copied_added splits both texts into lines (a last line
// without a newline counts as one) and matches the lines of the new text
// against those of the old one as multisets: the bytes of matched lines
// are copied, the bytes of unmatched new lines are added. A binary text,
// whose newlines mean nothing, is cut into 64-byte chunks instead. The
// measure behind directory shares; requires nothing but the mem_file type.
#pragma once

#include <cstdint>

#include "diff/engine/line_diff.h"

void diff_count_copied_added(const mem_file *old_text, const mem_file *new_text,
                             uint64_t *copied, uint64_t *added);
