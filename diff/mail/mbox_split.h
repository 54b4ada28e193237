// Cutting mailboxes into one file per message.
//
// A mailbox is a stream of messages, each starting with a separator line
// ("From " followed by a sender and a date); a maildir is a directory whose
// "cur" and "new" subdirectories hold one message per file. This module
// recognises separator lines and writes every message of a mailbox file,
// standard input or a maildir to numbered files ("0001", "0002" ...) in an
// output directory, never replacing a file that is already there. Requires
// base/text/text_buf.h, base/report/report.h and the platform layer.
#pragma once

#include <cstddef>

// How messages are written.
struct mbox_split_settings {
    const char *output_dir = nullptr; // an existing directory for the numbered files
    int digits = 4;                   // width of the number in a file name (3..9)
    int allow_bare = 0;               // a message without a separator line is fine
    int keep_cr = 0;                  // keep a carriage return before the newline
};

// 1 when the line (of the given length) is a mailbox separator line, else 0.
int mbox_is_separator_line(const char *line, size_t length);

// Splits the mailbox at path ("-": standard input) after message number
// last. The new last number, or -1 after a reported error. A mailbox that
// does not start with a separator line (without allow_bare) ends the
// process with status 1 and a message; a file that cannot be created or
// written ends it with status 128.
long mbox_split_mailbox(const char *path, const mbox_split_settings *settings, long last);
// As mbox_split_mailbox for the maildir at path; every file is one message
// and may be bare.
long mbox_split_maildir(const char *path, const mbox_split_settings *settings, long last);
