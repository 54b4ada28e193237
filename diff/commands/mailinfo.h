// The mailinfo command: splits one message from standard input into the
// message file and the patch file named on the command line and prints
// the author, e-mail address, subject and date. Requires diff/mail/mail_info.h.
#pragma once

int mail_parse_command(int argc, const char **argv, const char *prefix);
