// What a push did, for the user: one line per reference, and the local
// copies of the other side's references brought up to date.
//
// push_print_statuses shows each reference's outcome (created, updated,
// forced, deleted, up to date, refused with the reason) for people on
// standard error, or in a tab-separated form for programs on standard
// output; it tells the caller whether a refusal was a non-fast-forward, so
// that the caller can add its advice. Requires exchange/push/push_match.h,
// the reference store and revisions.
#pragma once

#include "exchange/remote/ref_mapping.h"

struct remote_site;

void push_print_statuses(const char *url, const remote_ref *list, int verbose, int porcelain,
                         int *not_forward);
// Brings the remote-tracking reference of ref (status ok or up to date) in
// line with what the other side now holds.
void push_update_tracking_ref(const remote_site *remote, const remote_ref *ref, int verbose);
// The advice printed after a refused non-fast-forward.
extern const char push_advice_not_forward[];
