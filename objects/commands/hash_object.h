// The object hashing command: prints the id that files, standard input or
// paths listed on standard input would have as objects of a given type, and
// with the write option stores them. Content is hashed as it is read.
// Requires the object store (objects/store/object_store.h), the option parser and
// the repository set-up.
#pragma once

int object_hash_command(int argc, const char **argv, const char *prefix);
// Hashes (and with write stores) the named file; failures are fatal.
void object_hash_file(const char *file, const char *type, int write, const char *path);
// The same for an open descriptor, which it closes.
void object_hash_descriptor(int fd, const char *type, int write, const char *path);
