// Printing an annotation: the default and compatible layouts, the
// machine-readable layout and the streaming record.
#include "history/line_origin/origin_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "base/text/utf8.h"
#include "base/time/date.h"
#include "history/authors/author_map.h"
#include "history/format/pretty.h"
#include "history/walk/walk.h"
#include "objects/commit/commit.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"

// Prints annotated lines, either for a whole board or as one record for a single entry.
// origin_print_board first goes over the entire list, to mark commits with several paths or to
// measure the columns, and then prints entry by entry. Commit details come from
// origin_fill_commit_info, which parses the commit text and applies the author map. Settings,
// column widths and the buffers for details and times are static, so the code is for one thread.
// origin_mark_details on a commit record limits both measuring and printing of details to once per
// commit.
origin_output_settings origin_output;

namespace {

const char unknown_text[] = "(unknown)";

struct column_widths {
    int path;
    int author;
    int origin_number;
    int final_number;
    int score;
};
// Set by align_columns for one board and read by print_default, which therefore must run after it.
column_widths widths;

int digits_of(long value)
{
    int digits = 1;
    // 0 to 9 take one digit, and 1234 is divided three times and gives 4.
    while (value > 9) {
        value /= 10;
        digits++;
    }
    return digits;
}

void copy_text(char *to, const char *from)
{
    // The target must have origin_info_size bytes. A longer text is cut, and the result always
    // ends in a null byte.
    snprintf(to, origin_info_size, "%s", from);
}

bool is_boundary(const commit_rec *commit)
{
    return commit->object.marks & walk_mark_excluded;
}

// The commit's text, read and kept in the record when it is not there.
const char *commit_text(commit_rec *commit)
{
    // The text stays with the commit record, so later calls read nothing and callers must not free
    // the result.
    if (!commit->text) {
        int type = 0;
        unsigned long size = 0;
        void *data = odb_read_object(commit->object.id, &type, &size, nullptr);
        if (!data)
            fatal_exit("cannot read commit %s", hex_from_content_id(commit->object.id));
        commit->text = static_cast<char *>(data);
    }
    return commit->text;
}

// The part of the line that the output prints: up to and including its
// newline, or to the end of the text. Returns the last byte printed.
int print_line(const origin_board *board, int32_t line)
{
    size_t from = board->line_starts[line];
    size_t to = board->line_starts[line + 1];
    if (to > from)
        out_write(board->final_text + from, to - from);
    // Callers compare this byte with a newline to see whether they must add one; -1 stands for a
    // line that had nothing to print.
    return to > from ? board->final_text[to - 1] : -1;
}

void print_path_line(const char *path)
{
    out_text("filename ");
    quote_write_name(path, stdout, '\n');
}

// Used for measuring as well as printing, so the author width always fits the text that is shown.
const char *shown_author(const origin_commit_info &info)
{
    return (origin_output.bits & origin_out_email) ? info.author_mail : info.author;
}

// A time of the machine-readable layout, which has no form for a time that
// cannot be shown: 0, as for a commit without the identity line.
long long machine_time(int64_t time)
{
    return time < 0 ? 0 : static_cast<long long>(time);
}

int print_commit_details(origin_record *origin)
{
    commit_rec *commit = origin->commit;
    // The return value tells print_machine whether the details were new, which decides if the path
    // line follows.
    if (commit->object.marks & origin_mark_details)
        return 0;
    commit->object.marks |= origin_mark_details;
    static origin_commit_info info;
    origin_fill_commit_info(commit, &info);
    out_printf("author %s\n", info.author);
    out_printf("author-mail %s\n", info.author_mail);
    out_printf("author-time %lld\n", machine_time(info.author_time));
    out_printf("author-tz %s\n", info.author_zone);
    out_printf("committer %s\n", info.committer);
    out_printf("committer-mail %s\n", info.committer_mail);
    out_printf("committer-time %lld\n", machine_time(info.committer_time));
    out_printf("committer-tz %s\n", info.committer_zone);
    out_printf("summary %s\n", info.summary);
    if (is_boundary(commit))
        out_text("boundary\n");
    // Taken from the origin that reaches this commit first; further origins of the same commit do
    // not add theirs.
    if (origin->previous) {
        out_printf("previous %s ", hex_from_content_id(origin->previous->commit->object.id));
        quote_write_name(origin->previous->path, stdout, '\n');
    }
    return 1;
}

void align_columns(origin_board *board)
{
    // Starts from zero so that widths of an earlier board do not carry over.
    widths = column_widths{};
    long largest_origin = 0, largest_final = 0;
    unsigned long largest_score = 0;
    static origin_commit_info info;
    for (origin_entry *e = board->entries; e; e = e->next) {
        // A single entry from another path switches the path column on for all lines. The bit
        // stays set in the shared settings.
        if (strcmp(e->origin->path, board->path))
            origin_output.bits |= origin_out_path;
        int length = static_cast<int>(strlen(e->origin->path));
        if (length > widths.path)
            widths.path = length;
        commit_rec *commit = e->origin->commit;
        if (!(commit->object.marks & origin_mark_details)) {
            commit->object.marks |= origin_mark_details;
            origin_fill_commit_info(commit, &info);
            int width = utf8_display_width(shown_author(info));
            if (width > widths.author)
                widths.author = width;
        }
        if (e->origin_line + e->count > largest_origin)
            largest_origin = e->origin_line + e->count;
        if (e->final_line + e->count > largest_final)
            largest_final = e->final_line + e->count;
        unsigned long score = origin_entry_score(board, e);
        if (score > largest_score)
            largest_score = score;
    }
    widths.origin_number = digits_of(largest_origin);
    widths.final_number = digits_of(largest_final);
    widths.score = digits_of(static_cast<long>(largest_score));
}

void print_default(origin_board *board, origin_entry *e)
{
    static origin_commit_info info;
    unsigned bits = origin_output.bits;
    commit_rec *commit = e->origin->commit;
    origin_fill_commit_info(commit, &info);
    const char *hex = hex_from_content_id(commit->object.id);
    char id[41];
    // 40 hex digits and the null byte. The copy is needed because the loop may blank it in place.
    memcpy(id, hex, sizeof(id));
    const char *author = shown_author(info);
    int author_width = utf8_display_width(author);
    int last = -1;
    for (int32_t i = 0; i < e->count; i++) {
        int length = (bits & origin_out_long_id) ? 40 : 8;
        if (is_boundary(commit)) {
            if (origin_output.blank_boundary) {
                // Only the part that gets printed is blanked, so the column keeps its width.
                memset(id, ' ', static_cast<size_t>(length));
            } else if (!(bits & origin_out_compat)) {
                // The caret takes the place of one digit: a short id becomes the caret and 7
                // digits, and the columns behind it stay in line.
                out_byte('^');
                length--;
            }
        }
        out_printf("%.*s", length, id);
        // Points into the static buffer of origin_format_time, so it must be used before the next
        // call.
        const char *time = origin_format_time(info.author_time, info.author_zone);
        if (bits & origin_out_compat) {
            out_printf("\t(%10s\t%10s\t%d)", author, time, e->final_line + 1 + i);
        } else {
            if (bits & origin_out_score)
                out_printf(" %*u %02d", widths.score, origin_entry_score(board, e), e->origin->refs);
            if (bits & origin_out_path)
                out_printf(" %-*.*s", widths.path, widths.path, e->origin->path);
            if (bits & origin_out_number)
                out_printf(" %*d", widths.origin_number, e->origin_line + 1 + i);
            // Without the author column the opening bracket goes too, while the line number below
            // still ends in a closing one.
            if (!(bits & origin_out_no_author))
                out_printf(" (%s%*s %10s", author, widths.author - author_width, "", time);
            out_printf(" %*d) ", widths.final_number, e->final_line + 1 + i);
        }
        last = print_line(board, e->final_line + i);
    }
    // Only the last line of the text can lack a newline; adding one keeps later output off that
    // line.
    if (board->final_size && last != '\n')
        out_byte('\n');
}

void print_machine(origin_board *board, origin_entry *e)
{
    commit_rec *commit = e->origin->commit;
    char id[41];
    memcpy(id, hex_from_content_id(commit->object.id), sizeof(id));
    // An asterisk in place of the first blank marks an entry that is not settled yet. The line
    // count is given only in this first header of the group.
    out_printf("%s%c%d %d %d\n", id, e->settled ? ' ' : '*', e->origin_line + 1, e->final_line + 1,
           e->count);
    // A commit with one path names it once, with its details. When it has several, each group must
    // repeat the path, or a reader could not tell which one applies.
    if (print_commit_details(e->origin) || (commit->object.marks & origin_mark_many_paths))
        print_path_line(e->origin->path);
    int last = -1;
    for (int32_t i = 0; i < e->count; i++) {
        if (i)
            out_printf("%s %d %d\n", id, e->origin_line + 1 + i, e->final_line + 1 + i);
        // The tab sets the text line apart from the header lines.
        out_byte('\t');
        last = print_line(board, e->final_line + i);
    }
    if (board->final_size && last != '\n')
        out_byte('\n');
}

void mark_many_paths(origin_board *board)
{
    for (origin_entry *e = board->entries; e; e = e->next) {
        commit_rec *commit = e->origin->commit;
        if (commit->object.marks & origin_mark_many_paths)
            continue;
        // Looking only at later entries is enough: if a commit has two paths, its first entry
        // meets a different one further on. The time grows with the square of the number of
        // entries.
        for (origin_entry *o = e->next; o; o = o->next)
            if (o->origin->commit == commit && strcmp(o->origin->path, e->origin->path)) {
                commit->object.marks |= origin_mark_many_paths;
                break;
            }
    }
}

} // namespace

void origin_parse_ident_line(const char *text, const char *keyword, char *name, char *mail,
                             int64_t *time, char *zone)
{
    // The callers' keywords begin with a newline, so a match lies at the start of a line.
    const char *at = strstr(text, keyword);
    size_t length = 0;
    if (at) {
        at += strlen(keyword);
        const char *end = strchr(at, '\n');
        length = end ? static_cast<size_t>(end - at) : strlen(at);
    }
    // The line must leave room for the null byte. A missing or overlong line gives the unknown
    // texts and time 0.
    if (!at || length >= origin_info_size) {
    fallback:
        copy_text(name, unknown_text);
        copy_text(mail, unknown_text);
        copy_text(zone, unknown_text);
        *time = 0;
        return;
    }
    // name first receives the whole line and is then cut in place, each blank found becoming a
    // null byte.
    memcpy(name, at, length);
    name[length] = '\0';
    // Backwards: the zone after the last blank, the time before it, the
    // mail before that; never at the first byte.
    char *zone_blank = nullptr, *time_blank = nullptr, *mail_blank = nullptr;
    // In "A Name <m> 100 +0200" the first blank met is the one before +0200, then the one before
    // 100, then the one before <m>. The blank inside the name is never reached.
    for (char *p = name + length - 1; p > name; p--) {
        if (*p != ' ')
            continue;
        if (!zone_blank)
            zone_blank = p;
        else if (!time_blank)
            time_blank = p;
        else {
            mail_blank = p;
            break;
        }
    }
    // With fewer than two blanks there is no time and zone to take, and the fallback overwrites
    // the line already copied to name.
    if (!zone_blank || !time_blank)
        goto fallback;
    *zone_blank = '\0';
    copy_text(zone, zone_blank + 1);
    *time_blank = '\0';
    // zone_blank is now a null byte and marks the end of the digits.
    date_read_time(time_blank + 1, zone_blank, time);
    if (!mail_blank)
        return;
    *mail_blank = '\0';
    copy_text(mail, mail_blank + 1);

    const author_map *map = origin_output.authors;
    if (map && map->entries.count && mail[0]) {
        // The lookup works behind the opening bracket and may rewrite both buffers in place, so
        // the mail's room is one byte smaller.
        if (authormap_lookup(map, mail + 1, origin_info_size - 1, name, origin_info_size)) {
            // The map gives a bare address where the mail kept its opening
            // bracket; close it unless only the name was rewritten.
            size_t mail_length = strlen(mail);
            // Needs room for the bracket and the null byte: "<new" becomes "<new>", while a mail
            // that still ends in its bracket is left alone.
            if (mail_length < origin_info_size - 1 && mail[mail_length - 1] != '>') {
                mail[mail_length] = '>';
                mail[mail_length + 1] = '\0';
            }
        }
    }
}

void origin_fill_commit_info(commit_rec *commit, origin_commit_info *info)
{
    const char *stored = commit_text(commit);
    char *reencoded = pretty_reencode_message(commit, nullptr);
    // A null result means that the stored text is used as it is.
    const char *text = reencoded ? reencoded : stored;
    origin_parse_ident_line(text, "\nauthor ", info->author, info->author_mail,
                            &info->author_time, info->author_zone);
    origin_parse_ident_line(text, "\ncommitter ", info->committer, info->committer_mail,
                            &info->committer_time, info->committer_zone);
    const char *start = nullptr;
    int length = commit_first_body_line(text, &start);
    // An empty or overlong first line is not cut; the commit id in brackets takes its place.
    if (length <= 0 || static_cast<size_t>(length) >= origin_info_size) {
        snprintf(info->summary, origin_info_size, "(%s)", hex_from_content_id(commit->object.id));
    } else {
        memcpy(info->summary, start, static_cast<size_t>(length));
        info->summary[length] = '\0';
    }
    // The fields are copies, so the re-encoded text can go; the stored one stays with the commit.
    // When there was no re-encoding this frees null, which does nothing.
    free(reencoded);
}

const char *origin_format_time(int64_t time, const char *zone)
{
    // Shared by all calls, so a result lasts only until the next one.
    static char buffer[128];
    int zone_number;
    date_read_zone(zone, zone + strlen(zone), &zone_number);
    if (origin_output.bits & origin_out_raw_time) {
        // The time and the zone text as written, when they can be shown.
        buffer[0] = '\0';
        // The formatted text is not used; the call only tells whether the time can be shown. If
        // not, the result stays empty.
        if (date_format(time, zone_number, date_mode_raw))
            snprintf(buffer, sizeof(buffer), "%lld %s", static_cast<long long>(time), zone);
        return buffer;
    }
    const char *text = date_format(time, zone_number, origin_output.date_mode);
    if (!text)
        text = "";
    int width = origin_output.date_width;
    // printf takes a negative precision as none at all, so without this the text would not be cut.
    if (width < 0)
        width = 0;
    // Leaves one of the 128 bytes for the null byte.
    if (width > static_cast<int>(sizeof(buffer)) - 1)
        width = sizeof(buffer) - 1;
    // Pads and cuts to exactly this width: with width 10, a 16-byte text keeps its first 10 bytes
    // and an empty one becomes 10 blanks.
    snprintf(buffer, sizeof(buffer), "%-*.*s", width, width, text);
    return buffer;
}

void origin_print_board(origin_board *board)
{
    if (origin_output.bits & origin_out_machine) {
        // Must cover the whole list before printing starts, because a group's path line depends on
        // entries further down.
        mark_many_paths(board);
        for (origin_entry *e = board->entries; e; e = e->next)
            print_machine(board, e);
    } else {
        // Must come before the printing: it sets the widths and may switch on the path column that
        // print_default reads.
        align_columns(board);
        for (origin_entry *e = board->entries; e; e = e->next)
            print_default(board, e);
    }
}

// Writes one entry without its text lines and does not use the board. Unlike print_machine it
// always gives the path, even when the commit's details were printed earlier, and it closes the
// record at the end.
void origin_print_settled(origin_board *, origin_entry *e)
{
    out_printf("%s %d %d %d\n", hex_from_content_id(e->origin->commit->object.id),
           e->origin_line + 1, e->final_line + 1, e->count);
    print_commit_details(e->origin);
    print_path_line(e->origin->path);
    out_end_record();
}
