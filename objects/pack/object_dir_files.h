// Files made directly in the object directory: temporary pack and index
// files and how their names look, pack keep markers, and file mappings
// that give back idle pack windows before they fail.
//
// Paths are formatted from the object directory of the repository's
// locations (base/locations/repo_locations.h). Requires base/files/path.h,
// base/files/temp_file.h,
// base/report/report.h, the pack windows (objects/pack/pack_read.h) and the
// platform's files and mappings.
#pragma once

#include <cstddef>
#include <cstdint>

struct content_id;

// The templates of temporary pack and index files, below the object
// directory.
extern const char pack_temp_pattern[];  // "pack/tmp_pack_XXXXXX"
extern const char index_temp_pattern[]; // "pack/tmp_idx_XXXXXX"
// 1 when a name in the pack directory is that of a temporary pack or index
// file (made from those templates, or beside a named index); else 0.
int pack_dir_is_temp_name(const char *name);

// Formats the object directory, '/' and pattern (which may name a
// subdirectory) into buffer and makes the file there with mode 0444; when
// that fails, makes the missing directories and tries once more, a second
// failure being fatal. The descriptor.
int temp_make_in_objdir(char *buffer, size_t size, const char *pattern);
// Creates the keep marker of the pack with that id in the pack directory
// (read-write, exclusive, mode 0600; missing directories are made), its
// path formatted into buffer: the descriptor, or -1 with errno set (EEXIST
// when the marker is there already).
int io_create_pack_keep(char *buffer, size_t size, const content_id &pack_id);
// Maps length bytes of fd from offset read-only; when that fails, releases
// idle pack windows (keeping fd open) and tries once more, a second failure
// being fatal. Null only for a failed mapping of length 0.
void *io_map_or_fail(int fd, uint64_t offset, size_t length);
