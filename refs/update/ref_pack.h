// Packing references: rewriting the packed-references file from the current
// view of all references, with the peeled value of every tag, and removing
// the loose files of the references it now holds.
//
// The file is written under its lock from a fresh read of the references
// taken once the lock is held, so that no update made before is lost; it
// begins with a header line declaring every reference peeled-known. Without
// ref_pack_all only tags and references that are packed already are
// written. With ref_pack_prune the loose file of every reference written
// from a loose one is removed under that reference's guard, and only when
// the packed file as read back holds it with the same value; a reference
// changed meanwhile keeps its file. Emptied directories are removed up to,
// never including, the second level of the reference namespace. Every
// failure with the lock, the file or its commit is fatal. Requires
// refs/store/ref_store.h, refs/update/ref_update.h, the object table and
// tags (peeling), base/files/lock_file.h and the path buffers.
#pragma once

// Flag bits of ref_write_packed_file.
constexpr int ref_pack_prune = 1;
constexpr int ref_pack_all = 2;

// 0; every failure ends the program.
int ref_write_packed_file(int flags);
