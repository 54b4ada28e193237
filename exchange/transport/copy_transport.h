// The copy-program back-end of a transport channel: another repository
// reached through rsync, which copies its files, with no protocol of vok
// on the other side.
//
// A URL "rsync://host/module/path" is handed to rsync as it is; "rsync:REST"
// hands it REST (a local path, "host:path" over rsync's remote shell, or
// "host::module/path"). A path or a user or host that begins with '-' is
// refused, and every run of rsync gets an argument vector (no shell) with
// "--" before the paths. Listing copies the other side's reference
// directory and packed-references file into a fresh scratch directory
// under the repository directory and reads them there: only regular
// files count, a loose file hides its packed twin, and names that fail the
// reference name rules or values that are not 40 hex digits are dropped
// with a warning; the head is listed when it holds an id or names a listed
// reference (a push leaves it out). Fetching copies object files only (the fan-out
// directories and the packs with their indexes; never the other side's
// "info" area, so no borrowed object stores come in), checks every pack it
// brought (index checksum, pack trailer; a damaged one is removed again)
// and the whole history of every fetched id before any reference may
// move. Pushing copies our object files the same way, checks that the
// other side's references still hold what the fast-forward decision was
// made against, writes the new values and reads the references back: a
// reference the other side does not then hold is a failure. Deletions
// and mirroring cannot be done this way and are refused. Requires
// exchange/transport/transport.h, child processes, the reference name
// rules, the packed-references reader, the pack checks of
// exchange/clone/object_copy.h and the history check of exchange/ids/.
#pragma once

#include "exchange/remote/ref_mapping.h"

struct xfer_channel;

// The URL prefix that chooses this back-end, and the scheme form that
// rsync is given whole.
extern const char copy_url_prefix[];
extern const char copy_url_scheme[];

// What rsync is given for url: url itself when it has the scheme form,
// the text after the prefix otherwise; null when url has neither.
const char *copy_url_path(const char *url);
// Null when path may be handed to rsync, else a short static text saying
// why not (it begins with '-', or its user or host does).
const char *copy_path_refusal(const char *path);

// Fills the channel's operations; fatal for a path copy_path_refusal
// refuses.
void copy_attach(xfer_channel *channel);

// The references of a copied repository directory dir (its head, its
// "refs" tree and its packed-references file), sorted by name, read as
// described above. Null when there are none.
remote_ref *copy_read_refs(const char *dir);
