// The archive command: writes the tree of a commit or tree-ish as a tar or
// zip archive on standard output or into the file named by -o (a name
// ending in ".zip", in any letter case, chooses zip unless a format is
// given). With --remote it sends its other words to the archive service of
// that repository (--exec names the service's program) over a native
// connection, one "argument WORD" packet line each and a flush; the service
// answers "ACK" and a flush, then the archive on band 1 of the side band,
// or "NACK REASON", which is fatal and shown without its control bytes.
// Requires the archive modules (exchange/archive/), the connections
// (exchange/connect/), the side band and the option parser.
#pragma once

int archive_command(int argc, const char **argv, const char *prefix);
