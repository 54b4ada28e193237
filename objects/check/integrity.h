// The integrity check of a repository's objects: every stored object is
// read, hashed and checked, links from object to object are followed from
// the roots the caller marks, and what is missing, broken, dangling or
// unreachable is reported.
//
// An integ_state collects the result as error bits: integ_bit_objects for
// an object problem (an object that does not read, hash or check well),
// integ_bit_links for a reachability problem (a link to an object that is
// not there, a root that does not resolve). Loose objects are read from
// their own files, so that a damaged loose copy is found even where a pack
// holds a good one; nothing read here ends the program. Records of the
// object table carry two marks of the check (reachable: marks bit 0,
// checked: marks bit 1) and the used bit (something links to the object).
// Lines naming problems go to standard error, the missing, dangling and
// unreachable objects to standard output; the lost-found files are the
// only thing written. Single-threaded program-wide state. Requires the
// object table, the object checks (objects/records/object_check.h), the
// object store, the loose scan, the pack reader and verification, and
// base/report/report.h.
#pragma once

#include "base/text/hex.h"
#include "objects/records/object_table.h"
#include "platform/platform.h"

constexpr int integ_bit_objects = 1;
constexpr int integ_bit_links = 2;

// Marks of the check, in marks-field units.
constexpr unsigned integ_mark_reached = 1;
constexpr unsigned integ_mark_checked = 2;

struct integ_state {
    int verbose = 0;
    int show_unreachable = 0;
    int show_tags = 0;
    int show_roots = 0;
    int strict = 0;
    int lost_found = 0;
    int error_bits = 0;
    object_vector pending = {}; // reached parsed objects whose links are to be followed
};

// Reads, hashes, parses and checks one object: from the loose file at path,
// or with a null path from wherever the store has it; a tree's directories
// are noted for the depth check (objects/check/tree_depth.h). 0, or -1
// after a report (error bit 1).
int integ_check_object(integ_state *state, const content_id &id, const char *loose_path);
// The parsed record of the object, read (without ending the program when
// the store's copy is damaged) when it is not parsed yet; null when no
// sound copy can be had.
repo_object *integ_load_object(const content_id &id);
// Checks every loose object in the fan-out directories of object_dir;
// names that are no object names are reported and the scan goes on.
void integ_scan_object_dir(integ_state *state, const char *object_dir);
// Verifies every pack and checks each object its index lists.
void integ_check_packs(integ_state *state);

// Marks the object reached from referrer (null for a root) where a link of
// the expected type (obj_link_any_type: any) leads: 0, or 1 when it cannot
// be followed (the object is null, or not parsed; a missing one with a
// referrer is reported as a broken link).
int integ_mark_reachable(integ_state *state, repo_object *object, int expected_type,
                         repo_object *referrer);
// Follows the links of everything reached until nothing is left.
void integ_follow_links(integ_state *state);
// Reports missing, unreachable and dangling objects (with lost_found set,
// saving dangling ones below repo_dir's lost-found directory).
void integ_report_objects(integ_state *state, const char *repo_dir);

// Prints "<prefix><type> <id>: <text>" on standard error; the _error form
// sets error bit 1 and returns -1.
void integ_print_object_problem(repo_object *object, const char *prefix, const char *format, ...)
    VOK_PRINTF(3, 4);
int integ_object_error(integ_state *state, repo_object *object, const char *format, ...)
    VOK_PRINTF(3, 4);

// The type word of a record, "unknown" when it has none yet.
const char *integ_type_word(const repo_object *object);
