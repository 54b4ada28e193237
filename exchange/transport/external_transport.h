// The external-program back-end of a transport channel: another repository
// reached through a program "vok-remote-NAME" of the exec directory, which
// speaks a line protocol on its standard input and output (README.md,
// "External transport programs").
//
// The program is run without a shell, with the remote's name and the
// address (what follows "NAME::" in the URL, else the whole URL) as its
// arguments, in the current directory, without the variables that select
// a repository; its standard error is ours. Every run is first asked for
// its capabilities. A program that offers "connect" hands over a two-way
// stream to the other side's upload or receive side, and the native
// back-end's operations run over it (exchange/transport/transport.h,
// xfer_connector), with every check of a fetched pack and of a push's
// report. Otherwise the program lists references ("list"), writes a pack
// for a fetch ("fetch"), told the tips of the local references when it
// offers "have" and the depth when it offers "depth" (it then names the
// commits it cut in "shallow" lines before the pack, which reach the
// shallow file once the pack is checked), and takes a pack and the updates
// for a push ("push"); what it sends is hostile input: reference lines
// must hold an id and a valid name, shallow lines a commit of the pack,
// its pack is indexed with the strict checks and the whole history of
// what was asked for must be present before any reference may move. A missing program, one that ends with a failure and
// one that breaks the protocol are fatal. Requires the child processes,
// the exec directory, the pack indexer, the pack-creation command of
// exchange/push/send_pack.h, the history check of exchange/ids/, the
// reference store and the shallow file.
#pragma once

#include "exchange/remote/ref_mapping.h"

struct xfer_channel;

// Starts the program for name (a valid scheme), asks its capabilities and
// fills the channel's operations; fatal when the program is missing, fails
// or offers neither "connect" nor "list".
void external_transport_attach(xfer_channel *channel, const char *name);

// The reference of one line of a "list" answer ("ID NAME": 40 hex digits
// that are not all zero, a blank, and "HEAD" or a valid name below "refs/";
// unless for_push, also a tag's peeled value, "ID refs/tags/NAME^{}"), or
// null for a line that is not one.
remote_ref *external_ref_from_line(const char *line, int for_push);
