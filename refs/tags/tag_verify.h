// Checking the signature of a tag text with the signing program.
//
// The text is cut where its signature block begins. The block goes into a
// temporary file of mode 0600 made through the platform's unique-name
// service; the program is run (directly, never through a shell) with its
// verify option naming that file and '-' for the signed part, which it reads
// on standard input. Its exit status is the verdict: 0 means that the
// program found a good signature by a key it has; what it prints (the
// signer's line among it) goes to standard error as it gives it. The file
// is removed on every path. Requires the signing settings (tag_sign.h),
// base/files/temp_file.h and base/process/run_command.h.
#pragma once

#include <cstddef>

// The program's exit status, or -1 after an error (reported, naming the tag
// by name). A signature block followed by further text is refused without
// running the program. With verbose the signed part is written to standard
// output first.
int tag_verify_signature_external(const char *name, const char *text, size_t size, int verbose);
