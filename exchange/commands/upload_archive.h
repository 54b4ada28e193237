// The archive service that a remote archive request starts. Serving needs
// a child process fed through pipes, which this build does not run: it
// answers every request with a refusal packet and fails. Requires packet
// lines (exchange/pkt_line.h).
#pragma once

int archive_upload_command(int argc, const char **argv, const char *prefix);
