// Pairing local references with the other side's for a push, and the first
// verdict on each pair.
//
// push_match_refs reads push mapping texts ([+]source[:destination], with
// patterns and the matching mapping ':') and gives each remote reference it
// pairs its peer, the local reference (or revision) to send; destinations
// that the other side lacks are appended to the remote list. An empty
// source stands for a deletion. push_compute_statuses then marks each pair
// up to date, a deletion, or a refused non-fast-forward (unless forced).
// Requires exchange/remote/ref_mapping.h, the reference store, revisions
// and the commit walk.
#pragma once

#include "exchange/remote/ref_mapping.h"

// Match bits of push_match_refs.
constexpr unsigned push_match_all = 1;
constexpr unsigned push_match_mirror = 2;

// Push statuses of remote_ref.
constexpr int push_status_none = 0;
constexpr int push_status_ok = 1;
constexpr int push_status_not_forward = 2;
constexpr int push_status_no_delete = 3;
constexpr int push_status_up_to_date = 4;
constexpr int push_status_remote_rejected = 5;
constexpr int push_status_expecting_report = 6;

// The name of the stand-in source of a deletion.
extern const char push_delete_source_name[];

// Every destination must be a reference name (or a one-level name); fatal
// otherwise, quoting the text.
void xfer_check_push_destinations(int count, const char *const *texts);
// 0, or -1 when any mapping failed (each failure reported).
int push_match_refs(remote_ref *local, remote_ref **remote, int count, const char *const *texts,
                    unsigned flags);
void push_compute_statuses(remote_ref *remote, int mirror, int force_all);
// 1 when old (peeled to a commit) is an ancestor of new (peeled), else 0.
int remote_is_fast_forward(const content_id &new_id, const content_id &old_id);
