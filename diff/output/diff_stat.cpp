/*
 * Turns the queued pairs into counts and writes them in several layouts. diffstat_collect walks
 * pending_diff_queue and adds one diffstat_file per listed pair through diffstat_add_pair; the
 * diffstat_write functions then read these records, so collecting has to come first. The table
 * writer makes two passes, one to find the longest name and the largest count and one to print
 * rows scaled to them. dirshare_write stands apart: it weighs the queue itself, in bytes or in
 * files, and sums the weights by directory.
 */
#include "diff/output/diff_stat.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/output/output.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "base/text/text_buf.h"
#include "diff/glue/ldiff.h"
#include "diff/output/patch_write.h"
#include "diff/queue/content_signature.h"
#include "diff/queue/diff_queue.h"

namespace {

const char rename_arrow[] = " => ";
const char long_name_marker[] = "...";
const char counts_binary_text[] = "-\t-\t";
const char stat_binary_marker[] = " Bin ";
const char stat_binary_arrow[] = " -> ";
const char stat_binary_unit[] = " bytes";
const char stat_unmerged_text[] = " Unmerged\n";

// Calls quote_c_name without a destination, so that its result alone tells whether the path would
// have to be quoted.
bool needs_quoting(const char *path)
{
    return quote_c_name(path, nullptr, nullptr, 0) != 0;
}

std::string quoted(const char *path)
{
    text_buf out;
    tbuf_setup(&out, 0);
    tbuf_scope keep(out);
    quote_c_name(path, &out, nullptr, 0);
    return std::string(out.data, out.length);
}

// Counts a last line without a newline too: "a\nb" has two lines, an empty text none.
uint64_t count_lines(const mem_file &text)
{
    uint64_t count = 0;
    for (size_t k = 0; k < text.size; k++)
        count += text.data[k] == '\n';
    if (text.size && text.data[text.size - 1] != '\n')
        count++;
    return count;
}

// Callback of the line diff; data is the record being filled. Hunk headers and the marker for a
// missing last newline begin with other characters and so count for neither side.
void count_line(void *data, const char *line, size_t length)
{
    diffstat_file *file = static_cast<diffstat_file *>(data);
    // The first byte is read below, so an empty line has to leave here.
    if (!length)
        return;
    if (line[0] == '+')
        file->added++;
    else if (line[0] == '-')
        file->deleted++;
}

void strip_relative(diff_settings *settings, const char **a, const char **b)
{
    if (settings->flags & diff_flag_relative)
        diff_strip_relative_prefix(settings->relative_prefix_len, a, b);
}

// For a count of zero nothing is written, not even the colour escapes.
void write_bar(FILE *out, int character, uint64_t count, const char *colour, const char *reset)
{
    if (count < 1)
        return;
    out_fputs(colour, out);
    for (uint64_t k = 0; k < count; k++)
        out_fputc(character, out);
    out_fputs(reset, out);
}

// Both counts are written even when zero, as in " 1 file changed, 1 insertion(+), 0 deletions(-)".
// The singular is used for exactly one.
void write_summary_line(diff_settings *settings, int files, uint64_t insertions,
                        uint64_t deletions)
{
    out_fprintf(settings->out, "%s %d file%s changed, %llu insertion%s(+), %llu deletion%s(-)\n",
            diff_line_prefix(settings), files, files == 1 ? "" : "s",
            static_cast<unsigned long long>(insertions), insertions == 1 ? "" : "s",
            static_cast<unsigned long long>(deletions), deletions == 1 ? "" : "s");
}

// A plain record counts lines. Binary records hold bytes in the same two fields, so they must stay
// out of line totals and of the graph's scale.
bool is_plain(const diffstat_file &file)
{
    return !(file.stat_flags & (diffstat_binary | diffstat_unmerged));
}

// A plain record without changed lines is left out (its changes were
// ignored white space) unless it was moved or its mode changed.
constexpr unsigned listed_without_lines = diffstat_moved | diffstat_mode_changed;

struct dirshare_entry {
    std::string path;
    uint64_t changed;
};

// State shared by all levels of dirshare_gather. The index next moves forward through entries,
// which must be sorted by path so that the files of one directory lie together.
struct dirshare_list {
    std::vector<dirshare_entry> entries;
    size_t next;
    int threshold;
    bool cumulative;
};

// Consumes the entries whose path begins with base and returns the part of their sum that the
// parent still has to count. It calls itself for each subdirectory found, with the base lengthened
// to the next slash: from "" the path "a/b/c" leads to "a/", then "a/b/".
uint64_t dirshare_gather(diff_settings *settings, dirshare_list *list, uint64_t total,
                         const std::string &base)
{
    uint64_t sum = 0;
    int sources = 0;
    size_t n = base.size();
    while (list->next < list->entries.size()) {
        const dirshare_entry &entry = list->entries[list->next];
        // The first entry outside base ends this directory; it stays unconsumed for the caller,
        // which shares the index.
        if (entry.path.compare(0, n, base))
            break;
        size_t slash = entry.path.find('/', n);
        if (slash != std::string::npos) {
            sum += dirshare_gather(settings, list, total, entry.path.substr(0, slash + 1));
            sources++;
        } else {
            sum += entry.changed;
            list->next++;
            // A file counts as two sources and a subdirectory as one, so the sum is 1 exactly when
            // a single subdirectory is all there is. Such a directory is not written, as its share
            // would repeat its child's.
            sources += 2;
        }
    }
    if (n && sources != 1 && sum) {
        // Shares are held in tenths of a percent and rounded down: 25 of 200 gives 125, written as
        // 12.5%. The threshold is compared with the whole percent, so 2.9% does not reach a
        // threshold of 3.
        uint64_t permille = sum * 1000 / total;
        if (permille && static_cast<int>(permille / 10) >= list->threshold) {
            out_fprintf(settings->out, "%s%4d.%01d%% %.*s\n", diff_line_prefix(settings),
                    static_cast<int>(permille / 10), static_cast<int>(permille % 10),
                    static_cast<int>(n), base.c_str());
            // A share already written is withheld from the parent, so that without the cumulative
            // mode no change is counted in two lines.
            if (!list->cumulative)
                return 0;
        }
    }
    return sum;
}

// The size of a side's content (0 for a missing side), read whole only
// where nothing else tells it.
size_t side_size(diff_side *side)
{
    if (!side->mode)
        return 0;
    if (diff_side_load(side, 1) < 0)
        fatal_exit("unable to read files to diff");
    return side->size;
}

} // namespace

// Finds the longest common start that ends in a slash and the longest common end that begins with
// one, and puts what differs between braces. "src/a/file" and "src/b/file" share "src/" and
// "/file", which gives "src/{a => b}/file". Without a shared directory both names are written
// whole.
std::string diff_rename_display(const char *a, const char *b)
{
    // Braces inside a quoted name could not be told from the name, so one path that needs quotes
    // makes both be written in full.
    if (needs_quoting(a) || needs_quoting(b))
        return quoted(a) + rename_arrow + quoted(b);
    size_t len_a = strlen(a), len_b = strlen(b);
    size_t prefix = 0;
    // The prefix moves on at slashes alone, so a common start of two file names is not split off.
    for (size_t k = 0; k < len_a && k < len_b && a[k] == b[k]; k++)
        if (a[k] == '/')
            prefix = k + 1;
    size_t suffix = 0;
    for (size_t k = 1; k <= len_a && k <= len_b && a[len_a - k] == b[len_b - k]; k++)
        if (a[len_a - k] == '/')
            suffix = k;
    if (!prefix && !suffix)
        return std::string(a) + rename_arrow + b;
    // The common parts may overlap in the shorter name ("a/c" and "a/b/c"
    // share "a/" and "/c"): its middle is then empty.
    auto middle = [&](const char *name, size_t length) {
        return length > prefix + suffix ? std::string(name + prefix, length - prefix - suffix)
                                        : std::string();
    };
    std::string out(a, prefix);
    out += '{';
    out += middle(a, len_a);
    out += rename_arrow;
    out += middle(b, len_b);
    out += '}';
    out.append(a + len_a - suffix, suffix);
    return out;
}

// Builds the name once and keeps it in the record, an empty print_name meaning not made yet. The
// reference points into the record, so it lasts as long as the record stays in place.
const std::string &diffstat_print_name(diffstat_file *file)
{
    if (file->print_name.empty()) {
        if (file->stat_flags & diffstat_renamed)
            file->print_name = diff_rename_display(file->from_name.c_str(), file->name.c_str());
        else if (needs_quoting(file->name.c_str()))
            file->print_name = quoted(file->name.c_str());
        else
            file->print_name = file->name;
    }
    return file->print_name;
}

void diffstat_add_pair(const char *old_path, const char *new_path, diff_side *one,
                       diff_side *two, diffstat *stat, diff_settings *settings, bool rewrite)
{
    // The new record starts with zero flags and counts. The reference stays good because nothing
    // else is added to the vector before this function returns.
    stat->files.push_back(diffstat_file{});
    diffstat_file &file = stat->files.back();
    // An unmerged path comes without sides; it keeps its name and has no counts.
    if (!one || !two) {
        file.name = old_path;
        file.stat_flags = diffstat_unmerged;
        return;
    }
    file.name = old_path;
    // Equal names are no rename, and a null new path means the same.
    if (new_path && strcmp(old_path, new_path)) {
        file.from_name = old_path;
        file.name = new_path;
        file.stat_flags |= diffstat_renamed;
    }
    // A rewrite skips the binary test and has its lines counted whole on both sides.
    if (!rewrite &&
        ((one->mode && diff_side_is_binary(one)) || (two->mode && diff_side_is_binary(two)))) {
        // A binary pair counts its sizes: neither side is read whole for them.
        file.stat_flags |= diffstat_binary;
        file.added = side_size(two);
        file.deleted = side_size(one);
        diff_side_release_content(one);
        diff_side_release_content(two);
        return;
    }
    mem_file a, b;
    if (diff_side_to_mem_file(&a, one) < 0 || diff_side_to_mem_file(&b, two) < 0)
        fatal_exit("unable to read files to diff");
    // For a rewrite all old lines count as deleted and all new ones as added, even lines that the
    // two sides share. A file of 10 lines rewritten to 12 counts 12 and 10.
    if (rewrite) {
        file.deleted = count_lines(a);
        file.added = count_lines(b);
    } else {
        ldiff_params params{settings->line_diff_flags};
        ldiff_emit_config config;
        // Context lines would not be counted, so none are asked for.
        config.context = 0;
        ldiff_run_lines(&a, &b, count_line, &file, &params, &config);
    }
    diff_side_drop_content(one);
    diff_side_drop_content(two);
}

void diffstat_collect(diff_settings *settings, diffstat *stat)
{
    diff_queue &queue = pending_diff_queue;
    // An unmerged path is one file: the comparison of one of its stages
    // with the working tree, queued beside it, adds no second line.
    std::vector<std::string> unmerged;
    for (int k = 0; k < queue.count; k++)
        if (queue.items[k]->pair_flags & pair_unmerged)
            unmerged.push_back(queue.items[k]->one->path);
    // The binary search below needs the paths in order.
    std::sort(unmerged.begin(), unmerged.end());
    for (int k = 0; k < queue.count; k++) {
        diff_pair *pair = queue.items[k];
        if (pair->status == 'X' || diff_pair_unchanged(pair) || diff_side_is_dir(pair->one) ||
            diff_side_is_dir(pair->two))
            continue;
        if (!(pair->pair_flags & pair_unmerged) && !strcmp(pair->one->path, pair->two->path) &&
            std::binary_search(unmerged.begin(), unmerged.end(), pair->one->path))
            continue;
        // The prefix is stripped after the unmerged lookup, which compares full paths.
        const char *a = pair->one->path, *b = pair->two->path;
        strip_relative(settings, &a, &b);
        if (pair->pair_flags & pair_unmerged) {
            // The null sides tell diffstat_add_pair to make an unmerged record; the flags set
            // further down do not apply to it.
            diffstat_add_pair(a, nullptr, nullptr, nullptr, stat, settings, false);
            continue;
        }
        diff_side_fill_worktree_id(pair->one);
        diff_side_fill_worktree_id(pair->two);
        // A created or deleted file keeps one name: the null device is no
        // name of it.
        const char *old_name = pair->one->mode ? a : b;
        const char *new_name = pair->two->mode ? b : a;
        diffstat_add_pair(old_name, new_name, pair->one, pair->two, stat, settings,
                          pair->status == 'M' && pair->score);
        // The record just added is the last one, so its flags can be completed here.
        if (pair->status == 'R' || pair->status == 'C')
            stat->files.back().stat_flags |= diffstat_moved;
        // A missing side has mode 0, so a created or deleted file gets this flag too and an empty
        // new file is still listed.
        if (pair->one->mode != pair->two->mode)
            stat->files.back().stat_flags |= diffstat_mode_changed;
    }
}

void diffstat_write_counts(diffstat *stat, diff_settings *settings)
{
    FILE *out = settings->out;
    for (diffstat_file &file : stat->files) {
        out_fputs(diff_line_prefix(settings), out);
        if (file.stat_flags & diffstat_binary)
            out_fputs(counts_binary_text, out);
        else
            out_fprintf(out, "%llu\t%llu\t", static_cast<unsigned long long>(file.added),
                    static_cast<unsigned long long>(file.deleted));
        bool renamed = file.stat_flags & diffstat_renamed;
        // With a terminator set, a name is made readable: a rename as one joined name, others
        // quoted where needed. With a terminator of zero, paths go out raw.
        if (settings->line_terminator) {
            if (renamed) {
                out_fputs(diffstat_print_name(&file).c_str(), out);
                out_fputc(settings->line_terminator, out);
            } else {
                quote_write_name(file.name.c_str(), out, settings->line_terminator);
            }
        } else if (renamed) {
            // A rename leaves the path after the counts empty, then gives the old and the new
            // path. A reader that meets an empty path knows that two more follow.
            out_fputc('\0', out);
            // The size plus one includes the string's own closing zero byte, which serves as the
            // separator.
            out_fwrite(file.from_name.c_str(), 1, file.from_name.size() + 1, out);
            out_fwrite(file.name.c_str(), 1, file.name.size() + 1, out);
        } else {
            out_fwrite(file.name.c_str(), 1, file.name.size() + 1, out);
        }
    }
}

// Divides the line between names and graph, with 10 columns kept for the rest. By default the
// width is 80 and names get at most 50. A longest name of 30 and a largest count of 100 leave a
// graph of 80 - 30 - 10 = 40; a largest count of 20 fits and gives a graph of 20.
diffstat_widths diffstat_layout(int stat_width, int stat_name_width, size_t longest_name,
                                uint64_t largest_count)
{
    int width = stat_width ? stat_width : 80;
    int name_width = stat_name_width ? stat_name_width : 50;
    // The minimum of 25 and the name limit of width - 15 together leave at least 5 columns for the
    // graph.
    if (width < 25)
        width = 25;
    if (name_width < 10)
        name_width = 10;
    else if (name_width + 14 >= width)
        name_width = width - 15;
    diffstat_widths widths;
    widths.name = static_cast<int>(std::min<size_t>(longest_name, name_width));
    if (static_cast<uint64_t>(width) >= widths.name + largest_count + 10)
        widths.graph = static_cast<int>(largest_count);
    else
        widths.graph = width - widths.name - 10;
    return widths;
}

// Maps 1 to 1 and largest to graph, so that a small change still shows a sign. With a graph of 40
// and a largest count of 100, a count of 50 gives (49 * 39 + 99) / 99 = 20.
uint64_t diffstat_scale(uint64_t count, int graph, uint64_t largest)
{
    // Counts that fit are shown as they are. This also keeps the divisor below from being zero.
    if (largest < static_cast<uint64_t>(graph) || largest < 2 || !count)
        return count;
    return ((count - 1) * (graph - 1) + (largest - 1)) / (largest - 1);
}

void diffstat_write_stat(diffstat *stat, diff_settings *settings)
{
    if (stat->files.empty())
        return;
    size_t longest = 0;
    uint64_t largest = 0;
    // The first pass covers all records, even those the second pass leaves out, so a name that is
    // not printed can still widen the column.
    for (diffstat_file &file : stat->files) {
        longest = std::max(longest, diffstat_print_name(&file).size());
        if (is_plain(file))
            largest = std::max(largest, file.added + file.deleted);
    }
    diffstat_widths widths =
        diffstat_layout(settings->stat_width, settings->stat_name_width, longest, largest);
    bool colour = settings->flags & diff_flag_colour;
    const char *add_colour = diff_slot_escape(colour, diff_slot_new);
    const char *del_colour = diff_slot_escape(colour, diff_slot_old);
    const char *reset = diff_slot_escape(colour, diff_slot_reset);
    FILE *out = settings->out;
    int files = 0;
    uint64_t insertions = 0, deletions = 0;
    for (diffstat_file &file : stat->files) {
        const std::string &name = diffstat_print_name(&file);
        std::string shown = name;
        const char *marker = "";
        int pad = widths.name;
        if (name.size() > static_cast<size_t>(widths.name)) {
            // A long name keeps its end, cut forward to a slash where there is one. In a column of
            // 10, "src/longer/a.c" keeps "ger/a.c", then "/a.c", and shows as ".../a.c" with three
            // blanks after it.
            size_t keep = widths.name > 3 ? widths.name - 3 : 0;
            shown = name.substr(name.size() - keep);
            size_t slash = shown.find('/');
            if (slash != std::string::npos)
                shown = shown.substr(slash);
            marker = long_name_marker;
            // The marker takes three columns, so the padding is three less and the bars stay
            // aligned.
            pad = widths.name - 3;
        }
        uint64_t total = file.added + file.deleted;
        if (is_plain(file) && !(file.stat_flags & listed_without_lines) && !total)
            continue;
        out_fputs(diff_line_prefix(settings), out);
        out_fprintf(out, " %s%-*s |", marker, pad, shown.c_str());
        files++;
        if (file.stat_flags & diffstat_binary) {
            out_fputs(stat_binary_marker, out);
            out_fprintf(out, "%s%llu%s", del_colour, static_cast<unsigned long long>(file.deleted),
                    reset);
            out_fputs(stat_binary_arrow, out);
            out_fprintf(out, "%s%llu%s", add_colour, static_cast<unsigned long long>(file.added),
                    reset);
            out_fputs(stat_binary_unit, out);
            out_fputc('\n', out);
            continue;
        }
        if (file.stat_flags & diffstat_unmerged) {
            out_fputs(stat_unmerged_text, out);
            continue;
        }
        out_fprintf(out, "%5llu%s", static_cast<unsigned long long>(total), total ? " " : "");
        // Both parts are scaled apart, against the largest sum of one file. Since each is rounded
        // down before its one sign is added, together they do not exceed the graph.
        write_bar(out, '+', diffstat_scale(file.added, widths.graph, largest), add_colour, reset);
        write_bar(out, '-', diffstat_scale(file.deleted, widths.graph, largest), del_colour, reset);
        out_fputc('\n', out);
        insertions += file.added;
        deletions += file.deleted;
    }
    write_summary_line(settings, files, insertions, deletions);
}

void diffstat_write_totals(diffstat *stat, diff_settings *settings)
{
    if (stat->files.empty())
        return;
    int files = 0;
    uint64_t insertions = 0, deletions = 0;
    for (const diffstat_file &file : stat->files) {
        // Binary and unmerged records count as files but add nothing to the line totals, which
        // matches what the table's last line says.
        if (!is_plain(file)) {
            files++;
            continue;
        }
        if ((file.stat_flags & listed_without_lines) || file.added + file.deleted) {
            files++;
            insertions += file.added;
            deletions += file.deleted;
        }
    }
    write_summary_line(settings, files, insertions, deletions);
}

// Weighs each pair by the bytes removed plus the bytes added, or as 1 when counting by file, then
// sorts the weights by path and hands them to dirshare_gather.
void dirshare_write(diff_settings *settings)
{
    diff_queue &queue = pending_diff_queue;
    dirshare_list list;
    list.next = 0;
    list.threshold = settings->dirshare_threshold;
    list.cumulative = settings->flags & diff_flag_dirshare_cumulative;
    uint64_t total = 0;
    for (int k = 0; k < queue.count; k++) {
        diff_pair *pair = queue.items[k];
        diff_side *one = pair->one, *two = pair->two;
        // Neither side exists, so there is no content to weigh.
        if (!one->mode && !two->mode)
            continue;
        const char *path = one->mode ? one->path : two->path;
        const char *unused = nullptr;
        if (settings->flags & diff_flag_relative)
            diff_strip_relative_prefix(settings->relative_prefix_len, &path, &unused);
        uint64_t old_size = 0, copied = 0, added = 0, damage;
        if (one->mode && two->mode) {
            diff_side_fill_worktree_id(one);
            diff_side_fill_worktree_id(two);
            mem_file a, b;
            if (diff_side_to_mem_file(&a, one) < 0 || diff_side_to_mem_file(&b, two) < 0)
                fatal_exit("unable to read files to diff");
            old_size = a.size;
            // What the old content keeps is what the two have in common;
            // the rest of the new content is added.
            content_sig *sig_a = csig_build(a.data, a.size);
            content_sig *sig_b = csig_build(b.data, b.size);
            copied = csig_common_bytes(sig_a, sig_b);
            // With 100 old bytes, 90 new ones and 80 in common, 10 are added and 20 removed, a
            // weight of 30.
            added = b.size - copied;
            free(sig_a);
            free(sig_b);
            damage = old_size - copied + added;
        } else if (one->mode) {
            if (diff_side_load(one, 1) < 0)
                fatal_exit("unable to read files to diff");
            old_size = one->size;
            damage = old_size;
        } else {
            if (diff_side_load(two, 1) < 0)
                fatal_exit("unable to read files to diff");
            added = two->size;
            damage = added;
        }
        // The two sides of the comparison are equal when everything old was kept and nothing was
        // added; such a pair weighs nothing.
        if (settings->flags & diff_flag_dirshare_by_file)
            damage = old_size + added != copied ? 1 : 0;
        diff_pair_drop_contents(pair);
        list.entries.push_back(dirshare_entry{path, damage});
        total += damage;
    }
    // Without any change there is no share to show, and the total is the divisor in
    // dirshare_gather.
    if (!total)
        return;
    std::sort(list.entries.begin(), list.entries.end(),
              [](const dirshare_entry &x, const dirshare_entry &y) { return x.path < y.path; });
    dirshare_gather(settings, &list, total, std::string());
}
