// Line-origin annotation of one file: for every line, the commit (and the
// path) it came from. The file is taken at a named revision or, without
// one, from the working tree (or a --contents file or standard input),
// whose uncommitted lines are shown against the all-zero commit. Options
// choose a line range (-L, by numbers, offsets or regular expressions),
// moves within the file (-M) and copies across files (-C, up to three
// times), reverse annotation (--reverse, against children), the layout
// (default, -c, -p porcelain, --incremental) and its columns (-l, -t, -s,
// -e, -f, -n, --score-debug, -b). `annotate` runs the same with the
// compatible layout.
#pragma once

int line_origin_command(int argc, const char **argv, const char *prefix);
