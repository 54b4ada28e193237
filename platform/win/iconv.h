// Character-set conversion on Windows.
//
// The runtime library has no iconv, so the platform layer brings its own
// over the system's code pages: iconv_open takes the usual character-set
// names, in any letter case ("UTF-8", "UTF-16LE", "UTF-16BE", "UTF-16",
// "UTF-32LE", "UTF-32BE", "UTF-32", "US-ASCII", "ISO-8859-1" to "-9", "-13"
// and "-15", "windows-1250" to "-1258", "CP437", "CP850" and other
// "CPnnn"/"IBMnnn" names, "Shift_JIS", "EUC-JP", "GBK", "Big5", "EUC-KR",
// "KOI8-R", "KOI8-U" and common aliases); unknown names, suffixes such as
// "//TRANSLIT" and stateful encodings fail with EINVAL. iconv converts as
// much as fits and fails with errno E2BIG when the output is full, EILSEQ
// at input that is invalid or cannot be written in the target set, and
// EINVAL at an incomplete sequence at the input's end; the pointers and
// counts then stand at the first byte not converted. Include it through
// platform/iconv.h. Requires Win32 (kernel32) and base/report/memory.h.
#pragma once

#include <cstddef>

struct iconv_converter;
using iconv_t = iconv_converter *;

// A new converter from fromcode to tocode, or (iconv_t)-1 with errno set.
iconv_t iconv_open(const char *tocode, const char *fromcode);
// Converts; returns 0, or (size_t)-1 with errno set. A null inbuf resets
// the converter's state.
size_t iconv(iconv_t cd, char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);
int iconv_close(iconv_t cd);
