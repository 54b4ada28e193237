// The command that reads a tar archive made by the archive command on
// standard input and prints the commit id recorded in its first header
// (status 0), or prints nothing and fails with 1 when the archive records
// none. Requires the tar format (exchange/archive/tar_format.h).
#pragma once

int tar_commit_id_command(int argc, const char **argv, const char *prefix);
