// Reading a loose object file whole on any thread.
//
// Worker threads that search or archive blobs read loose files themselves
// rather than one at a time under a lock. The reader touches no shared
// state, reports nothing and allocates with plain malloc: a file that is
// missing, larger than asked for or anything but plainly well formed gives
// null, and the caller falls back to the ordinary read of the object
// store, which reports what is wrong. It does not check the content
// against its id (the ordinary read does not either). Requires zlib and
// the platform's file calls.
#pragma once

// The content of the loose object file at path (NUL-terminated, malloc'd)
// with *type and *size, when its content is at most largest bytes; null
// otherwise.
void *loose_read_plain(const char *path, unsigned long largest, int *type, unsigned long *size);
