// File merge drivers: the merge of one path's three versions held in memory.
//
// The path's `merge` attribute chooses the driver: set gives the text
// driver, unset the binary driver, a name a driver of that name (a driver
// defined in configuration first, then the built-in binary, text and union
// drivers; an unknown name gives the text driver), unspecified the default
// from `merge.default` or else the text driver. The `conflict-marker-size`
// attribute sets the marker size (7 unless it is a positive number).
// Drivers defined in configuration (`merge.NAME.driver`, `merge.NAME.name`,
// `merge.NAME.recursive`) run a shell command on three temporary files
// (%O ancestor, %A ours and the result, %B theirs, %L marker size, %% a
// '%'; each name given shell-quoted). A driver returns 0 when clean, a
// positive number of conflicts, or a negative number on error; the result
// is a new allocation freed with fmerge_free_result. Requires
// diff/merge/text_merge.h, the attributes (index/attributes), content
// conversion (index/convert), configuration, temporary files with their
// clean-up at exit, and child processes.
#pragma once

#include <cstddef>

#include "diff/engine/line_diff.h"

struct file_merge_driver;

// Flag bits handed to the drivers.
constexpr unsigned fmerge_inner = 0x1;        // merging a virtual ancestor
constexpr unsigned fmerge_favour_shift = 1;   // bits 1-2: the text merge's favour code
constexpr unsigned fmerge_favour_mask = 0x6;
constexpr unsigned fmerge_renormalise_flag = 0x8; // renormalise the three inputs first

using merge_driver_fn = int (*)(const file_merge_driver *driver, mem_file *result,
                                const char *path, mem_file *ancestor, const char *ancestor_label,
                                mem_file *ours, const char *our_label, mem_file *theirs,
                                const char *their_label, unsigned flags, int marker_size);

struct file_merge_driver {
    const char *name;
    const char *description;      // free text, unused by the merge
    merge_driver_fn function;
    const char *recursive_driver; // the driver for inner merges, or null
    file_merge_driver *next;      // the next driver from configuration
    const char *command_line;     // external drivers: the command template
};

// Names of the built-in drivers and of the two attributes.
extern const char fmerge_binary_name[];
extern const char fmerge_text_name[];
extern const char fmerge_union_name[];
extern const char fmerge_attribute_name[];
extern const char fmerge_marker_size_attribute[];

// Chooses the path's driver and runs it. The inputs may be replaced (by
// renormalisation) or moved into the result (their data becomes null); the
// caller frees what is left in them with ldiff_free_buffer.
int fmerge_run_driver(mem_file *result, const char *path, mem_file *ancestor,
                      const char *ancestor_label, mem_file *ours, const char *our_label,
                      mem_file *theirs, const char *their_label, unsigned flags);

// The driver fmerge_run_driver runs for path under flags, with the marker
// size in *marker_size.
const file_merge_driver *fmerge_path_driver(const char *path, unsigned flags, int *marker_size);

// Whether the driver settles a path as binary without reading the content
// when one of its versions is binary (ldiff_is_binary): 1 for the built-in
// binary driver (whatever the content), the text and union drivers, which
// keep the binary driver's version after fmerge_warn_binary; else 0.
int fmerge_driver_keeps_binary(const file_merge_driver *driver);
// The text driver's warning that path holds binary content; the union
// driver warns without labels (null).
void fmerge_warn_binary(const file_merge_driver *driver, const char *path, const char *our_label,
                        const char *their_label);

// The driver for name: a text, attr_value_set, attr_value_unset, or null
// for unspecified. Never null. Reads the configuration on first use.
const file_merge_driver *fmerge_find_driver(const char *name);

// config_fn filling the list of drivers and the default driver name.
int fmerge_config_drivers(const char *key, const char *value, void *data);

// The conflict-marker size for path.
int fmerge_marker_size(const char *path);

// Renormalises a buffer in place for path (the old data freed when the
// text changes).
void fmerge_renormalise(mem_file *file, const char *path);

int fmerge_binary_driver(const file_merge_driver *driver, mem_file *result, const char *path,
                         mem_file *ancestor, const char *ancestor_label, mem_file *ours,
                         const char *our_label, mem_file *theirs, const char *their_label,
                         unsigned flags, int marker_size);
int fmerge_text_driver(const file_merge_driver *driver, mem_file *result, const char *path,
                       mem_file *ancestor, const char *ancestor_label, mem_file *ours,
                       const char *our_label, mem_file *theirs, const char *their_label,
                       unsigned flags, int marker_size);
int fmerge_union_driver(const file_merge_driver *driver, mem_file *result, const char *path,
                        mem_file *ancestor, const char *ancestor_label, mem_file *ours,
                        const char *our_label, mem_file *theirs, const char *their_label,
                        unsigned flags, int marker_size);
int fmerge_external_driver(const file_merge_driver *driver, mem_file *result, const char *path,
                           mem_file *ancestor, const char *ancestor_label, mem_file *ours,
                           const char *our_label, mem_file *theirs, const char *their_label,
                           unsigned flags, int marker_size);

// Writes the buffer to a new temporary file (exclusive, mode 0600, removed
// at exit if still there) and puts its name into name (capacity bytes).
// Fatal when it cannot be made or written.
void fmerge_temp_file_from(const mem_file *file, char *name, size_t capacity);

// Frees a result of a driver and empties it.
void fmerge_free_result(mem_file *result);

// Forgets the drivers read from configuration (for tests).
void fmerge_forget_drivers();
