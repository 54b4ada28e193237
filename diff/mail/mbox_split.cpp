// Cutting mailboxes and maildirs into numbered message files.
#include "diff/mail/mbox_split.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "platform/platform.h"

namespace {

const char separator_start[] = "From ";
const char *const maildir_subdirs[] = {"cur", "new"};

// Compares with the character range directly, so a negative char from a mail byte above 127 is
// simply no digit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Builds the path of one output file: output_dir "out", digits 4 and number 7 give "out/0007". The
// width is a minimum, so 12345 still comes out in full. output_dir must not be null, while an
// empty one gives a bare file name.
std::string numbered_name(const mbox_split_settings *settings, long number)
{
    char digits[32];
    snprintf(digits, sizeof digits, "%0*ld", settings->digits, number);
    std::string name = settings->output_dir;
    if (!name.empty() && name.back() != '/')
        name += '/';
    name += digits;
    return name;
}

// Drops blank lines and other white space before the first message. The first byte of another kind
// is pushed back, so the next record starts with it.
void skip_leading_space(FILE *stream)
{
    int c;
    do
        c = getc(stream);
    while (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v');
    if (c != EOF)
        ungetc(c, stream);
}

// Writes the message whose first line is in line to a new file named
// name, reading up to the next separator line (which stays in line).
// 0 when another message follows, 1 at the end of the input.
int write_message(FILE *input, text_buf *line, const std::string &name,
                  const mbox_split_settings *settings, int bare_allowed)
{
    // Decided once, from the first line, and kept for the whole message: the loop below looks for
    // separators only when the message began with one, so a bare message runs to the end of the
    // input.
    int bare = !mbox_is_separator_line(line->data, line->length);
    if (bare && !bare_allowed) {
        // Nothing of ours exists under that name yet, so nothing is removed.
        con_print_stream(stderr, "corrupt mailbox: the first line is no separator line\n");
        exit(1);
    }
    // O_EXCL makes the open fail when the name is taken, which is how an existing file is never
    // replaced.
    int fd = win_open_path(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | compat_open_binary, 0666);
    if (fd < 0)
        fatal_errno_exit("cannot create %s", name.c_str());
    FILE *output = fdopen(fd, "wb");
    if (!output)
        fatal_errno_exit("cannot write %s", name.c_str());
    int result;
    for (;;) {
        size_t length = line->length;
        // Turns the ending "\r\n" into "\n" in place: "ab\r\n" of length 4 is written as "ab\n" of
        // length 3. The length test keeps the look at the second last byte inside the line.
        if (!settings->keep_cr && length > 1 && line->data[length - 1] == '\n' &&
            line->data[length - 2] == '\r') {
            line->data[length - 2] = '\n';
            length--;
        }
        if (out_fwrite(line->data, 1, length, output) != length)
            fatal_errno_exit("cannot write %s", name.c_str());
        // A nonzero result means that no further record came. Only feof tells the normal end of
        // the mailbox from a read error, which ends the process.
        if (tbuf_read_record(line, input, '\n')) {
            if (!feof(input))
                fatal_errno_exit("cannot read the mailbox");
            result = 1;
            break;
        }
        if (!bare && mbox_is_separator_line(line->data, line->length)) {
            result = 0;
            break;
        }
    }
    // Buffered bytes may reach the file only here, so a full disk can first show up as a failed
    // close.
    if (fclose(output))
        fatal_errno_exit("cannot write %s", name.c_str());
    return result;
}

// Numbers continue from last: with last 0 the first file is number 1. Returns the number of the
// last file written.
long split_stream(FILE *input, const char *shown_name, int is_stdin,
                  const mbox_split_settings *settings, int bare_allowed, long last)
{
    text_buf line;
    tbuf_scope release(line);
    skip_leading_space(input);
    if (tbuf_read_record(&line, input, '\n')) {
        if (ferror(input))
            return report_error("cannot read %s: %s", shown_name, strerror(errno));
        // Empty standard input is no error and leaves the number as it was, while an empty mailbox
        // file is reported.
        if (is_stdin)
            return last;
        return report_error("empty mailbox: '%s'", shown_name);
    }
    // The body is empty because write_message leaves the next separator line in line, ready to
    // open the following file.
    while (!write_message(input, &line, numbered_name(settings, ++last), settings, bare_allowed)) {
    }
    return last;
}

} // namespace

// Looks backwards from the last colon. In "14:05:09 2026" that is the one before "09": a digit
// must stand four places before it (the 4), two digits right before it (05) and two right after it
// (09), and then comes the year.
int mbox_is_separator_line(const char *line, size_t length)
{
    if (length < 20 || memcmp(line, separator_start, 5))
        return 0;
    // The last ':' of the time of day, "hh:mm:ss yyyy".
    size_t colon = 0;
    // Runs from the last byte down to index 5, so a colon inside "From " is never looked at.
    for (size_t i = length; i-- > 5;)
        if (line[i] == ':') {
            colon = i;
            break;
        }
    // A colon at index 9 or later keeps colon - 4 behind "From ", and the second test makes sure
    // that the two seconds digits and one more byte exist before they are read.
    if (!colon || colon < 9 || colon + 3 >= length)
        return 0;
    if (!is_digit(line[colon - 4]) || !is_digit(line[colon - 2]) || !is_digit(line[colon - 1]) ||
        !is_digit(line[colon + 1]) || !is_digit(line[colon + 2]))
        return 0;
    long year = 0;
    size_t i = colon + 3;
    while (i < length && line[i] == ' ')
        i++;
    // The bound on year stops the loop before a long run of digits can overflow: the largest value
    // reached is 999999.
    for (; i < length && is_digit(line[i]) && year < 100000; i++)
        year = year * 10 + (line[i] - '0');
    return year > 90;
}

long mbox_split_mailbox(const char *path, const mbox_split_settings *settings, long last)
{
    if (!strcmp(path, "-"))
        return split_stream(stdin, "standard input", 1, settings, settings->allow_bare, last);
    FILE *input = win_open_stream(path, "rb");
    if (!input)
        return report_error("cannot open mailbox %s: %s", path, strerror(errno));
    long result = split_stream(input, path, 0, settings, settings->allow_bare, last);
    fclose(input);
    return result;
}

// Collects the paths of both subdirectories first and writes afterwards, so a directory that
// cannot be listed ends the call before any file is made.
long mbox_split_maildir(const char *path, const mbox_split_settings *settings, long last)
{
    std::vector<std::string> names;
    for (const char *sub : maildir_subdirs) {
        std::string dir = std::string(path) + '/' + sub;
        dir_stream *listing = win_dir_open(dir.c_str());
        if (!listing) {
            // A missing "cur" or "new" is skipped; when both are missing, last comes back
            // unchanged.
            if (errno == ENOENT)
                continue;
            return report_error("cannot open maildir %s: %s", dir.c_str(), strerror(errno));
        }
        // A null entry means either the end of the listing or a failure, and only errno tells
        // which, so it is cleared before each call.
        errno = 0;
        while (dir_entry *entry = win_dir_next_entry(listing)) {
            // Passes over "." and ".." and other names with a leading dot.
            if (entry->name[0] != '.')
                names.push_back(dir + '/' + entry->name);
            errno = 0;
        }
        // Kept before the listing is closed, since closing may change errno.
        int failure = errno;
        win_dir_close(listing);
        if (failure)
            return report_error("cannot read maildir %s: %s", dir.c_str(), strerror(failure));
    }
    // A directory lists its files in no fixed order; sorting the full paths makes the numbering
    // repeatable and puts "cur" before "new".
    std::sort(names.begin(), names.end());
    for (const std::string &file : names) {
        FILE *input = win_open_stream(file.c_str(), "rb");
        if (!input)
            return report_error("cannot open mail %s: %s", file.c_str(), strerror(errno));
        text_buf line;
        tbuf_scope release(line);
        // An empty mail file also ends the split here, and files written for earlier mails stay in
        // place.
        if (tbuf_read_record(&line, input, '\n')) {
            fclose(input);
            return report_error("cannot read mail %s", file.c_str());
        }
        write_message(input, &line, numbered_name(settings, ++last), settings, 1);
        fclose(input);
    }
    return last;
}
