// Ordering the queue by an order file.
//
// The order file holds shell patterns (fnmatch), one a line; empty lines
// and lines beginning with '#' are skipped, and a carriage return before a
// line's end is dropped. A pair's path (the new side's, the old side's for
// a removal) matches a pattern when the whole path matches it or a leading
// run of its directories does ("doc" takes "doc/intro.txt"); '*' also
// crosses '/'. Pairs are ordered by the first pattern they match, those
// that match none last, and keep their order otherwise. An order file
// that cannot be read is fatal, naming it. Requires diff/queue, base/files
// and the platform's fnmatch.
#pragma once

#include <string>
#include <vector>

#include "diff/queue/diff_queue.h"

// The patterns of an order file's text.
std::vector<std::string> diff_order_patterns(const char *text, size_t size);
// Index of the first pattern that the path matches, or the pattern count.
size_t diff_order_rank(const std::vector<std::string> &patterns, const char *path);
void diff_order_pairs(const char *order_file);
