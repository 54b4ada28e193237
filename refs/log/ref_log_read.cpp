// Reading reference logs: forward through the entries, backward to the
// entry in force at a time or a count back, and over all log files.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/files/io.h"
#include "base/files/path.h"
#include "base/locations/path_buffers.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text.h"
#include "base/text/text_buf.h"
#include "base/time/date.h"
#include "platform/platform.h"
#include "refs/log/ref_log.h"
#include "refs/names/ref_names.h"

namespace {

constexpr size_t hex_length = content_id_hex_size;
// Two ids, their spaces and the shortest identity and date that can follow.
constexpr size_t shortest_line = 83;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Checks one line (newline included) and takes it apart in place: the
// identity ends at the '>' (the space after it becomes a NUL). 0, or -1
// for a line that the readers do not accept.
int parse_entry(char *line, size_t length, content_id *old_id, content_id *new_id,
                const char **identity, int64_t *time, int *zone, const char **message)
{
    // The length test comes first because the others read at fixed places. With ids of 40 digits
    // the spaces are at 40 and 81, the second id starts at 41 and the identity at 82.
    if (length < shortest_line || line[length - 1] != '\n' || line[hex_length] != ' ' ||
        line[2 * hex_length + 1] != ' ' || hex_to_content_id(line, old_id->hash) ||
        hex_to_content_id(line + hex_length + 1, new_id->hash))
        return -1;
    char *close = static_cast<char *>(memchr(line + 2 * hex_length + 2, '>',
                                             length - 2 * hex_length - 2));
    // The line ends in a newline, so a '>' is never its last byte and the one after it can be
    // read.
    if (!close || close[1] != ' ')
        return -1;
    char *at = close + 2;
    int64_t seconds;
    at += date_read_time(at, line + length, &seconds);
    // The time must be one that can be shown, and the zone exactly four
    // digits.
    if (seconds <= 0 || at[0] != ' ' || (at[1] != '+' && at[1] != '-') || !is_digit(at[2]) ||
        !is_digit(at[3]) || !is_digit(at[4]) || !is_digit(at[5]) || is_digit(at[6]))
        return -1;
    // The zone is the number its digits spell, not a count of minutes: "+0130" gives 130 and
    // "-0530" gives -530.
    int hhmm = (at[2] - '0') * 1000 + (at[3] - '0') * 100 + (at[4] - '0') * 10 + (at[5] - '0');
    *zone = at[1] == '-' ? -hhmm : hhmm;
    *time = seconds;
    // Six bytes are passed over: the space, the sign and four digits. The tab is optional, and the
    // message keeps its newline.
    char *rest = at + 6;
    if (*rest == '\t')
        rest++;
    *message = rest;
    // Written only after every test has passed, so a rejected line is left unchanged. The identity
    // and message point into the line and last only as long as its buffer.
    close[1] = '\0';
    *identity = line + 2 * hex_length + 2;
    return 0;
}

VOK_NORETURN void corrupt_log(const char *name)
{
    fatal_exit("log for %s is corrupt", name);
}

// The time and zone written after the first '>' of the line [start, end).
int64_t line_time(const char *name, const char *start, const char *end, int *zone)
{
    const char *close = static_cast<const char *>(memchr(start, '>', size_t(end - start)));
    if (!close)
        corrupt_log(name);
    int64_t seconds;
    int line_zone;
    date_read_stamp(close + 1, end, &seconds, &line_zone);
    if (zone)
        *zone = line_zone;
    return seconds;
}

// Whether the wanted time is earlier than a line's; a line's time that
// cannot be shown is later than any.
bool earlier_than_line(unsigned long wanted, int64_t line)
{
    // The comparison is made in 64 unsigned bits, since unsigned long may have only 32. Equal
    // times are not earlier: a line dated 1000 is the entry in force at 1000.
    return line < 0 || static_cast<uint64_t>(wanted) < static_cast<uint64_t>(line);
}

const char *shown_date(int64_t time, int zone)
{
    // An empty string stands in for a missing date, as the result goes straight into a warning's
    // %s.
    const char *date = date_format(time, zone, date_mode_rfc2822);
    return date ? date : "";
}

// Reads the hex id at start, which must lie inside the line.
void line_id(const char *name, const char *start, const char *end, content_id *id)
{
    if (end - start < static_cast<long>(hex_length) || hex_to_content_id(start, id->hash))
        corrupt_log(name);
}

// The state of the walk over the log directory.
struct log_walk {
    // A nonzero result from it ends the walk and is handed back by refhist_visit_all_logs.
    ref_visit_fn visitor;
    void *data;
};

int walk_dir(const char *dir_path, const char *name_prefix, log_walk *walk)
{
    dir_stream *stream = win_dir_open(dir_path);
    // The empty prefix marks the top directory. Below it a directory that cannot be opened ends
    // the walk with errno.
    if (!stream)
        return *name_prefix ? errno : 0; // no log directory: no logs
    text_buf path;
    text_buf name;
    tbuf_setup(&path, 0);
    tbuf_setup(&name, 0);
    int result = 0;
    for (dir_entry *entry; !result && (entry = win_dir_next_entry(stream));) {
        size_t length = strlen(entry->name);
        // Names with a leading dot, names over 255 bytes and lock files of updates under way are
        // not logs.
        if (entry->name[0] == '.' || length > 255 ||
            (length > 5 && !strcmp(entry->name + length - 5, ".lock")))
            continue;
        tbuf_clear(&path);
        tbuf_printf(&path, "%s/%s", dir_path, entry->name);
        tbuf_clear(&name);
        tbuf_printf(&name, "%s%s", name_prefix, entry->name);
        file_status st;
        if (win_stat_follow(path.data, &st))
            continue;
        if ((st.mode & file_type_mask) == file_type_directory) {
            // The slash makes the name a prefix for the level below: "refs/heads/" and the file
            // "topic" give "refs/heads/topic".
            tbuf_append_byte(&name, '/');
            result = walk_dir(path.data, name.data, walk);
            continue;
        }
        if ((st.mode & file_type_mask) != file_type_regular)
            continue;
        content_id id;
        // A log whose reference does not resolve is reported, and the report's result becomes that
        // of the walk.
        if (!ref_resolve_chain(name.data, &id, 0, nullptr))
            result = report_error("unable to resolve the reference of the log %s", name.data);
        else
            result = walk->visitor(name.data, id, 0, walk->data);
    }
    win_dir_close(stream);
    tbuf_free_data(&path);
    tbuf_free_data(&name);
    return result;
}

} // namespace

int refhist_visit_entries_from(const char *name, refhist_entry_fn visitor, long offset,
                               void *data)
{
    // The name becomes part of a path, so it is checked before any file is opened. A bad name, a
    // missing log or an unusable offset gives -1; otherwise the result is the visitor's, or 0.
    if (!ref_name_is_storable(name))
        return -1;
    const char *path = path_in_repo("%s/%s", refhist_dir_name, name);
    FILE *stream = win_open_stream(path, "rb");
    if (!stream)
        return -1;
    if (offset) {
        file_status st;
        if (win_stat_descriptor(fileno(stream), &st) || st.size < offset ||
            fseek(stream, static_cast<long>(st.size - offset), SEEK_SET)) {
            fclose(stream);
            return -1;
        }
        int c;
        // The seek may land inside a line, so everything up to the next newline is dropped, even
        // when it landed on a line's start. With three lines of 100 bytes, an offset of 150 visits
        // the third line alone, and an offset of 100 visits none.
        while ((c = getc(stream)) != EOF && c != '\n')
            ;
        if (c == EOF) {
            fclose(stream);
            return -1;
        }
    }
    text_buf line;
    tbuf_setup(&line, 0);
    int result = 0;
    while (!result && !tbuf_read_record(&line, stream, '\n')) {
        content_id old_id, new_id;
        const char *identity, *message;
        int64_t time;
        int zone;
        // Lines that do not parse are passed over silently, so one damaged line does not hide the
        // entries after it.
        if (parse_entry(line.data, line.length, &old_id, &new_id, &identity, &time, &zone,
                        &message))
            continue;
        // The identity and message lie in the line buffer, which the next read reuses; a visitor
        // that needs them longer must copy them.
        result = visitor(old_id, new_id, identity, time, zone, message, data);
    }
    tbuf_free_data(&line);
    fclose(stream);
    return result;
}

int refhist_visit_entries(const char *name, refhist_entry_fn visitor, void *data)
{
    // Offset 0 skips the search for a line start, so the oldest entry is visited too.
    return refhist_visit_entries_from(name, visitor, 0, data);
}

int refhist_find_entry_at(const char *name, unsigned long time, int count, content_id *id,
                          char **text, int64_t *time_found, int *zone_found,
                          int *lines_skipped)
{
    if (!ref_name_is_storable(name))
        fatal_exit("'%s' is not a valid reference name", name);
    const char *path = path_in_repo("%s/%s", refhist_dir_name, name);
    int fd = win_open_path(path, O_RDONLY | compat_open_binary, 0);
    if (fd < 0)
        fatal_errno_exit("unable to read the log of %s", name);
    file_status st;
    if (win_stat_descriptor(fd, &st))
        fatal_errno_exit("unable to read the log of %s", name);
    // Besides giving a clear message, this guarantees the byte before the end that is read below.
    if (st.size <= 0)
        fatal_exit("log for %s is empty", name);
    if (static_cast<uint64_t>(st.size) >= (uint64_t(1) << 32))
        fatal_exit("log for %s is too large", name);
    size_t size = static_cast<size_t>(st.size);
    mem_owned_text log(mem_alloc_text(size));
    long got = io_read_full(fd, log.text, size);
    close(fd);
    if (got < 0 || static_cast<size_t>(got) != size)
        fatal_exit("unable to read the log of %s", name);
    const char *begin = log.text;

    // Walk the lines from the last to the first; [start, end) is the
    // current line without its newline.
    const char *end = begin + size;
    if (end[-1] == '\n')
        end--;
    const char *skipped_start = nullptr;
    const char *skipped_end = nullptr;
    int skipped = 0;
    for (;;) {
        const char *start = end;
        while (start > begin && start[-1] != '\n')
            start--;
        // An empty line has no ids or date to read, so it counts as corruption.
        if (start == end)
            corrupt_log(name);
        int zone;
        int64_t when = line_time(name, start, end, &zone);
        // A line is stepped over while it is newer than the wanted time and count is not 0. A
        // negative count never runs out, so time alone decides: with lines at 1000, 2000 and 3000,
        // time 2500 stops at 2000. A positive count limits the steps: time 0 with count 2 passes
        // two lines and stops at the third from the end.
        if (earlier_than_line(time, when) && count) {
            if (count > 0)
                count--;
            // The line passed last is remembered, since its old id should equal the new id of the
            // line where the walk stops.
            skipped_start = start;
            skipped_end = end;
            skipped++;
            if (start == begin)
                break;
            // The new end is the newline that closes the previous line, which keeps it out of the
            // range.
            end = start - 1;
            continue;
        }

        // The text length computed below is unsigned and would wrap around on a shorter line.
        if (end - start < static_cast<long>(2 * hex_length + 2))
            corrupt_log(name);
        content_id new_id;
        line_id(name, start + hex_length + 1, end, &new_id);
        // The text is copied because it lies in the log buffer, which belongs to this function;
        // the caller gets a string of its own.
        if (text)
            *text = mem_dup_bytes(start + 2 * hex_length + 2,
                                  size_t(end - start) - 2 * hex_length - 2);
        if (time_found)
            *time_found = when;
        if (zone_found)
            *zone_found = zone;
        if (lines_skipped)
            *lines_skipped = skipped;
        // Three outcomes follow. After skipped lines, this line's new id is the answer, and a
        // differing old id in the next newer line only brings a warning. With none skipped and an
        // equal time, the new id is taken as well. Otherwise the caller's *id stays, so it must
        // hold the reference's current value beforehand; a warning tells when the log ends on
        // another one.
        if (skipped_start) {
            content_id newer_old;
            line_id(name, skipped_start, skipped_end, &newer_old);
            *id = new_id;
            if (memcmp(newer_old.hash, new_id.hash, sizeof new_id.hash))
                report_warning("log for ref %s has gap after %s", name, shown_date(when, zone));
        } else if (when >= 0 && static_cast<uint64_t>(time) == static_cast<uint64_t>(when)) {
            *id = new_id;
        } else if (memcmp(new_id.hash, id->hash, sizeof new_id.hash)) {
            report_warning("log for ref %s unexpectedly ended on %s", name, shown_date(when, zone));
        }
        return 0;
    }

    // Every line is newer than the point asked for: the oldest one.
    if (skipped_end - skipped_start < static_cast<long>(2 * hex_length + 2))
        corrupt_log(name);
    int zone;
    int64_t when = line_time(name, skipped_start, skipped_end, &zone);
    content_id old_id;
    line_id(name, skipped_start, skipped_end, &old_id);
    // Before the oldest entry its old id was in force. When that is zero the entry created the
    // reference, so its new id is given instead.
    static const content_id zero{};
    if (!memcmp(old_id.hash, zero.hash, sizeof zero.hash))
        line_id(name, skipped_start + hex_length + 1, skipped_end, &old_id);
    *id = old_id;
    if (text)
        *text = mem_dup_bytes(skipped_start + 2 * hex_length + 2,
                              size_t(skipped_end - skipped_start) - 2 * hex_length - 2);
    if (time_found)
        *time_found = when;
    if (zone_found)
        *zone_found = zone;
    if (lines_skipped)
        *lines_skipped = skipped;
    // The 1 tells the caller that the log does not reach back to the point asked for and that the
    // id is the nearest one it has.
    return 1;
}

int refhist_visit_all_logs(ref_visit_fn visitor, void *data)
{
    log_walk walk{visitor, data};
    // The path is kept in a buffer of this function because it has to last through the whole walk,
    // visitors included.
    char dir[path_max_length + 1];
    path_in_repo_into(dir, sizeof dir, "%s", refhist_dir_name);
    return walk_dir(dir, "", &walk);
}
