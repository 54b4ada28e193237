// Tree creation from listing lines: reads lines in the form the tree listing
// command prints (mode, type word, id, tab, name) from standard input,
// checks them and stores the tree they describe, printing its id. Entries
// are sorted into tree order, so the input may come in any order. A name
// must be one path component: empty names, ".", "..", names holding '/' or
// NUL and names given twice are refused. With the batch option several
// trees are read, each ended by an empty line. Every input error is fatal
// and writes nothing of the tree in which it occurs. Requires the option
// parser, C-quote parsing (base/text/quote.h), the object store and tree order
// (objects/tree/tree.h).
#pragma once

#include <cstddef>

#include "base/text/hex.h"

// One input line.
struct tree_create_entry {
    unsigned mode;
    content_id id;
    size_t path_length;
    char *path; // own NUL-terminated copy
};

int tree_create_command(int argc, const char **argv, const char *prefix);
// Tree order of two tree_create_entry records (for compat_sort).
int tree_entry_order_cmp(const void *a, const void *b);
