// The compatible annotation command: line-origin annotation (blame.h) in
// its compatible layout, one tab-separated line per line of the file.
#pragma once

int line_origin_compat_command(int argc, const char **argv, const char *prefix);
