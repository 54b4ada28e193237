// The merge-message command: reads fetch-result lines from a file or
// standard input and prints the merge message they make, with the
// subjects of the merged commits when the short log is on.
#pragma once

int merge_message_command(int argc, const char **argv, const char *prefix);
