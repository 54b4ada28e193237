// The per-author summary of a history: each author's commit subjects, or
// with -s the number of their commits; -n orders by that number, -e adds
// the e-mail, -w wraps the subjects. Without revisions, and with standard
// input not a terminal, the log is read from standard input.
#pragma once

int author_summary_command(int argc, const char **argv, const char *prefix);
