// The object store: reading, testing, hashing and writing objects by id.
//
// An object lives in memory only (registered for the run, plus the built-in
// empty tree), in a pack (read through objects/pack/pack_read.h), or as a
// loose file of its own below the object directory (objects/xx/yyyy..., one
// zlib stream of header and content). Reads look in memory, then in the
// packs, then at the loose files, and scan the pack directories again
// before they give up. Other repositories' object directories join as
// read-only alternates, with their loose files and packs. Writes make loose
// files and are all-or-nothing: a temporary file in the fan-out directory
// (made again when a concurrent prune removes it before the file is
// created), its id checked while compressing, then renamed into place; an
// object that already exists counts as written. A corrupt loose file reads as missing
// with a message; odb_read_object then dies because the file exists, and
// likewise when the only copy is a pack entry that failed to unpack.
// Everything here is single-threaded program-wide state. Requires zlib, the
// repository locations (base/locations/repo_locations.h), the settings
// (base/config/settings.h), the id routines (objects/hash/content_id.h), the
// pack reader, and the references of replacements and of the heads of
// nested repositories through the hook odb_set_ref_source.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/text/hex.h"
#include "platform/platform.h"

struct odb_piece_reader;
struct text_buf;

// Object type numbers.
constexpr int obj_type_commit = 1;
constexpr int obj_type_tree = 2;
constexpr int obj_type_blob = 3;
constexpr int obj_type_tag = 4;

// The type word of types 1-4, else null.
const char *odb_type_word(int type);
// The type number of a type word; fatal for a word that names no type.
int odb_type_number(const char *word);

// ---------------------------------------------------------------------------
// Reading and testing.

// New NUL-terminated buffer of *size + 1 bytes, or null when the object is
// missing; the pack directories are scanned again before a read gives up.
// Dies when the object exists but cannot be read. The id is first
// mapped through odb_lookup_replacement; *read_id (when not null) gets the
// id actually read.
void *odb_read_object(const content_id &id, int *type, unsigned long *size, content_id *read_id);
// The same without replacement and without dying.
void *odb_read_object_raw(const content_id &id, int *type, unsigned long *size);
// Content of the first object of the wanted type reached by peeling tags and
// commits, or null.
void *odb_read_peeled_as(const content_id &id, const char *wanted_type, unsigned long *size,
                         content_id *read_id);
// Type 1-4 (and *size when asked), negative after an error naming the id.
// Inflates only the header. Memory objects are not consulted.
int odb_object_type(const content_id &id, unsigned long *size);
// The same from the packs alone: -1, with nothing reported, when no pack
// holds a readable copy.
int odb_packed_object_type(const content_id &id, unsigned long *size);
// The type; fatal when the object is missing or of another type.
int odb_require_type(const content_id &id, int type);
// 1 when a pack or a loose file (own or alternate) holds the id, else 0;
// the pack directories are scanned again first when they have changed.
int odb_has_object(const content_id &id);
// The id to read in place of id: the one its replacement reference names
// when replace_lookup_on is set and there is one, else id itself.
content_id odb_lookup_replacement(const content_id &id);

// The object's content out of the first pack that holds a usable copy (see
// pack_read_object): a new NUL-terminated buffer with *type and *size set,
// or null when no pack has it.
void *odb_read_packed(const content_id &id, int *type, unsigned long *size);

// ---------------------------------------------------------------------------
// Loose files.

// Object directory, '/', two hex digits, '/', 38 hex digits, in a static
// buffer overwritten by each call. Fatal for an object directory longer than
// 216 characters.
const char *loose_path_for_id(const content_id &id);
int loose_exists(const content_id &id);
int loose_exists_in_alternates(const content_id &id);
// The content of the loose object (own directory, then alternates) in a new
// buffer, *type and *size set; null when there is none, or after a message
// when it cannot be read or is corrupt. A large file is inflated as it is
// read: its compressed bytes are never held whole.
void *loose_read_object(const content_id &id, int *type, unsigned long *size);
// The content of a loose file's bytes, *type and *size set; null after a
// message when the file is corrupt.
void *loose_unpack_whole(const content_id &id, const void *file, size_t file_size, int *type,
                         unsigned long *size);
// Parses "type size\0" from the first length bytes of header: the type (fatal
// for a word of at most nine characters that names no type), *size, and
// the header's length with its NUL; -1 when it is malformed.
int loose_parse_header(const char *header, size_t length, unsigned long *size, size_t *used);
// Writes the object file: 0, or -1 after an error. A modification time of 0
// leaves the file's times alone.
int loose_write_object(const content_id &id, const char *header, size_t header_length,
                       const void *data, size_t length, int64_t modification_time);
// The same for length bytes read from the start of the open file fd in
// pieces (the descriptor's position is not used); the content must still
// have the id, else nothing is written. 0, or -1 after an error.
int loose_write_from_fd(const content_id &id, const char *header, size_t header_length, int fd,
                        size_t length);
// The same for the content the reader produces from its start (restarted
// first); it must have the id, else nothing is written. 0, or -1 after an
// error.
int loose_write_from_reader(const content_id &id, const char *header, size_t header_length,
                            odb_piece_reader *reader);
// Writes a packed object out as a loose file with that modification time
// (0: now); nothing to do when a loose file exists already. 0, or -1 after
// an error (the object is in no pack, or its packed copy is corrupt).
int odb_write_loose_copy(const content_id &id, int64_t modification_time);
// Moves the temporary file to the final path (an existing final file counts
// as success); 0 or -1 after an error.
int loose_move_into_place(const char *temp_path, const char *final_path);

// ---------------------------------------------------------------------------
// Hashing and writing.

// Computes the id into *out (when not null) and stores the object unless it
// exists already: 0 or negative.
int odb_write_object(const void *data, size_t length, const char *type, content_id *out);
// Content produced in pieces, again from its first byte after each
// restart: the converted form of a file too large to hold in memory.
struct odb_piece_reader {
    size_t length; // the bytes it produces in all
    void *data;
    // Starts over at the first byte: 0 / -1.
    int (*restart)(void *data);
    // Up to size bytes into buffer: the count, 0 at the end, or -1 after an
    // error was reported.
    long (*read)(void *data, char *buffer, size_t size);
    // Gives back what the reader holds.
    void (*release)(void *data);
};

// What streaming conversion made of a file.
constexpr int odb_stream_unchanged = 0; // no step changes it: hash the file as it is
constexpr int odb_stream_converted = 1; // the reader produces the repository form
constexpr int odb_stream_whole = 2;     // a step needs the whole content in memory

// Conversion of blob content from working-tree form to repository form,
// installed by the layer that knows the conversion rules; until then
// content is hashed as it is.
struct odb_blob_conversion {
    // 1 with the converted content in out, 0 when nothing changed. safety
    // says what to do about line endings that would not survive a round
    // trip (0 nothing, 2 warn, other values fatal).
    int (*to_repository)(const char *path, const char *data, size_t length, text_buf *out,
                         int safety);
    // 1 when to_repository may change content at the path.
    int (*may_change)(const char *path);
    // to_repository for length bytes of the regular file open at fd (read
    // by position, never as a whole): odb_stream_ with *reader set up for
    // odb_stream_converted, or -1 after an error was reported.
    int (*stream_to_repository)(const char *path, int fd, size_t length, int safety,
                                odb_piece_reader *reader);
};
void odb_set_blob_conversion(const odb_blob_conversion *conversion);

// The references that the object store reads, installed at start-up by the
// layer that holds them (refs/hooks/ref_hooks.h); until then no object is
// replaced and a nested repository has no head.
struct odb_ref_source {
    // Hands visitor the name below the replacement namespace and the id of
    // every replacement reference; 0, or the first non-zero result of the
    // visitor.
    int (*visit_replacements)(int (*visitor)(const char *name, const content_id &id,
                                             unsigned flags, void *data),
                              void *data);
    // 0 with *id set to the commit that the head of the nested repository at
    // the working-tree path names, else -1.
    int (*nested_head)(const char *path, content_id *id);
};
void odb_set_ref_source(const odb_ref_source *source);

// Hashes or stores (write set) data as an object of type (0: blob). A blob
// with a path is first converted to repository form, with the safety level
// eol_check_mode when writing and none when only hashing: 0 / -1.
int odb_hash_or_store_data(content_id *out, const void *data, size_t length, int write, int type,
                           const char *path);
// Hashes or stores the content read from fd (closed in every case): 0 / -1,
// with an error when the file could not be read whole. A regular file is
// read in pieces and never held in memory as a whole, converted content
// too unless a step of its conversion needs the whole content.
int odb_hash_fd(content_id *out, int fd, const file_status &st, int write, int type,
                const char *path);
// Hashes or stores a working-tree path by its file type: 0 / -1.
int odb_hash_path(content_id *out, const char *path, const file_status &st, int write);

// ---------------------------------------------------------------------------
// Memory objects.

// Registers a copy of data for the rest of the run unless the store or a
// memory object already has its id: 0.
int odb_register_memory_object(const void *data, size_t length, int type, content_id *out);
// The registered memory object with the id, then the built-in empty tree:
// 1 with *type, *data (owned by the store) and *size set, or 0.
int odb_find_memory_object(const content_id &id, int *type, const void **data,
                           unsigned long *size);

// ---------------------------------------------------------------------------
// Alternates.

struct alt_object_dir {
    alt_object_dir *next;
    char *name;      // where the two hex digits of a loose name go, in base
    char base[1];    // directory, '/', room for "xx/" 38 digits and a NUL
};

extern alt_object_dir *alt_dir_list_head;
// The variable listing extra alternates, separated by ';'.
extern const char alternates_variable[];
// The alternates file, relative to an object directory.
extern const char alternates_file_name[];

void odb_load_alternates();
// Appends a line naming directory to the alternates file of the own object
// directory, under its lock; when the list is loaded already, the directory
// joins it at once. Fatal when the file cannot be written, and for a
// directory whose name holds a newline (it would read as two entries).
void odb_add_alternate_path(const char *directory);
// The first non-zero result of callback over the list, else 0.
int odb_for_each_alternate(int (*callback)(alt_object_dir *alternate, void *data), void *data);
void odb_read_alternates_file(const char *object_dir, int depth);
void odb_parse_alternate_list(const char *text, const char *end, int separator,
                              const char *relative_base, int depth);
