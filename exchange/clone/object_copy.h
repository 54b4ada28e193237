// Mirroring a local object directory into a new repository.
//
// repocopy_link_or_copy_tree recreates the directories below the source in
// the destination and hard-links every regular file into place; once one
// link fails (another file system, a file system without links) the rest of
// the run copies instead, unless links were required, which is fatal.
// Entries are examined without following links: a symbolic link (to a file
// or to a directory) and anything that is not a regular file or a directory
// is skipped with a warning, so nothing outside the source's object
// directory is ever linked or copied. Directories whose names begin with
// '.' are skipped. repocopy_verify_packs then checks every pack index below
// the copy's "pack" directory as any reader of the pack does when it opens
// it (the index's shape, the pack's header and trailer against the index)
// and, when asked, the index's own checksum over all of it: what was
// copied may differ from its source, while a linked file is the source's
// own. Requires the platform layer, base/files/io.h and objects/pack/
// (pack_read.h, pack_verify.h).
#pragma once

struct repocopy_stats {
    unsigned long linked;
    unsigned long copied;
    unsigned long skipped;
};

// Fatal on a directory that cannot be read or made, or a file that cannot
// be linked (require_links) or copied.
void repocopy_link_or_copy_tree(const char *source, const char *destination, int require_links,
                                repocopy_stats *stats);
// 0, or the number of packs that failed (each reported). whole_indexes:
// hash each index too.
int repocopy_verify_packs(const char *object_dir, int whole_indexes);
// The same check of one pack, named by its index file: 0, or -1 (reported;
// nothing of the pack is left open).
int repocopy_verify_pack(const char *index_path, int whole_index);
