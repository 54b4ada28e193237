// The serving side of a fetch: the program that the fetching client starts
// on the other side of a connection (vok-upload-pack in the exec
// directory, also run by the TCP service).
//
// It enters the repository named by its one argument, sends the reference
// advertisement with its capability words, reads the client's wants (each
// must name an advertised object), its shallow commits and depth, answers
// the depth with the new shallow boundary, acknowledges the client's haves
// in the mode the client chose, and sends a pack made by the pack-creation
// command of the objects the client lacks, over the side band with
// progress when asked. It never changes the repository. Errors reach the
// client as an error line (before the pack) or on the side band's error
// stream. Requires the packet lines, the side band, the reference store,
// the shallow boundary (objects/commit/shallow.h) and child processes.
#pragma once

// The capability words, shared with the fetching client. Each is sent
// behind a blank.
extern const char upload_cap_multi_ack[];
extern const char upload_cap_multi_ack_detailed[];
extern const char upload_cap_band[];
extern const char upload_cap_band_wide[];
extern const char upload_cap_outside_bases[];
extern const char upload_cap_no_progress[];
extern const char upload_cap_follow_tags[];
extern const char upload_cap_offset_delta[];

// Request and answer words.
extern const char upload_word_want[];
extern const char upload_word_have[];
extern const char upload_word_done[];
extern const char upload_word_deepen[];
extern const char upload_word_shallow[];   // "shallow " and 40 hex digits
extern const char upload_word_unshallow[]; // "unshallow " and 40 hex digits
extern const char upload_word_nak[];
extern const char upload_word_ack[];       // "ACK " and 40 hex digits
extern const char upload_status_continue[];
extern const char upload_status_common[];
extern const char upload_status_ready[];

// The name of the serving program in the exec directory.
extern const char upload_program_name[];

// The command: [--strict] <directory>.
int upload_pack_command(int argc, const char **argv, const char *prefix);
