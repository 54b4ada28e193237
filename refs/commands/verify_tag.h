// The verify-tag command: checks the signatures of tag objects with the
// signing program. Requires the option parser, revision names, the object
// store and the tag verification (refs/tags/tag_verify.h).
#pragma once

int tag_verify_command(int argc, const char **argv, const char *prefix);
