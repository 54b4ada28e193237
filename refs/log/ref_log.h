// Reference logs: one line per change of a reference, appended in time
// order, read forward, backward and as a whole directory tree.
//
// The log of a reference lies at the log directory, '/' and its full name.
// A line holds the old and the new id in hex, the committer's identity line
// (base/ident/ident.h) with its time and zone, and optionally a TAB and the
// message with its white space collapsed. Logs are created only for the
// head, branches, remote-tracking branches and notes, and only while
// ref_logging_mode (base/config/settings.h) is on; an existing log of any other
// reference is appended to. Names that ref_name_is_storable refuses are
// never turned into log paths. Requires the repository locations, path
// buffers, base/ident/ident.h, base/time/date.h and refs/store/ref_store.h.
#pragma once

#include <cstdint>

#include "base/text/hex.h"
#include "refs/store/ref_store.h"

// The log directory, relative to the repository directory.
extern const char refhist_dir_name[];

// A log entry visitor: (old id, new id, identity ending with '>', time
// (1 to date_latest_time of base/time/date.h), zone as signed HHMM, message
// ending with its newline, data) -> 0 to go on; any other value stops the
// walk and is returned.
using refhist_entry_fn = int (*)(const content_id &old_id, const content_id &new_id,
                                 const char *identity, int64_t time, int zone,
                                 const char *message, void *data);

// The log path of name into buffer; makes sure the log exists when it may
// be created (see above): 0 / -1.
int refhist_prepare_file(const char *name, char *buffer, size_t size);
// Appends one line to the log of name (message may be null): 0 / -1. A
// failed append leaves the log as it was.
int refhist_append(const char *name, const content_id &old_id, const content_id &new_id,
                   const char *message);
// Appends as refhist_append a line recording a change that is not made yet:
// the line stays pending until refhist_settle_pending, and lines still
// pending when the program ends are taken back. At most four are pending.
int refhist_append_pending(const char *name, const content_id &old_id, const content_id &new_id,
                           const char *message);
// Settles the pending lines: kept when the change they record was made,
// else taken back (each log cut back to its earlier length, or removed when
// the append created it). 0, or -1 after an error in taking a line back.
int refhist_settle_pending(bool made);

// Visits the well-formed entries of the log (a time that cannot be shown or
// a zone of more than four digits makes an entry malformed), oldest first:
// the first non-zero result, 0 at the end, -1 when the log cannot be read.
// With a non-zero offset only the entries that begin in the last offset
// bytes (-1 when the log is shorter).
int refhist_visit_entries(const char *name, refhist_entry_fn visitor, void *data);
int refhist_visit_entries_from(const char *name, refhist_entry_fn visitor, long offset,
                               void *data);
// The entry in force at time, or count entries back from the newest
// (count -1: only the time counts). *id holds the reference's current value
// on entry and the value found on return; *text (a new copy of the line
// after the two ids, when asked for), *time_found, *zone_found and
// *lines_skipped are set when given; a time or zone that cannot be shown is
// given as date_no_time or date_no_zone (base/time/date.h), and such a time
// counts as later than any. 0, or 1 when the point lies before the log (the
// oldest entry's values are given). A damaged log is fatal.
int refhist_find_entry_at(const char *name, unsigned long time, int count, content_id *id,
                          char **text, int64_t *time_found, int *zone_found,
                          int *lines_skipped);
// Visits every log file with its reference's name and current value (zero
// when the reference is gone): the first non-zero result.
int refhist_visit_all_logs(ref_visit_fn visitor, void *data);
