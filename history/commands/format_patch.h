// Patches as mail: a range of commits written as a numbered series of mail
// messages, one file per commit in an output directory (or all to standard
// output), each holding the commit's message as a mail and its diff with
// statistics; with a cover letter, threading by message identifiers, MIME
// attachments, a sign-off, and commits already upstream left out.
#pragma once

int patchmail_command(int argc, const char **argv, const char *prefix);
