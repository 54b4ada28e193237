// The tar format: a POSIX tar stream of the archived tree.
//
// Layout: when the archive is of a commit, a global extended header comes
// first whose one record is "52 comment=" with the commit's 40 hex digits
// and a line feed; then one 512-byte header per entry (ustar, owner and
// group root/0, the archive's time), followed by the content padded to
// 512 bytes. Directories (and nested-repository links) are type '5' with
// mode 0755, executable files 0755, other files 0644, symbolic links 0777
// with their target as the link name. A path that does not fit the ustar
// name and prefix fields, a link target longer than 100 bytes and a size
// beyond eleven octal digits are given by a per-entry extended header
// before the entry. Two zero blocks end the archive, padded to a multiple
// of 10240 bytes. Requires the archive walk (exchange/archive/archive.h)
// and the archive output.
#pragma once

#include <cstddef>

#include "exchange/archive/archive.h"

constexpr size_t tar_block_size = 512;

// Writes the tar archive to the archive output: 0, or non-zero after an
// error.
int archive_write_tar(archive_args *args);

// The commit id that the first two blocks (1024 bytes) of a tar archive
// record: the 40 hex digits and the line feed behind the comment record
// of a global extended header (41 bytes at the returned pointer), or null
// when the first header is no such header.
const char *tar_recorded_commit_id(const unsigned char *blocks);
