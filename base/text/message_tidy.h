// Message clean-up.
//
// Messages typed by users are normalised before they are stored: trailing
// white space goes from every line, blank lines at the start and the end
// are dropped, runs of blank lines inside become one, every line ends with
// a newline, and on request lines beginning with '#' are removed.
// Requires text_buf.
#pragma once

#include "base/text/text_buf.h"

void tbuf_tidy_lines(text_buf *buffer, int drop_comments);
