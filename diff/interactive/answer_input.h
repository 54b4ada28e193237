// The dialogue of the interactive staging program with a person: a prompt
// on standard output (flushed), the answer read as one line of standard
// input, so that a terminal and a pipe serve alike; the line end (a
// carriage return too) and blanks around the answer are dropped. Notices
// go to standard error after what standard output holds, so that the two
// keep their order on one terminal. Requires base/text/text_buf.h.
#pragma once

#include <string>

#include "platform/platform.h"

// Prints the prompt and reads the answer: false at the end of the input
// (a newline is printed then, so that what follows starts a line).
bool answer_read(const char *prompt, std::string *answer);
// Prints a notice line (the format and a newline) on standard error.
void answer_notice(const char *format, ...) VOK_PRINTF(1, 2);
