// Lines that tell where the head now stands: a text, the commit's
// shortest unique id (at least 7 digits) and the first line of its
// message. Requires the object store, commit records and revision names.
#pragma once

#include <cstdio>

#include "base/text/hex.h"

// Prints "TEXT ID SUBJECT\n" on the stream.
void head_report_commit(FILE *stream, const char *text, const content_id &id);
