// Expiring reference-log entries: dropping old ones by age, by whether
// their commits are still reachable, by completeness, or one by number.
//
// A log is rewritten while its reference is locked: the entries kept go to
// the log's lock file, which replaces the log at the end; nothing changes
// when any step fails (the lock file is removed, the log and the reference
// are as before). An entry older than the all-entries time is dropped; one
// older than the unreachable time is dropped when its old or new commit is
// no longer reachable from the reference's tip (from every reference, for
// the head). The times come from the command line, from configuration per
// name pattern (gc.<pattern>.reflogexpire and .reflogexpireunreachable) or
// without a pattern, else from the defaults of 90 and 30 days; the stash's
// log never expires by default. Requires the reference logs, store and
// updates, base/files/lock_file.h, the configuration, dates and
// refs/log/ref_log_reach.h.
#pragma once

#include <cstdint>

#include "base/text/hex.h"

struct refhist_expire_options {
    int dry_run;
    int fix_broken;        // drop entries whose commits are not complete
    int rewrite;           // chain each kept entry's old id to the previous new id
    int update_ref;        // set the reference to the last kept entry's new id
    int verbose;
    unsigned long expire_all;         // entries older are dropped; 0 never
    unsigned long expire_unreachable; // 0 never
    int delete_number;     // the entry (counted from 1, oldest first) to drop; 0 none
};

// Bits of refhist_set_pattern_expiry's explicit argument.
constexpr int refhist_given_all = 1;
constexpr int refhist_given_unreachable = 2;

// The default times, now less 90 and 30 days.
void refhist_expire_defaults(refhist_expire_options *options, unsigned long now);
// The configuration callback of the expiry settings; other keys go to
// cfg_default_handler.
int refhist_expire_config(const char *key, const char *value, void *data);
// An expiry time of a setting or option: 0 for the never words, else an
// approximate date. -1 when the text is no date.
int refhist_parse_expiry(const char *text, unsigned long *time);
// Applies the configured times of the first pattern that matches name (or
// the defaults) to the times not given explicitly.
void refhist_set_pattern_expiry(refhist_expire_options *options, int explicit_times,
                                const char *name);
// Expires the log of the reference name: 0, or -1 after an error (the log
// is left as it was). The reference's value that counts (for reachability
// and as the old value of an update) is the one read once it is locked, so
// a reference that moved since the caller looked is expired all the same;
// one whose lock another process holds is left alone after a warning (0).
int refhist_expire_one(const char *name, const refhist_expire_options *options);
// Forgets the configured patterns and defaults.
void refhist_expire_reset();
