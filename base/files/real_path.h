// Real absolute paths: the physical directory a path lies in, resolved by
// the platform. (path_make_absolute, which keeps the logical current
// directory, is in base/files/path.h.) Results in a static buffer stay valid
// until the next call. Requires the platform layer and
// base/report/report.h.
#pragma once

// 1 when stat succeeds and path is a directory.
int path_is_directory(const char *path);
// The physical absolute form of path in a static buffer of
// path_buffer_size bytes (base/files/path.h): the directory is resolved, a
// last component that is not a directory is kept as it stands (a symbolic
// link there is resolved where the platform can). Fatal when path is over
// path_max_length characters, the result over path_max_length + 1, or a
// directory cannot be resolved.
const char *path_real_absolute(const char *path);
