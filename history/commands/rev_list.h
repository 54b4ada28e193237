// The commit listing command: prints, one per line and in a form meant for
// scripts, the commits that a walk yields (and with --objects the trees,
// blobs and tags they reach, each with its path): the mark ('^' excluded,
// '-' boundary, '<' or '>' with --left-right), the id, the parents with
// --parents, the children with --children, and with --header or a format
// the rendered commit (ended by NUL with --header alone, by a newline with
// a format). --count prints the number of commits instead, two numbers
// separated by a TAB with --left-right. --timestamp puts the commit date
// first. Every walk option of history/walk/walk.h applies. Requires the
// walk, the commit formats, decorations and the object-list traversal.
#pragma once

int commit_list_command(int argc, const char **argv, const char *prefix);
