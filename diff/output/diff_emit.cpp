/*
 * Turns the pairs waiting in pending_diff_queue into text, or into one SHA-1. diff_queue_emit runs
 * the writers for the chosen formats one after another over the same queue and then clears it, so
 * whatever needs the pairs must run before that. Results travel back through the flags of the
 * settings: a failed white-space check, and whether content differs. diff_queue_identity reads the
 * same queue but leaves it filled; diff_queue_identity_hash clears it afterwards. Pair statuses
 * must be set beforehand: the emitter passes over pairs whose status is not known, and the
 * identity reports an unset one as an error.
 */
#include "diff/output/diff_emit.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/config/ws_rules.h"
#include "base/output/output.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "diff/glue/ldiff.h"
#include "diff/output/diff_stat.h"
#include "diff/output/patch_write.h"
#include "diff/queue/diff_queue.h"
#include "diff/queue/diff_read_ahead.h"
#include "diff/whitespace/ws_check.h"
#include "objects/hash/content_id.h"
#include "objects/hash/sha1.h"
#include "platform/platform.h"
#include "refs/revision/revision.h"

const char summary_create_word[] = "create";
const char summary_delete_word[] = "delete";

namespace {

const char abbrev_filler[] = "..";
const char summary_copy_word[] = "copy";
const char summary_rename_word[] = "rename";
const char summary_rewrite_word[] = "rewrite";
const char identity_skipped_start[] = "@@ -";
constexpr int conflict_marker_size = 7;

// False as well when no startup record exists; diff_abbrev_id then cuts ids instead of looking
// them up.
bool inside_repository()
{
    return startup_record_ptr && startup_record_ptr->inside_repository == 1;
}

void write_path(diff_settings *settings, const char *path, int terminator)
{
    quote_write_name(path, settings->out, terminator);
}

// Moves the two local path pointers past the prefix when relative output is on; the paths in the
// pair stay as they are.
void strip_relative(diff_settings *settings, const char **a, const char **b)
{
    if (settings->flags & diff_flag_relative)
        diff_strip_relative_prefix(settings->relative_prefix_len, a, b);
}

// Serves both the raw and the name-status format; the latter leaves out modes and ids. A zero line
// terminator means NUL-separated output, so the field separator becomes NUL too instead of a tab.
void write_raw_line(diff_pair *pair, diff_settings *settings)
{
    FILE *out = settings->out;
    int terminator = settings->line_terminator;
    int separator = terminator ? '\t' : '\0';
    out_fputs(diff_line_prefix(settings), out);
    if (settings->output_format & diff_output_raw) {
        out_fprintf(out, ":%06o %06o %s ", pair->one->mode, pair->two->mode,
                diff_abbrev_id(pair->one->id, settings->abbrev));
        // The second id needs its own call: diff_abbrev_id returns a static buffer, so two calls
        // in one argument list could print the same id twice.
        out_fprintf(out, "%s ", diff_abbrev_id(pair->two->id, settings->abbrev));
    }
    out_fputc(pair->status, out);
    // The score is scaled to a percentage of three digits: half of diff_max_score prints as 050,
    // directly after the status letter.
    if (pair->score)
        out_fprintf(out, "%03u", pair->score * 100 / diff_max_score);
    out_fputc(separator, out);
    const char *a = pair->one->path, *b = pair->two->path;
    strip_relative(settings, &a, &b);
    if (pair->status == 'C' || pair->status == 'R') {
        write_path(settings, a, separator);
        write_path(settings, b, terminator);
    } else {
        // A side without a mode does not exist, so an added file shows its new path and other
        // pairs the old one.
        write_path(settings, pair->one->mode ? a : b, terminator);
    }
}

// What check_line keeps between the lines of one pair. line_number counts lines of the new file,
// and result gathers the white-space error bits plus 0x100 for a conflict marker; a nonzero result
// fails the check.
struct check_record {
    const char *path;
    long line_number;
    diff_settings *settings;
    unsigned ws_rule;
    int marker_size;
    unsigned result;
};

// A marker is size equal characters followed by white space, so "<<<<<<< x" matches with size 7,
// while eight '=' do not, because the eighth is no space. The length test comes first so that
// line[size] can be read; seven characters ending the file without a newline are therefore no
// marker.
bool is_conflict_marker(const char *line, size_t length, int size)
{
    if (static_cast<long>(length) < size + 1)
        return false;
    char c = line[0];
    if (c != '<' && c != '=' && c != '>' && c != '|')
        return false;
    for (int k = 1; k < size; k++)
        if (line[k] != c)
            return false;
    return isspace(static_cast<unsigned char>(line[size])) != 0;
}

// Receives the diff of one pair line by line, first character included. Added lines are examined;
// context lines just advance the count, and removed lines do not, as they have no place in the new
// file.
void check_line(void *data, const char *line, size_t length)
{
    check_record *check = static_cast<check_record *>(data);
    diff_settings *settings = check->settings;
    if (!length)
        return;
    if (line[0] == '@') {
        const char *plus = static_cast<const char *>(memchr(line, '+', length));
        if (!plus)
            fatal_exit("invalid hunk header in the white-space check: %.*s",
                       static_cast<int>(length), line);
        // For "@@ -3,2 +10,4 @@" strtol stops at the comma with 10, and 9 is stored, because the
        // next context or added line increments the number before it is used.
        check->line_number = strtol(plus + 1, nullptr, 10) - 1;
        return;
    }
    if (line[0] == ' ') {
        check->line_number++;
        return;
    }
    if (line[0] != '+')
        return;
    check->line_number++;
    const char *text = line + 1;
    size_t text_length = length - 1;
    if (check->marker_size && is_conflict_marker(text, text_length, check->marker_size)) {
        check->result |= 0x100;
        out_fprintf(settings->out, "%s%s:%ld: leftover conflict marker\n", diff_line_prefix(settings),
                check->path, check->line_number);
    }
    // Runs even after a marker was reported, so one line can give two messages.
    unsigned errors = ws_line_errors(text, text_length, check->ws_rule);
    if (!errors)
        return;
    check->result |= errors;
    char *description = ws_error_text(errors);
    out_fprintf(settings->out, "%s%s:%ld: %s.\n", diff_line_prefix(settings), check->path,
            check->line_number, description);
    free(description);
    bool colour = settings->flags & diff_flag_colour;
    out_fputs(diff_line_prefix(settings), settings->out);
    ws_line_errors_write(text, text_length, check->ws_rule, settings->out,
                         diff_slot_escape(colour, diff_slot_plain),
                         diff_slot_escape(colour, diff_slot_reset),
                         diff_slot_escape(colour, diff_slot_whitespace));
    // The last line of a file may lack its newline; one is added so that the next message starts
    // on its own line.
    if (!text_length || text[text_length - 1] != '\n')
        out_fputc('\n', settings->out);
}

// Checks the lines a pair adds. Unchanged and unmerged pairs and directories are passed over, and
// so is a new side with binary content.
void write_check(diff_pair *pair, diff_settings *settings)
{
    diff_side *one = pair->one, *two = pair->two;
    if (diff_pair_unchanged(pair) || (pair->pair_flags & pair_unmerged) ||
        diff_side_is_dir(one) || diff_side_is_dir(two))
        return;
    const char *a = one->path, *b = two->path;
    strip_relative(settings, &a, &b);
    const char *shown = strcmp(one->path, two->path) ? b : a;
    diff_side_fill_worktree_id(one);
    diff_side_fill_worktree_id(two);
    check_record check = {shown, 0, settings, ws_rules_for_path(two->path), conflict_marker_size,
                          0};
    mem_file old_text, new_text;
    if (diff_side_to_mem_file(&old_text, one) < 0 || diff_side_to_mem_file(&new_text, two) < 0)
        fatal_exit("unable to read files to diff");
    if (!two->mode || !diff_side_is_binary(two)) {
        ldiff_params params{settings->line_diff_flags};
        ldiff_emit_config config;
        // One line of context is enough, since line numbers are taken from the hunk headers and
        // counted on from there.
        config.context = 1;
        ldiff_run_lines(&old_text, &new_text, check_line, &check, &params, &config);
        // Blank lines at the end of the file cannot be recognised from a single line, so both
        // whole contents are compared for them. A blank_new_from of 0 means none were found;
        // otherwise it is the line number to report.
        if (check.ws_rule & ws_blank_at_eof) {
            patch_emit_state state = {};
            diff_check_blank_at_end(&old_text, &new_text, &state);
            if (state.blank_new_from) {
                char *description = ws_error_text(ws_blank_at_eof);
                out_fprintf(settings->out, "%s%s:%ld: %s.\n", diff_line_prefix(settings), shown,
                        state.blank_new_from, description);
                free(description);
                check.result |= ws_blank_at_eof;
            }
        }
    }
    diff_pair_drop_contents(pair);
    // The flag is set and not cleared here, so one failing pair marks the whole run, whatever the
    // later pairs give.
    if (check.result)
        settings->flags |= diff_flag_check_failed;
}

// Looks for the cases write_summary prints: a creation, deletion, copy or rename, a score, or a
// mode that differs between two existing sides. A plain content change is none of them, and a
// queue of such changes owes no separator before the patch.
bool summary_wanted(diff_queue &queue)
{
    for (int k = 0; k < queue.count; k++) {
        diff_pair *p = queue.items[k];
        if (strchr("ACDR", p->status) || p->score ||
            (p->one->mode && p->two->mode && p->one->mode != p->two->mode))
            return true;
    }
    return false;
}

// Whether anything was written.
bool write_summary(diff_settings *settings)
{
    diff_queue &queue = pending_diff_queue;
    if (!summary_wanted(queue))
        return false;
    FILE *out = settings->out;
    for (int k = 0; k < queue.count; k++) {
        diff_pair *p = queue.items[k];
        const char *prefix = diff_line_prefix(settings);
        const char *a = p->one->path, *b = p->two->path;
        strip_relative(settings, &a, &b);
        // Set once a line has named the file. A mode change that follows then leaves the path out:
        // a rename line is followed by "mode change 100644 => 100755" alone, while a bare mode
        // change ends with the path.
        bool rewrite_written = false;
        switch (p->status) {
        case 'A':
            out_fprintf(out, "%s %s mode %06o ", prefix, summary_create_word, p->two->mode);
            write_path(settings, b, '\n');
            // Skips the mode comparison below, as a created or deleted file has just one side with
            // a mode.
            continue;
        case 'D':
            out_fprintf(out, "%s %s mode %06o ", prefix, summary_delete_word, p->one->mode);
            write_path(settings, a, '\n');
            continue;
        case 'C':
        case 'R':
            out_fprintf(out, "%s %s %s (%u%%)\n", prefix,
                    p->status == 'C' ? summary_copy_word : summary_rename_word,
                    diff_rename_display(a, b).c_str(), p->score * 100 / diff_max_score);
            rewrite_written = true;
            break;
        default:
            if (p->score) {
                out_fprintf(out, "%s %s ", prefix, summary_rewrite_word);
                // The space is passed as terminator, so the percentage follows the path on the
                // same line.
                quote_write_name(b, out, ' ');
                out_fprintf(out, "(%u%%)\n", p->score * 100 / diff_max_score);
                rewrite_written = true;
            }
        }
        if (p->one->mode && p->two->mode && p->one->mode != p->two->mode) {
            out_fprintf(out, "%s mode change %06o => %06o", prefix, p->one->mode, p->two->mode);
            if (!rewrite_written) {
                out_fputc(' ', out);
                write_path(settings, b, '\n');
            } else {
                out_fputc('\n', out);
            }
        }
    }
    return true;
}

// Compacts in place: the write position never passes the character being read, so nothing unread
// is overwritten.
void remove_spaces(std::string &text)
{
    size_t out = 0;
    for (char c : text)
        if (!isspace(static_cast<unsigned char>(c)))
            text[out++] = c;
    text.resize(out);
}

// Hashes one diff line with its white space taken out, so "+a b" and its newline are fed as "+ab".
// Hunk headers are skipped because they hold line numbers: the same change further down a file
// keeps its identity.
void identity_line(void *data, const char *line, size_t length)
{
    sha1_state *state = static_cast<sha1_state *>(data);
    if (length >= 4 && !memcmp(line, identity_skipped_start, 4))
        return;
    std::string text(line, length);
    remove_spaces(text);
    sha1_feed(state, text.data(), text.size());
}

} // namespace

// Lengths of 40 or more, or of 0 or less, give the full id. With length 7, an abbreviation of 8
// digits gets two dots and one of 9 digits gets one, both filling 10 columns; 7 digits, or more
// than 9, stay unpadded.
const char *diff_abbrev_id(const content_id &id, int length)
{
    static char buffer[64];
    if (length >= 40 || length <= 0)
        return hex_from_content_id(id);
    const char *abbrev = nullptr;
    // Declared outside the branch because abbrev may point into it until the text is copied to the
    // buffer.
    std::string cut;
    // A null id names no object, and outside a repository there is nothing to look up, so both are
    // simply cut to length.
    if (inside_repository() && !content_id_is_null(id)) {
        abbrev = revname_shortest_abbrev(id, length);
    } else {
        cut = std::string(hex_from_content_id(id), static_cast<size_t>(length));
        abbrev = cut.c_str();
    }
    int size = static_cast<int>(strlen(abbrev));
    // Beyond 36 digits shortening gains little, so the full id is returned.
    if (size > 36)
        return hex_from_content_id(id);
    if (size <= length || size > length + 2) {
        snprintf(buffer, sizeof(buffer), "%s", abbrev);
        return buffer;
    }
    std::string padded = abbrev;
    for (int k = 0; k < length - size + 3; k++)
        padded += abbrev_filler[k % 2];
    snprintf(buffer, sizeof(buffer), "%s", padded.c_str());
    return buffer;
}

// The order of the blocks is the order of the output. Later blocks depend on earlier ones through
// separator_owed, and on the contents of a pair being dropped after its patch and not before.
void diff_queue_emit(diff_settings *settings)
{
    diff_queue &queue = pending_diff_queue;
    unsigned format = settings->output_format;
    // Becomes true when a block before the patch counts as output, so that a patch printed alone
    // starts without a separator.
    bool separator_owed = false;
    if (queue.count) {
        if (format & (diff_output_raw | diff_output_name_only | diff_output_name_status |
                      diff_output_check)) {
            for (int k = 0; k < queue.count; k++) {
                diff_pair *pair = queue.items[k];
                if (!diff_pair_status_known(pair))
                    continue;
                // When several of these formats are set, one wins for each pair: the check first,
                // then the raw or status line, then the bare path.
                if (format & diff_output_check) {
                    write_check(pair, settings);
                } else if (format & (diff_output_raw | diff_output_name_status)) {
                    write_raw_line(pair, settings);
                } else {
                    // The new path; a removed file has only its old one.
                    const char *a = pair->one->path, *b = pair->two->path;
                    strip_relative(settings, &a, &b);
                    out_fputs(diff_line_prefix(settings), settings->out);
                    write_path(settings, pair->two->mode ? b : a, settings->line_terminator);
                }
            }
            separator_owed = true;
        }
        if (format & (diff_output_stat | diff_output_numstat | diff_output_shortstat)) {
            diffstat stat;
            // Collected once and shared by up to three writers, so the pairs are not compared
            // again for each.
            diffstat_collect(settings, &stat);
            if (format & diff_output_numstat)
                diffstat_write_counts(&stat, settings);
            if (format & diff_output_stat)
                diffstat_write_stat(&stat, settings);
            if (format & diff_output_shortstat)
                diffstat_write_totals(&stat, settings);
            separator_owed = true;
        }
        if (format & diff_output_dirstat)
            dirshare_write(settings);
        if (format & diff_output_summary) {
            if (write_summary(settings))
                separator_owed = true;
        }
        if (!(format & diff_output_patch) && (settings->flags & diff_flag_content_compare) &&
            (settings->flags & diff_flag_exit_code)) {
            // Whether anything differs beyond the ignored white space is
            // only known by making the patch; without a patch in the output
            // it is made into the null device until the first difference.
            FILE *kept = settings->out;
            // The patch writer prints to settings->out, so the stream is swapped for the null
            // device and must be put back before anything else is written.
            FILE *null_out = win_open_stream(compat_null_device, "w");
            if (!null_out)
                fatal_errno_exit("could not open '%s'", compat_null_device);
            settings->out = null_out;
            // found_changes ends the loop at the first real difference, as one is enough for the
            // answer.
            for (int k = 0; k < queue.count && !settings->found_changes; k++)
                if (diff_pair_status_known(queue.items[k])) {
                    diff_pair_write_patch(queue.items[k], settings);
                    diff_pair_drop_contents(queue.items[k]);
                }
            fclose(null_out);
            settings->out = kept;
        }
        if (format & diff_output_patch) {
            if (separator_owed) {
                out_fputs(diff_line_prefix(settings), settings->out);
                out_fputc(settings->line_terminator, settings->out);
                if (settings->patch_separator)
                    out_fputs(settings->patch_separator, settings->out);
            }
            // Each pair's contents go once its patch is out: the run
            // holds one pair at a time, and the few read ahead.
            diff_read_ahead_start(&queue);
            for (int k = 0; k < queue.count; k++)
                if (diff_pair_status_known(queue.items[k])) {
                    // Must come before pair k is written; starting and stopping the read-ahead
                    // frame the whole loop.
                    diff_read_ahead_through(k);
                    diff_pair_write_patch(queue.items[k], settings);
                    diff_pair_drop_contents(queue.items[k]);
                }
            diff_read_ahead_stop();
        }
        // The routine runs while the pairs are still in the queue; they are cleared right after it
        // returns.
        if ((format & diff_output_callback) && settings->format_fn)
            settings->format_fn(&queue, settings, settings->format_data);
    }
    diff_queue_clear(&queue);
    // With content comparison on, a pair in the queue does not prove a difference, so the flag is
    // set or cleared from what the patch writer found.
    if (settings->flags & diff_flag_content_compare) {
        if (settings->found_changes)
            settings->flags |= diff_flag_has_changes;
        else
            settings->flags &= ~diff_flag_has_changes;
    }
}

// Feeds the pairs in queue order into a single SHA-1, so the order matters. Returns 0, or the
// result of report_error with out untouched when a status is unset or a file cannot be read.
int diff_queue_identity(content_id *out)
{
    diff_queue &queue = pending_diff_queue;
    sha1_state state;
    sha1_start(&state);
    for (int k = 0; k < queue.count; k++) {
        diff_pair *p = queue.items[k];
        if (!p->status)
            return report_error("internal error: the status of a pair was never set");
        if (p->status == 'X' || diff_pair_unchanged(p) || diff_side_is_dir(p->one) ||
            diff_side_is_dir(p->two) || (p->pair_flags & pair_unmerged))
            continue;
        // The ids must be filled in before the binary case below, which hashes them in place of
        // the content.
        diff_side_fill_worktree_id(p->one);
        diff_side_fill_worktree_id(p->two);
        mem_file a, b;
        if (diff_side_to_mem_file(&a, p->one) < 0 || diff_side_to_mem_file(&b, p->two) < 0)
            return report_error("unable to read files to diff");
        std::string path_a = p->one->path, path_b = p->two->path;
        remove_spaces(path_a);
        remove_spaces(path_b);
        // The path lengths keep the boundary between the names clear: a.txt on both sides gives
        // "diff5a.txt5a.txt", and a new file adds "new file mode100644" to that.
        char header[1056];
        if (!p->one->mode)
            snprintf(header, sizeof(header), "diff%zu%s%zu%snew file mode%06o", path_a.size(),
                     path_a.c_str(), path_b.size(), path_b.c_str(), p->two->mode);
        else if (!p->two->mode)
            snprintf(header, sizeof(header), "diff%zu%s%zu%sdeleted file mode%06o",
                     path_a.size(), path_a.c_str(), path_b.size(), path_b.c_str(), p->one->mode);
        else
            snprintf(header, sizeof(header), "diff%zu%s%zu%s", path_a.size(), path_a.c_str(),
                     path_b.size(), path_b.c_str());
        sha1_feed(&state, header, strlen(header));
        // One binary side is enough to use the ids for both, since a line diff would say nothing
        // useful here.
        if (diff_side_is_binary(p->one) || diff_side_is_binary(p->two)) {
            sha1_feed(&state, hex_from_content_id(p->one->id), 40);
            sha1_feed(&state, hex_from_content_id(p->two->id), 40);
            diff_pair_drop_contents(p);
            continue;
        }
        // Flags and context are fixed here and not taken from the settings, because context lines
        // are hashed too: another width would change the identity of the same change.
        ldiff_params params{0};
        ldiff_emit_config config;
        config.context = 3;
        ldiff_run_lines(&a, &b, identity_line, &state, &params, &config);
        diff_pair_drop_contents(p);
    }
    sha1_finish(out->hash, &state);
    return 0;
}

int diff_queue_identity_hash(diff_settings *settings, content_id *out)
{
    // The queue is cleared on failure as well, so the next comparison starts empty; the status is
    // kept aside for the caller.
    int status = diff_queue_identity(out);
    diff_queue_clear(&pending_diff_queue);
    (void)settings;
    return status;
}
