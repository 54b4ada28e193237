// The TCP service: answers fetches from anonymous peers over TCP.
//
// The program vok-serve (in the exec directory) listens on an address the
// user chooses (the loopback address unless told otherwise) and prints
// where it listens; it stays in the foreground. For each connection it
// reads the request line within the request time-out (and the idle
// time-out between its bytes), refuses anything but a
// fetch (a push is never offered: the peer is anonymous), confines the
// requested path to the base directory (exchange/serve/serve_request.h),
// and starts vok-upload-pack for the repository found, carrying the bytes
// between the socket and the program: a connection on which nothing moves
// either way for the idle time-out is cut, in the middle of the exchange
// too, and the program ends.
// At most the configured number of connections are served at once; one
// more is told so and closed. One line per request goes to the standard
// error stream. Requires the platform's sockets and threads, child
// processes, the exec path and exchange/upload/upload_pack.h.
#pragma once

// Program name of the service in the exec directory.
extern const char serve_program_name[];

// vok-serve [--base=<dir>] [--listen=<address>] [--port=<port>]
//           [--max-connections=<n>] [--timeout=<seconds>]
//           [--request-timeout=<seconds>] [--serve-all] [--allow-home]
int tcp_service_command(int argc, const char **argv, const char *prefix);
