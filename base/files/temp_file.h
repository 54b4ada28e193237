// Temporary files with unique names.
//
// A template is a path whose last six characters before an optional suffix
// are temp_placeholder; creating the file (or directory) replaces them
// with six letters or digits chosen from the system's random source, so
// that the name is new, and creates it exclusively, trying other names while something of the
// chosen name exists. The _in_tmpdir forms put the pattern into the
// temporary directory, written with that directory's separator. Requires
// the platform layer and base/files/path.h.
#pragma once

#include <cstddef>

// The six characters that a template holds where the unique part goes.
extern const char temp_placeholder[];
// The variable naming the temporary directory, and its default.
extern const char temp_dir_variable[];
extern const char temp_dir_default[];

// Creates the file named by template (read-write, exclusive, with mode),
// the placeholder ending suffix_length characters before the end. The
// descriptor; or -1 with errno set (EINVAL for a template without the
// placeholder in its place) and the template emptied.
int temp_make_from_template(char *name_template, int suffix_length, int mode);
// temp_make_from_template with mode 0600.
int temp_make_file(char *name_template, int suffix_length);
// temp_make_from_template without a suffix.
int temp_make_file_mode(char *name_template, int mode);
// Makes a new directory (mode 0700) named by template, which ends in the
// placeholder: 0, or -1 with errno set and the template emptied.
int temp_make_dir(char *name_template);
// Formats the temporary directory, a separator and pattern into buffer
// (path_unify_separators) and makes the file there with temp_make_file. -1 with ENAMETOOLONG when the name
// does not fit.
int temp_make_in_tmpdir_suffixed(char *buffer, size_t size, const char *pattern,
                                 int suffix_length);
// The same through the platform's temporary-file service (the pattern ends
// in the placeholder).
int temp_make_in_tmpdir(char *buffer, size_t size, const char *pattern);
