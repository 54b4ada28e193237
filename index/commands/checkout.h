// The switch-and-restore command. Without paths it moves the working tree,
// the index and the head to another branch or commit (creating the branch
// first when asked), carrying local changes that do not collide with the
// switch and refusing, with nothing touched, when they do. With paths it
// restores them in the working tree from a tree (through the index) or
// from the index, including a chosen conflict stage. Requires the tree
// unpacking (index/unpack), the staging index, the entry checkout, the
// reference store and its updates, revision names, hooks and the option
// parser.
#pragma once

int switch_command(int argc, const char **argv, const char *prefix);
