// The entries of one reference's log shown as history, newest first, each
// with its selector and message; the current head's log by default.
#pragma once

int refhist_command(int argc, const char **argv, const char *prefix);
