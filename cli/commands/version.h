// The version command: prints the program's version on standard output.
#pragma once

extern const char vok_version_text[];

int version_command(int argc, const char **argv, const char *prefix);
