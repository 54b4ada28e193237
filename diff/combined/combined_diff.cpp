// The combined diff of a result and several parents.
#include "diff/combined/combined_diff.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/output/output.h"
#include "base/report/memory.h"
#include "base/config/settings.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "base/text/text_buf.h"
#include "diff/combined/parent_set.h"
#include "diff/drivers/diff_driver.h"
#include "diff/engine/line_diff.h"
#include "diff/glue/ldiff.h"
#include "diff/output/diff_emit.h"
#include "diff/output/patch_words.h"
#include "diff/output/patch_write.h"
#include "diff/queue/diff_queue.h"
#include "diff/settings/diff_settings.h"
#include "diff/tree/tree_diff.h"
#include "index/convert/convert.h"
#include "objects/hash/content_id.h"
#include "platform/platform.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"

namespace {

const char combined_head[] = "diff --combined ";
const char dense_head[] = "diff --cc ";
// print_raw shows the tail of this text, one colon per parent, so its length is also the most
// colons shown.
const char raw_colons[] = "::::::::::::::::::::::::::::::::";
const char mode_format[] = "%06o";
const char parent_separator[] = ",";
const char result_separator[] = "..";
const char mode_line_word[] = "mode ";
const char null_device_name[] = "/dev/null";
// Used for a link from a tree and for one from the working tree alike, so the same commit gives
// equal texts and no difference.
const char link_text_format[] = "Subproject commit %s\n";
const size_t function_name_limit = 40;

// A line the result lost: the parents (bits) that had it.
struct lost_line {
    // Kept without its newline, as a copy of the parent's line.
    std::string text;
    parent_set parents;
};

// One line of the result, and the lines lost before it.
struct result_line {
    // In the order shown, above the line itself. Lines that several parents lost are shared where
    // the order of each parent's lines allows it.
    std::vector<lost_line> lost;
    // This field and matching serve only while one change of one parent is taken in; each change
    // sets them anew.
    size_t next_lost; // where the next parent's removed lines are matched
    bool matching;    // next_lost is usable
    // Points into the result text, which must stay alive and unchanged as long as the lines are
    // used. Null only in the closing entry, which stands for the end of the text.
    const char *text;
    size_t length;
    parent_set added; // parents relative to which the line is new
    // Means "changed" at first, and "shown" once cdiff_mark_context has widened the marks.
    bool mark;
    // Set on lines marked only as leading context of a run; print_hunks then leaves out what was
    // lost before such a line if it opens a hunk.
    bool context_only;
};

bool colour_on(const diff_settings *settings)
{
    return settings->flags & diff_flag_colour;
}

const char *escape(const diff_settings *settings, int slot)
{
    return diff_slot_escape(colour_on(settings), slot);
}

const char *patch_id_text(const content_id &id, const diff_settings *settings)
{
    if (settings->flags & diff_flag_full_index)
        return hex_from_content_id(id);
    return revname_shortest_abbrev(id, 7);
}

// The text of a blob, a nested link or the empty result.
void blob_text(const content_id &id, unsigned mode, std::string &out)
{
    out.clear();
    // The id of a nested link names a commit of another repository, not a blob to read here, so a
    // one-line text stands in for the contents.
    if ((mode & diff_mode_type_mask) == diff_mode_link) {
        char text[100];
        snprintf(text, sizeof text, link_text_format, hex_from_content_id(id));
        out = text;
        return;
    }
    // A side without the path has a null id and counts as empty, so the other side's lines all
    // show as added or lost.
    if (content_id_is_null(id))
        return;
    mem_file file{};
    ldiff_read_blob_buffer(&file, id);
    out.assign(file.data ? file.data : "", file.size);
    ldiff_free_buffer(&file);
}

// The result read from the working tree, in repository form. False after
// an error about the path.
bool worktree_text(combined_path *path, int parent_count, std::string &out)
{
    out.clear();
    file_status status;
    if (win_stat_nofollow(path->path, &status) < 0) {
        // A path that has vanished is an empty result, not an error; path->mode keeps the value it
        // came with.
        if (errno == ENOENT || errno == ENOTDIR)
            return true;
        report_error("cannot read '%s': %s", path->path, strerror(errno));
        return false;
    }
    if ((status.mode & file_type_mask) == file_type_symlink) {
        text_buf target;
        tbuf_scope release(target);
        if (tbuf_read_link(&target, path->path, 0) < 0) {
            report_error("cannot read the link '%s': %s", path->path, strerror(errno));
            return false;
        }
        out.assign(target.data, target.length);
        // Here and below the mode is replaced by what was found on disk, so the caller must
        // compare modes only after this call.
        path->mode = diff_mode_symlink;
        return true;
    }
    // A directory at a tracked path is taken as a nested repository. When its HEAD does not
    // resolve, the text stays empty but the mode is still that of a link.
    if ((status.mode & file_type_mask) == file_type_directory) {
        content_id head;
        if (ref_resolve_nested(path->path, "HEAD", &head) == 0) {
            char text[100];
            snprintf(text, sizeof text, link_text_format, hex_from_content_id(head));
            out = text;
        }
        path->mode = diff_mode_link;
        return true;
    }
    mem_file file{};
    if (ldiff_read_file(&file, path->path) < 0)
        fatal_exit("cannot read '%s'", path->path);
    // The parents' blobs are in repository form, so the file is converted before it is compared;
    // otherwise differences of form alone would show as changed lines. When the conversion reports
    // nothing to do, the raw bytes are used.
    text_buf converted;
    tbuf_scope release(converted);
    if (conv_for_repository(path->path, file.data, file.size, &converted, 0))
        out.assign(converted.data, converted.length);
    else
        out.assign(file.data ? file.data : "", file.size);
    ldiff_free_buffer(&file);
    // Only the owner's execute bit decides; the other permission bits are not kept.
    path->mode = (status.mode & 0100) ? diff_mode_executable : diff_mode_file;
    // Where the platform has no symbolic links, a link is present as a plain file. If some parent
    // has a link here, the result is called one too, so that no change of type is shown.
    if (!links_supported)
        for (int i = 0; i < parent_count; i++)
            if ((path->parents[i].mode & diff_mode_type_mask) == diff_mode_symlink)
                path->mode = diff_mode_symlink;
    return true;
}

// Cuts the text after each newline, which stays with its line; a last line without one is kept as
// it is. "a\nb" gives "a\n", "b" and the closing entry, and an empty text gives the closing entry
// alone. The lines point into text and do not own it.
void split_lines(const std::string &text, std::vector<result_line> &lines)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        size_t stop = end == std::string::npos ? text.size() : end + 1;
        result_line line{};
        line.text = text.data() + at;
        line.length = stop - at;
        lines.push_back(std::move(line));
        at = stop;
    }
    // The entry after the last line gathers what was removed at the end.
    result_line tail{};
    tail.text = nullptr;
    lines.push_back(std::move(tail));
}

// Takes the changes of one parent: removed lines go to the result line
// they were removed before, added lines get the parent's bit.
void cdiff_take_changes(const std::string &parent_text, const std::string &result_text,
                        std::vector<result_line> &lines, int parent, unsigned line_flags)
{
    // Runs a line diff from this parent to the result and folds it into lines, which already holds
    // the marks of earlier parents. lines must come from split_lines on the same result text, as
    // the line numbers of the diff are used as indexes.
    mem_file old_file{parent_text.data(), parent_text.size()};
    mem_file new_file{result_text.data(), result_text.size()};
    ldiff_lines old_lines{}, new_lines{};
    ldiff_lines_split(&old_file, &old_lines);
    ldiff_lines_split(&new_file, &new_lines);
    ldiff_params params{line_flags};
    ldiff_change *script = ldiff_compute(&old_lines, &new_lines, &params);
    parent_set bit = parent_set::of(parent);
    for (ldiff_change *change = script; change; change = change->next) {
        // Lines removed at the very end have a new_start equal to the number of result lines,
        // which is the index of the closing entry.
        result_line &bucket = lines[static_cast<size_t>(change->new_start)];
        bucket.next_lost = 0;
        bucket.matching = true;
        for (long k = 0; k < change->old_count; k++) {
            const ldiff_line &removed = old_lines.lines[change->old_start + k];
            size_t length = removed.length;
            // The newline is left out of the comparison, so an unterminated last line matches the
            // same text with a newline.
            if (length && removed.start[length - 1] == '\n')
                length--;
            bool found = false;
            if (bucket.matching) {
                // Looks only forward from the last match, so the shared entries keep this parent's
                // order of lines.
                for (size_t j = bucket.next_lost; j < bucket.lost.size(); j++) {
                    lost_line &lost = bucket.lost[j];
                    if (lost.text.size() == length && !memcmp(lost.text.data(), removed.start, length)) {
                        lost.parents.add(parent);
                        bucket.next_lost = j + 1;
                        found = true;
                        break;
                    }
                }
            }
            if (!found) {
                bucket.lost.push_back({std::string(removed.start, length), bit});
                // After one miss the rest of this change is appended too. With x, y already lost
                // and this parent losing x, z, y, the x is shared, then z and a second y are added
                // at the end; sharing the first y would put it before z for this parent.
                bucket.matching = false;
            }
        }
        for (long k = 0; k < change->new_count; k++)
            lines[static_cast<size_t>(change->new_start + k)].added.add(parent);
    }
    ldiff_free_script(script);
    ldiff_lines_free(&old_lines);
    ldiff_lines_free(&new_lines);
}

// Gives the first marks in print_path_diff. The closing entry has no text and is never added, so
// it counts only when something was lost at the end.
bool interesting(const result_line &line)
{
    return !line.added.empty() || !line.lost.empty();
}

// Where the unchanged lines after a run of marked lines begin: at the first
// unmarked line end, or at the run's last line when that one is marked only
// for the lines lost before it, as the line itself is unchanged.
size_t unchanged_from(const std::vector<result_line> &lines, size_t end)
{
    // end must be at least 1; the callers pass the end of a run that holds at least one marked
    // line.
    const result_line &last = lines[end - 1];
    if (last.added.empty() && !last.lost.empty())
        return end - 1;
    return end;
}

// The first marked line at or after from; the line count when none is.
size_t next_marked(const std::vector<result_line> &lines, size_t from)
{
    while (from < lines.size() && !lines[from].mark)
        from++;
    return from < lines.size() ? from : lines.size();
}

// The end of the run of marked lines that starts at first, joined across
// gaps of fewer unmarked lines than the context.
size_t joined_run_end(const std::vector<result_line> &lines, size_t first, size_t context)
{
    // first must be a marked line, so the end returned is always past it.
    size_t end = first;
    for (;;) {
        while (end < lines.size() && lines[end].mark)
            end++;
        size_t next = next_marked(lines, end);
        if (next == lines.size() || next >= unchanged_from(lines, end) + context)
            return end;
        end = next;
    }
}

// Dense mode: a run of changes where every changed and lost line names the
// same parents, not all of them, is the result taking one side; it is not
// shown.
void clear_one_sided_runs(std::vector<result_line> &lines, int parent_count, size_t context)
{
    // Must run before cdiff_mark_context: here a mark still has to mean a real change, as context
    // lines carry no parents to compare.
    parent_set all = parent_set::first(parent_count);
    for (size_t start = next_marked(lines, 0); start < lines.size();) {
        size_t end = joined_run_end(lines, start, context);
        bool same = true;
        // Holds the parents named by the first change of the run; each later added or lost line is
        // compared with it.
        parent_set set;
        bool first = true;
        for (size_t j = start; j < end && same; j++) {
            if (!lines[j].mark)
                continue;
            const result_line &line = lines[j];
            if (!line.added.empty()) {
                if (first)
                    set = line.added, first = false;
                else if (line.added != set)
                    same = false;
            }
            for (const lost_line &lost : line.lost) {
                if (first)
                    set = lost.parents, first = false;
                else if (lost.parents != set)
                    same = false;
            }
        }
        // With two parents, a run whose lines all name parent 0 means the result equals parent 1
        // there, so it is hidden. When the set is all parents, the result has something that no
        // parent has, and the run stays.
        if (same && set != all)
            for (size_t j = start; j < end; j++)
                lines[j].mark = false;
        start = next_marked(lines, end);
    }
}

// Marks the context around the marked lines: the lines before each run as
// context only, the gaps of a run and the lines after it; 0 when nothing is
// marked.
int cdiff_mark_context(std::vector<result_line> &lines, size_t context)
{
    // Takes marks that mean "changed" and widens them to whole hunks, run by run from the top.
    // Unmarked gaps inside a joined run are marked as well.
    size_t count = lines.size();
    size_t first = next_marked(lines, 0);
    if (first == count)
        return 0;
    while (first < count) {
        for (size_t j = first >= context ? first - context : 0; j < first; j++)
            if (!lines[j].mark) {
                lines[j].mark = true;
                lines[j].context_only = true;
            }
        size_t end = joined_run_end(lines, first, context);
        for (size_t j = first; j < end; j++)
            lines[j].mark = true;
        size_t after = unchanged_from(lines, end) + context;
        for (size_t j = end; j < count && j < after; j++)
            lines[j].mark = true;
        // No marked line lies before after: the run would have gone on.
        first = next_marked(lines, after > end ? after : end);
    }
    return 1;
}

// Tells a path that the result creates: it needs status 'A' against each parent, so one parent
// that has the path is enough to make it false.
bool all_parents_added(const combined_path *path, int parent_count)
{
    for (int i = 0; i < parent_count; i++)
        if (path->parents[i].status != 'A')
            return false;
    return true;
}

// The old and the new name as the file lines and the binary line give them:
// the null device when no parent or the result has the path.
std::string file_label(const combined_path *path, int parent_count, bool old_side,
                       const diff_settings *settings)
{
    // A mode of 0 on the new side means that the result lacks the path.
    if (old_side ? all_parents_added(path, parent_count) : !path->mode)
        return null_device_name;
    const char *prefix = old_side ? settings->old_prefix : settings->new_prefix;
    // A prefix that is not set falls back to the usual one, while an empty string given in the
    // settings is kept and means no prefix.
    if (!prefix)
        prefix = old_side ? patch_old_prefix : patch_new_prefix;
    text_buf label;
    tbuf_scope release(label);
    quote_c_pair(&label, prefix, path->path, 0);
    return std::string(label.data, label.length);
}

// The old side gets one name for all parents, since they are shown under the same path.
void print_file_lines(const combined_path *path, int parent_count, diff_settings *settings)
{
    FILE *out = settings->out;
    const char *prefix = diff_line_prefix(settings);
    const char *meta = escape(settings, diff_slot_meta);
    const char *reset = escape(settings, diff_slot_reset);
    out_fprintf(out, "%s%s%s%s%s\n", prefix, meta, patch_old_file_line,
            file_label(path, parent_count, true, settings).c_str(), reset);
    out_fprintf(out, "%s%s%s%s%s\n", prefix, meta, patch_new_file_line,
            file_label(path, parent_count, false, settings).c_str(), reset);
}

// Instead of hunks: the line that says the binary contents differ.
void print_binary_line(const combined_path *path, int parent_count, diff_settings *settings)
{
    out_fputs(diff_line_prefix(settings), settings->out);
    out_fprintf(settings->out, patch_binary_differ_format,
            file_label(path, parent_count, true, settings).c_str(),
            file_label(path, parent_count, false, settings).c_str());
}

void print_path_header(combined_path *path, int parent_count, int dense, bool mode_differs,
                       diff_settings *settings)
{
    // Prints the comparison line, the index line with the ids of the parents in order and then the
    // result's, and a mode line if any parent's mode differs. path->mode must be final by now, as
    // it selects the form of the mode line.
    FILE *out = settings->out;
    const char *prefix = diff_line_prefix(settings);
    out_fprintf(out, "%s%s%s", prefix, escape(settings, diff_slot_meta), dense ? dense_head : combined_head);
    quote_c_name(path->path, nullptr, out, 0);
    out_fprintf(out, "%s\n", escape(settings, diff_slot_reset));

    out_fprintf(out, "%s%s%s", prefix, escape(settings, diff_slot_meta), patch_index_line);
    for (int i = 0; i < parent_count; i++)
        out_fprintf(out, "%s%s", i ? parent_separator : "", patch_id_text(path->parents[i].id, settings));
    out_fprintf(out, "%s%s", result_separator, patch_id_text(path->id, settings));
    out_fprintf(out, "%s\n", escape(settings, diff_slot_reset));

    if (mode_differs) {
        out_fprintf(out, "%s%s", prefix, escape(settings, diff_slot_meta));
        if (all_parents_added(path, parent_count)) {
            out_fprintf(out, "%s", patch_new_file_mode);
            out_fprintf(out, mode_format, path->mode);
        } else {
            // A deletion by two parents reads "deleted file mode 100644,100644", with no result
            // part. A change reads "mode 100644,100644..100755".
            if (!path->mode)
                out_fputs("deleted file ", out);
            out_fputs(mode_line_word, out);
            for (int i = 0; i < parent_count; i++) {
                if (i)
                    out_fputs(parent_separator, out);
                out_fprintf(out, mode_format, path->parents[i].mode);
            }
            if (path->mode) {
                out_fputs(result_separator, out);
                out_fprintf(out, mode_format, path->mode);
            }
        }
        out_fprintf(out, "%s\n", escape(settings, diff_slot_reset));
    }
}

// The nearest line before the hunk that begins with a letter, '_' or '$'.
std::string function_name(const std::vector<result_line> &lines, size_t start)
{
    for (size_t i = start; i-- > 0;) {
        const result_line &line = lines[i];
        if (!line.text || !line.length)
            continue;
        // Cast because isalpha is undefined for the negative values a plain char may have.
        unsigned char first = static_cast<unsigned char>(line.text[0]);
        if (!(isalpha(first) || first == '_' || first == '$'))
            continue;
        size_t length = line.length;
        // Trailing white space, the newline included, goes before the length is cut to the limit.
        while (length && isspace(static_cast<unsigned char>(line.text[length - 1])))
            length--;
        if (length > function_name_limit)
            length = function_name_limit;
        return std::string(line.text, length);
    }
    return std::string();
}

// Writes the text, the reset and then the line end, so colour stops before the line end: "a\r\n"
// comes out as "a", reset, "\r\n". A newline is always written, as lost lines are stored without
// one and a last line may lack it.
void show_line(FILE *out, const char *text, size_t length, const char *reset)
{
    bool carriage_return = false;
    if (length && text[length - 1] == '\n')
        length--;
    if (length && text[length - 1] == '\r') {
        length--;
        carriage_return = true;
    }
    out_fwrite(text, 1, length, out);
    out_fputs(reset, out);
    if (carriage_return)
        out_fputc('\r', out);
    out_fputc('\n', out);
}

// Walks the lines once; each unbroken stretch of marked lines is one hunk. The counts in a hunk
// header are worked out by the same conditions as the printing loop further down, so a change to
// one has to be made in the other.
void print_hunks(std::vector<result_line> &lines, int parent_count, diff_settings *settings)
{
    FILE *out = settings->out;
    const char *prefix = diff_line_prefix(settings);
    size_t count = lines.size();
    // One '@' more than there are parents: "@@@" for two.
    std::string marker(static_cast<size_t>(parent_count) + 1, '@');
    // Each parent's lines before the current result line, kept as the
    // lines go by: a few numbers per parent, none per line.
    std::vector<long> seen(static_cast<size_t>(parent_count), 0);
    // How many lines parent p has at this entry: those it lost here, unless they are left out, and
    // the line itself unless it is new to p. The closing entry adds only its lost lines.
    auto parent_lines_of = [&](const result_line &line, int p, bool with_lost) {
        long number = 0;
        if (with_lost)
            for (const lost_line &lost : line.lost)
                if (lost.parents.has(p))
                    number++;
        if (line.text && !line.added.has(p))
            number++;
        return number;
    };
    size_t i = 0;
    while (i < count) {
        if (!lines[i].mark) {
            // Lines that are not shown still move each parent's position on, lost lines included,
            // so the next hunk starts at the right number.
            for (int p = 0; p < parent_count; p++)
                seen[static_cast<size_t>(p)] += parent_lines_of(lines[i], p, true);
            i++;
            continue;
        }
        size_t start = i;
        while (i < count && lines[i].mark)
            i++;
        size_t end = i;
        // The lines lost before leading context are left out, but only
        // before the hunk's first line: further on, where the context of a
        // run meets what comes before it, each parent's lines must go on
        // without a gap.
        bool hide_first = lines[start].context_only;
        out_fprintf(out, "%s%s%s", prefix, escape(settings, diff_slot_frag), marker.c_str());
        for (int p = 0; p < parent_count; p++) {
            // Number of lines of this parent before the hunk. With 4 before and 3 shown the range
            // is -5,3 and the count goes on from 7; with none shown the start is given as 4, the
            // line before the gap.
            long first = seen[static_cast<size_t>(p)];
            long lines_shown = 0;
            for (size_t j = start; j < end; j++)
                lines_shown += parent_lines_of(lines[j], p, j > start || !hide_first);
            // Skipped lost lines count before the hunk.
            if (hide_first)
                first += parent_lines_of(lines[start], p, true) - parent_lines_of(lines[start], p, false);
            out_fprintf(out, " -%ld,%ld", lines_shown ? first + 1 : first, lines_shown);
            seen[static_cast<size_t>(p)] = first + lines_shown;
        }
        // Each entry before the closing one is one result line, so the index equals the number of
        // lines before the hunk. A result with no lines gives +0,0.
        long result_first = static_cast<long>(start);
        long result_count = 0;
        for (size_t j = start; j < end; j++)
            if (lines[j].text)
                result_count++;
        out_fprintf(out, " +%ld,%ld %s", result_count ? result_first + 1 : result_first, result_count,
                marker.c_str());
        out_fputs(escape(settings, diff_slot_reset), out);
        std::string name = function_name(lines, start);
        bool has_text = false;
        for (char c : name)
            if (!isspace(static_cast<unsigned char>(c)))
                has_text = true;
        if (has_text)
            out_fprintf(out, " %s%s%s", escape(settings, diff_slot_func), name.c_str(),
                    escape(settings, diff_slot_reset));
        out_fputc('\n', out);

        for (size_t j = start; j < end; j++) {
            result_line &line = lines[j];
            // Only the hunk's first line can have its lost lines left out; they were added to the
            // start in the header above. In dense mode a context line may have lost lines from a
            // run that was cleared.
            if (j > start || !hide_first) {
                for (const lost_line &lost : line.lost) {
                    out_fprintf(out, "%s%s", prefix, escape(settings, diff_slot_old));
                    for (int p = 0; p < parent_count; p++)
                        out_fputc(lost.parents.has(p) ? '-' : ' ', out);
                    show_line(out, lost.text.data(), lost.text.size(),
                              escape(settings, diff_slot_reset));
                }
            }
            // The closing entry has no line of its own, only the lines lost before it.
            if (!line.text)
                continue;
            out_fputs(prefix, out);
            out_fputs(escape(settings, !line.added.empty() ? diff_slot_new : diff_slot_plain), out);
            // One column per parent: '+' where the line is new to that parent, a blank where the
            // parent has it. A context line from a cleared run still shows its '+' columns.
            for (int p = 0; p < parent_count; p++)
                out_fputc(line.added.has(p) ? '+' : ' ', out);
            show_line(out, line.text, line.length, escape(settings, diff_slot_reset));
        }
    }
}

// Whether the contents are shown as binary: as the path's diff driver says
// when it says, else when any of them holds a NUL byte near its start.
bool shown_as_binary(const combined_path *path, const std::string &result,
                     const std::vector<std::string> &parent_texts, const diff_settings *settings)
{
    // The order decides: the text option overrides the driver, and a driver that states a value
    // (not -1) overrides the look at the contents.
    if (settings->flags & diff_flag_text)
        return false;
    const diff_driver *driver = diff_driver_for_path(path->path);
    if (driver && driver->binary != -1)
        return driver->binary;
    if (ldiff_is_binary(result.data(), result.size()))
        return true;
    // A parent that repeats an earlier id has an empty text here; its contents are looked at under
    // the earlier parent.
    for (const std::string &text : parent_texts)
        if (ldiff_is_binary(text.data(), text.size()))
            return true;
    return false;
}

// Loads the result and the parents, then prints either the binary form or the hunks. The steps
// depend on their order: the result is read before modes are compared, the changes of all parents
// are merged before lines are marked, and one-sided runs are cleared before context is added.
void print_path_diff(combined_path *path, int parent_count, int dense, diff_settings *settings)
{
    std::string result;
    // A path the result lacks has no id either; it is empty, not the file.
    bool from_worktree = content_id_is_null(path->id) && path->mode;
    if (from_worktree) {
        if (!worktree_text(path, parent_count, result))
            return;
    } else {
        blob_text(path->id, path->mode, result);
    }

    // Compared only now, since worktree_text may have replaced path->mode.
    bool mode_differs = false;
    // Each parent's text, or the earlier parent with the same id.
    std::vector<std::string> parent_texts(static_cast<size_t>(parent_count));
    std::vector<int> same_as(static_cast<size_t>(parent_count), -1);
    for (int p = 0; p < parent_count; p++) {
        if (path->parents[p].mode != path->mode)
            mode_differs = true;
        // Stops at the first equal id, so the parent found is never a repeat itself and one
        // look-up always reaches a loaded text: ids A, B, A, A give -1, -1, 0, 0.
        for (int q = 0; q < p && same_as[static_cast<size_t>(p)] < 0; q++)
            if (!content_id_compare(path->parents[q].id, path->parents[p].id))
                same_as[static_cast<size_t>(p)] = q;
        if (same_as[static_cast<size_t>(p)] < 0)
            blob_text(path->parents[p].id, path->parents[p].mode, parent_texts[static_cast<size_t>(p)]);
    }

    if (shown_as_binary(path, result, parent_texts, settings)) {
        // Dense, a result that is what one parent has shows nothing more.
        int differing = 0;
        // With two parents and a result equal to one of them, one differs: the full form prints
        // the line, the dense form does not, as it wants both to differ.
        for (int p = 0; p < parent_count; p++) {
            int q = same_as[static_cast<size_t>(p)] < 0 ? p : same_as[static_cast<size_t>(p)];
            if (parent_texts[static_cast<size_t>(q)] != result)
                differing++;
        }
        bool differ = dense ? differing == parent_count : differing > 0;
        // A file from the working tree or a change of mode still gets its header, even without the
        // line about the contents.
        if (!differ && !from_worktree && !mode_differs)
            return;
        print_path_header(path, parent_count, dense, mode_differs, settings);
        if (differ)
            print_binary_line(path, parent_count, settings);
        return;
    }

    std::vector<result_line> lines;
    split_lines(result, lines);
    for (int p = 0; p < parent_count; p++) {
        int same = same_as[static_cast<size_t>(p)];
        if (same < 0) {
            cdiff_take_changes(parent_texts[static_cast<size_t>(p)], result, lines, p,
                               settings->line_diff_flags);
            continue;
        }
        // The same contents would give the same diff, so the bits of the earlier parent are
        // copied. That parent has a lower number, so its changes are already in.
        for (result_line &line : lines) {
            if (line.added.has(same))
                line.added.add(p);
            for (lost_line &lost : line.lost)
                if (lost.parents.has(same))
                    lost.parents.add(p);
        }
    }

    for (result_line &line : lines)
        line.mark = interesting(line);
    // A negative setting stands for none given and becomes 3; 0 is a valid choice and shows no
    // context.
    size_t context = settings->context_lines >= 0 ? static_cast<size_t>(settings->context_lines) : 3;
    if (dense)
        clear_one_sided_runs(lines, parent_count, context);
    int marked = cdiff_mark_context(lines, context);
    // Without marks the header and file lines can still come out, for a working tree file or a
    // change of mode; print_hunks then prints nothing.
    if (!marked && !from_worktree && !mode_differs)
        return;
    print_path_header(path, parent_count, dense, mode_differs, settings);
    print_file_lines(path, parent_count, settings);
    print_hunks(lines, parent_count, settings);
}

// Writes one record: for the raw form colons, modes, ids and status letters, then the path; for
// names with status only the letters and the path; for names only the path.
void print_raw(combined_path *path, int parent_count, diff_settings *settings)
{
    FILE *out = settings->out;
    int terminator = settings->line_terminator;
    out_fputs(diff_line_prefix(settings), out);
    if (settings->output_format & diff_output_raw) {
        // Takes the last characters of the colon text, one per parent, cut at its full length when
        // there are more parents.
        size_t colons = strlen(raw_colons);
        size_t shown = static_cast<size_t>(parent_count) < colons ? static_cast<size_t>(parent_count) : colons;
        out_fputs(raw_colons + colons - shown, out);
        for (int i = 0; i < parent_count; i++) {
            if (i)
                out_fputc(' ', out);
            out_fprintf(out, mode_format, path->parents[i].mode);
        }
        out_fputc(' ', out);
        out_fprintf(out, mode_format, path->mode);
        for (int i = 0; i < parent_count; i++)
            out_fprintf(out, " %s", diff_abbrev_id(path->parents[i].id, settings->abbrev));
        out_fprintf(out, " %s ", diff_abbrev_id(path->id, settings->abbrev));
    }
    if (settings->output_format & (diff_output_raw | diff_output_name_status)) {
        for (int i = 0; i < parent_count; i++)
            out_fputc(path->parents[i].status, out);
        // With a terminator of 0 the fields end in NUL and the path is written unquoted, so a
        // reader can split on NUL whatever the name holds.
        out_fputc(terminator ? '\t' : '\0', out);
    }
    if (terminator)
        quote_c_name(path->path, nullptr, out, 0);
    else
        out_fputs(path->path, out);
    out_fputc(terminator, out);
}

} // namespace

// The record and its parent entries are one block; the type already has room for one entry, so
// parents must be at least 1. It starts out zeroed, which leaves next null and the modes 0, and
// owns its copy of the path.
combined_path *cdiff_path_new(const char *path, int parents)
{
    size_t size = sizeof(combined_path) + sizeof(cdiff_parent) * static_cast<size_t>(parents - 1);
    auto *record = static_cast<combined_path *>(mem_alloc(size));
    memset(static_cast<void *>(record), 0, size);
    record->path = mem_dup_text(path);
    record->path_length = strlen(path);
    return record;
}

// Frees the one record and its path text; it does not follow next, so a caller with a list must
// read that link first.
void cdiff_path_free(combined_path *path)
{
    if (!path)
        return;
    free(path->path);
    free(path);
}

void cdiff_show_path(combined_path *path, int parent_count, int dense, cdiff_caller *caller)
{
    // A length of 0 marks a path dropped by cdiff_compare_trees, although its text is still there.
    if (!path->path_length)
        return;
    diff_settings *settings = caller->settings;
    if (caller->show_entry)
        caller->show_entry(caller->data);
    // The raw and name forms come first, and the patch is printed only when none of them is set. A
    // caller that wants both calls twice, each time with a narrowed output format.
    if (settings->output_format & (diff_output_raw | diff_output_name_only | diff_output_name_status))
        print_raw(path, parent_count, settings);
    else if (settings->output_format & diff_output_patch)
        print_path_diff(path, parent_count, dense, settings);
}

// Compares each parent with the result in turn and keeps only the paths that differ from all of
// them. The first parent builds the list, later ones fill in their entry or drop the path, and
// what is left is shown in one pass per kind of output.
void cdiff_compare_trees(const content_id &result, const content_id *parents, int parent_count,
                         int dense, cdiff_caller *caller)
{
    diff_settings *settings = caller->settings;
    // Changes for the tree comparisons are made on a copy, so the caller's settings stay as they
    // were.
    diff_settings copy = *settings;
    copy.flags |= diff_flag_recursive;
    copy.flags &= ~diff_flag_allow_external;
    unsigned stat_like = settings->output_format & (diff_output_stat | diff_output_numstat);
    bool diff_like = settings->output_format &
                     (diff_output_raw | diff_output_name_only | diff_output_name_status | diff_output_patch);

    combined_path *paths = nullptr;
    combined_path **tail = &paths;
    std::unordered_map<std::string, combined_path *> by_name;

    for (int p = 0; p < parent_count; p++) {
        // Statistics are made against the first parent only; the passes for the others just
        // collect pairs and print nothing.
        copy.output_format = p == 0 && stat_like ? stat_like : diff_output_none;
        tdiff_trees(parents[p], result, "", &copy);
        diff_queue_postprocess(&copy);
        if (p == 0) {
            for (int i = 0; i < pending_diff_queue.count; i++) {
                diff_pair *pair = pending_diff_queue.items[i];
                if (diff_pair_unchanged(pair))
                    continue;
                // A deleted path has no new side, so its name is taken from the old one.
                const diff_side *side = diff_side_exists(pair->two) ? pair->two : pair->one;
                combined_path *path = cdiff_path_new(side->path, parent_count);
                path->mode = pair->two->mode;
                path->id = pair->two->id;
                // The result's mode and id are stored once from this pass; later parents add only
                // their own side.
                path->parents[0] = {pair->status, pair->one->mode, pair->one->id};
                *tail = path;
                tail = &path->next;
                by_name[path->path] = path;
            }
            // The heading comes before the statistics that diff_queue_emit writes below. The
            // separator is needed only if a heading was shown and both statistics and another form
            // follow.
            if (caller->show_entry && caller->show_entry(caller->data) && stat_like && diff_like)
                out_fputc(settings->line_terminator, settings->out);
        } else {
            std::unordered_map<std::string, diff_pair *> found;
            for (int i = 0; i < pending_diff_queue.count; i++) {
                diff_pair *pair = pending_diff_queue.items[i];
                if (diff_pair_unchanged(pair))
                    continue;
                const diff_side *side = diff_side_exists(pair->two) ? pair->two : pair->one;
                found[side->path] = pair;
            }
            for (combined_path *path = paths; path; path = path->next) {
                if (!path->path_length)
                    continue;
                auto hit = found.find(path->path);
                // Not among this parent's changes means the result has the same content and mode
                // as this parent, so it is no combined change. The record stays in the list, as
                // unlinking is not needed, and is freed with the rest.
                if (hit == found.end()) {
                    path->path_length = 0;
                    continue;
                }
                diff_pair *pair = hit->second;
                path->parents[p] = {pair->status, pair->one->mode, pair->one->id};
            }
        }
        diff_queue_emit(&copy);
    }

    // Without this check the separator before the patches could be printed with nothing after it.
    bool any = false;
    for (combined_path *path = paths; path; path = path->next)
        if (path->path_length)
            any = true;
    if (any) {
        cdiff_caller shown = *caller;
        // The heading was already given in the first pass; left set, it would be called again for
        // each path.
        shown.show_entry = nullptr;
        unsigned raw_forms = diff_output_raw | diff_output_name_only | diff_output_name_status;
        if (settings->output_format & raw_forms) {
            diff_settings raw = *settings;
            // Narrowed to the raw and name forms here and to the patch below, as cdiff_show_path
            // prints just one kind per call.
            raw.output_format &= raw_forms;
            shown.settings = &raw;
            for (combined_path *path = paths; path; path = path->next)
                cdiff_show_path(path, parent_count, dense, &shown);
        }
        if (settings->output_format & diff_output_patch) {
            if (settings->output_format & (raw_forms | stat_like))
                out_fputc(settings->line_terminator, settings->out);
            diff_settings patch = *settings;
            patch.output_format = diff_output_patch;
            shown.settings = &patch;
            for (combined_path *path = paths; path; path = path->next)
                cdiff_show_path(path, parent_count, dense, &shown);
        }
    }
    while (paths) {
        // The link is read before the record that holds it is freed; dropped paths are freed here
        // too.
        combined_path *next = paths->next;
        cdiff_path_free(paths);
        paths = next;
    }
}
