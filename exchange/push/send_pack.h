// The sending half of a push over an open connection.
//
// push_send_refs takes the other side's advertisement (its capability words
// are searched through exchange/connect/) and a remote_ref list whose pairs
// and first statuses are set (exchange/push/push_match.h), sends one update
// command per reference that is to change, streams the pack of what the
// other side lacks from vok's own pack-creation command, and reads the
// status report into the entries. A pack-creation failure marks every
// entry failed, never as if it had not been matched. In the stateless form
// the request and the pack travel wrapped in packet lines for a transport
// that carries one request and one response. Requires the packet
// lines, the side band, the receiving side's words
// (exchange/receive/receive_pack.h), child processes and background jobs.
#pragma once

#include "exchange/connect/connection.h"
#include "exchange/remote/ref_mapping.h"

// Bits of push_send_refs.
constexpr unsigned push_flag_verbose = 0x1;
constexpr unsigned push_flag_quiet = 0x2;
constexpr unsigned push_flag_no_check = 0x4;
constexpr unsigned push_flag_mirror = 0x8;
constexpr unsigned push_flag_force = 0x10;
constexpr unsigned push_flag_outside_base = 0x20;
constexpr unsigned push_flag_offset_delta = 0x40;
constexpr unsigned push_flag_dry_run = 0x80;
// One request and one response, as a transport that carries one exchange
// per request needs: the update commands and the pack go out wrapped in
// packet lines (band-less, so the transport can take them apart and pass
// the bytes on) and end with a flush; the report comes back on fds[0]
// afterwards, and one more flush ends the conversation.
constexpr unsigned push_flag_stateless = 0x100;

// Status text of entries whose pack could not be made.
extern const char push_pack_failed_text[];

// 0, or -1 when the push or some reference failed (unless push_flag_no_check).
int push_send_refs(unsigned flags, int fds[2], child_spec *connection, remote_ref *list,
                   const conn_extra_ids *extra_haves);
// Runs the pack-creation command with the pack of what the new ids of list
// need beyond its old ids (and extra_haves, when given) going to out, which
// the command takes over: 0, or -1 when the pack could not be made whole.
// Only push_flag_outside_base, push_flag_offset_delta and push_flag_quiet
// count.
int push_write_pack(unsigned flags, int out, remote_ref *list, const conn_extra_ids *extra_haves);
// Reads the report into list: 0, or -1 after a failure or a malformed report.
int push_read_report(int fd, remote_ref *list);
// Writes id (with '^' in front when excluded) as a pack request line: 1, or 0
// when the write failed. An excluded id the store lacks is skipped.
int push_feed_object_id(const content_id &id, int fd, int exclude);
