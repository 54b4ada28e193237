// Copying one blob into a new temporary file in the current directory,
// whose name is printed. Requires revision names (refs/revision/revision.h)
// and the object store.
#pragma once

int blob_to_temp_file_command(int argc, const char **argv, const char *prefix);
