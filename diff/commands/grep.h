// Prints the lines that match a set of patterns in the working-tree files,
// the staged blobs, the trees of given revisions or, without the index,
// plain directories; or opens the matching files in a viewer program.
// Exit status 0 when something matched, 1 when nothing did.
#pragma once

int search_command(int argc, const char **argv, const char *prefix);
