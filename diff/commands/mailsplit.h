// The mailsplit command: cuts mailboxes, maildirs or standard input into
// numbered message files in an output directory and prints how many it
// wrote. Requires diff/mail/mbox_split.h.
#pragma once

int mbox_split_command(int argc, const char **argv, const char *prefix);
