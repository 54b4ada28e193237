// The patch-id command: reads commits with their patches on standard input
// and prints a patch identity and the commit id for each patch. Requires
// diff/mail/patch_stream_id.h.
#pragma once

int patchid_stream_command(int argc, const char **argv, const char *prefix);
