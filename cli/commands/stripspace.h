// The stripspace command: reads standard input, tidies it as a message
// (with -s also dropping comment lines) and writes it to standard output.
// Requires the message clean-up and the option parser.
#pragma once

int message_tidy_command(int argc, const char **argv, const char *prefix);
