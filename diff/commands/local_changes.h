// The save of local changes and their restore: what the merge command runs
// around the strategies it tries, and a command a person may run too.
//
// "save" records the staging index and the working tree of the tracked
// files (changes staged and not staged) as two commits on top of the head:
// one whose tree is the index, and one whose tree is the working tree and
// whose parents are the head and that index commit. It prints the second
// commit's id, or nothing when the index and the working tree match the
// head. Paths of the head that the index no longer holds are recorded by
// their working-tree content too, since a hard reset to the head writes
// them. Untracked files are not recorded; nothing on disk changes and no
// reference is made. "restore <commit>" puts such a record back on the head
// it was made on: the working tree moves from the head to the recorded one
// (local changes that do not collide stay; a collision refuses before
// anything is written), then the index becomes the recorded index.
// Requires the staging index, the staging of tracked changes, tree
// unpacking, the merge's index helpers and commit creation.
#pragma once

int local_changes_command(int argc, const char **argv, const char *prefix);
