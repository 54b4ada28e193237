// The merge-file command: the three-way text merge of three files, the
// result written over the first file or to standard output. Exits 0 when
// clean, 1 when conflicts are left, 2 when a file cannot be read or
// written (or is binary). Requires diff/merge/text_merge.h, the line-diff
// glue and the option parser.
#pragma once

int file_merge_command(int argc, const char **argv, const char *prefix);
