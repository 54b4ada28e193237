// The index-to-tree command: writes the staging index as tree objects and
// prints the id of the root tree, or of the tree of one directory. Only
// the directories whose cached tree is stale are hashed again; the updated
// cached tree is written back into the index. An index with conflict
// stages, placeholder entries or a path that is both a file and a
// directory writes nothing. Requires the cached tree
// (index/file/cached_tree.h) and the option parser.
#pragma once

int index_to_tree_command(int argc, const char **argv, const char *prefix);
