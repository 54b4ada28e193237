// The header of a pack that arrives as a stream.
//
// A pack stream starts with 12 bytes: the signature "PACK", the version and
// the object count, both 32-bit big-endian (objects/pack/pack_format.h).
// Commands that receive a pack read those bytes first to decide how to take
// in the rest. Requires base/files/io.h.
#pragma once

#include "objects/pack/pack_format.h"

// Results of pack_check_stream_header.
constexpr int pack_stream_header_ok = 0;
constexpr int pack_stream_header_short = -1;      // fewer than 12 bytes came
constexpr int pack_stream_header_signature = -2;  // not "PACK"
constexpr int pack_stream_header_version = -3;    // neither version 2 nor 3

// Reads exactly the 12 header bytes from fd into header and checks them:
// one of the results above. header holds what was read in every case.
int pack_check_stream_header(int fd, unsigned char *header);
