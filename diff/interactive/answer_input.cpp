// Prompts and answers, a line at a time.
#include "diff/interactive/answer_input.h"

#include <cstdarg>
#include <cstdio>

#include "base/output/output.h"
#include "base/text/text_buf.h"

bool answer_read(const char *prompt, std::string *answer)
{
    out_text(prompt);
    out_flush();
    text_buf line;
    tbuf_scope scope(line);
    if (tbuf_read_line(&line, stdin, '\n') < 0) {
        out_byte('\n');
        out_flush();
        return false;
    }
    std::string text(line.data, line.length);
    size_t first = text.find_first_not_of(" \t\r");
    // An answer of blanks alone leaves first at npos and gives an empty string with true, so a
    // caller can tell an empty answer from the end of the input. For " y \r" both first and last
    // are 1, which gives "y".
    size_t last = text.find_last_not_of(" \t\r");
    *answer = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    return true;
}

void answer_notice(const char *format, ...)
{
    out_flush();
    va_list args;
    va_start(args, format);
    con_vprint_stream(stderr, format, args);
    va_end(args);
    con_put_byte('\n', stderr);
}
