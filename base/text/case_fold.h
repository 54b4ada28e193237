// Letter case beyond ASCII, for case-insensitive search of UTF-8 text.
//
// Letters fold by Unicode's simple case mappings (Unicode 14.0): a letter
// matches every letter of its case class (É é; Σ σ ς; Ǆ ǅ ǆ), also where
// the members differ in length. Classes that hold an ASCII letter (those
// of the dotless ı, the long ſ and the Kelvin sign) are left out, so ASCII
// letters fold among themselves alone, as the C library's REG_ICASE does.
// Bytes that are not valid UTF-8 match only themselves. This module offers
// the classes, a finder for fixed strings, and a regcomp under which
// REG_ICASE folds the letters beyond ASCII too. Requires base/text/utf8.h
// and the platform's regular expressions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/regex.h"

// The letter that stands for c's case class: its lower-case member, or c
// when it has no other case.
uint32_t casefold_char(uint32_t c);
// Every member of c's case class, casefold_char(c) first (c alone when it
// has no other case).
std::vector<uint32_t> casefold_class(uint32_t c);

// The first occurrence in [start, end) of the length bytes at pattern
// without regard to letter case; null when there is none. *found_end is
// set just past the occurrence.
const char *casefold_find(const char *start, const char *end, const char *pattern, size_t length,
                          const char **found_end);

// regcomp; with REG_ICASE a letter beyond ASCII in the pattern (outside
// bracket expressions, not escaped) matches every member of its case
// class. The compiled expression may count more groups than the pattern
// holds (a class is matched as a group), so only the whole match and the
// outcome are meaningful; back-references keep naming the pattern's own
// groups. Where they could not, the pattern is compiled as it stands.
int casefold_regcomp(regex_t *compiled, const char *pattern, int cflags);
