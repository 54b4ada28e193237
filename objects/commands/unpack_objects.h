// The pack-stream unpacking command: reads a pack stream from standard
// input and stores every object of it as a loose object, resolving deltas
// on the way.
//
// The stream is read once, through one 4096-byte buffer, and hashed as it is
// consumed; the bytes that follow the pack's trailer in that buffer are
// copied to standard output. A delta whose base is not stored yet waits in
// memory until it is; the bases of a resolution are kept only along the
// chain being resolved, and otherwise read back from the object store. The
// stream is taken as hostile: counts and sizes in it only bound work, they
// never size an allocation up front. A strict mode holds non-blob objects
// in memory until their structure and links are verified; a recover mode
// reports damaged entries and goes on; a dry-run mode only reads and checks
// the stream. Requires the object store (objects/store/object_store.h), the object
// table and checks (objects/records/object_table.h, objects/records/object_check.h),
// objects/delta/delta.h, objects/sha1.h, zlib, base/output/progress.h and base/files/io.h.
#pragma once

// 0, or 1 when errors were reported in recover mode; other failures exit.
int pack_unpack_command(int argc, const char **argv, const char *prefix);
