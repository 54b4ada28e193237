// Commit-object creation: makes one commit object from a tree, any number of
// parents (each given after the parent option word) and a message read
// whole from standard input, and prints the new commit's id. No reference
// is touched. A parent given twice is reported and kept once. Identities
// and dates come from the author and committer environment variables and
// the configuration. Requires revision names (refs/revision/revision.h), the object
// store and commit creation (objects/commit/commit.h).
#pragma once

int commit_object_command(int argc, const char **argv, const char *prefix);
