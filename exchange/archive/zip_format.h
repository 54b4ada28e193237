// The zip format: a zip archive of the archived tree, taking compression
// levels 0 (store only) to 9.
//
// Layout: per entry a local header (DOS time in local time, and an extended
// timestamp field with the archive's time as seconds since 1970), then the
// content, stored or deflated, whichever is smaller. A deflated entry
// whose compressed form outgrows one output buffer is streamed and
// followed by a data descriptor. Content that streams from the object
// store (larger than one piece of the walk) is deflated as it comes and
// followed by a data descriptor at levels 1 to 9; at level 0 it is read
// twice, first for its CRC, so that the local header is complete. Names are the paths of the walk
// (directories end in '/'), marked as UTF-8 when they hold valid UTF-8
// beyond ASCII. The central directory records Unix modes in the external
// attributes (directories 040755, executable files 0100755, other files
// 0100644, symbolic links 0120777 with the target as content); its end
// record carries the commit id as the archive comment. Zip64 records take
// over when there are 65535 entries or more or offsets pass 4 GiB; a
// single file of 4 GiB or more is refused. Requires the archive walk
// (exchange/archive/archive.h), the archive output, zlib and
// base/text/utf8.h.
#pragma once

#include "exchange/archive/archive.h"

// Writes the zip archive to the archive output: 0, or non-zero after an
// error.
int archive_write_zip(archive_args *args);
