// Statistics, counts and the summary of a patch.
#include "diff/apply/apply_report.h"

#include <cstdio>
#include <cstring>

#include "base/output/output.h"
#include "base/text/quote.h"
#include "base/text/text_buf.h"

namespace {

// Prints what a patch set would do, one output format per public function, from fields already
// filled in on the run and its patches; nothing here touches files or the index. Names pass
// through the helper below, which returns the C-quoted form when quoting is needed and the plain
// name otherwise. The statistics view depends on the maxima in the run being computed beforehand,
// since they fix the name column and the scale of the graph.
std::string quoted(const std::string &name)
{
    text_buf buffer;
    if (!quote_c_name(name.c_str(), &buffer, nullptr, 0)) {
        tbuf_free_data(&buffer);
        return name;
    }
    std::string text(buffer.data, buffer.length);
    tbuf_free_data(&buffer);
    return text;
}

// A deletion may leave the new name empty, so the old one stands in. The reference points into the
// patch and is valid as long as the patch lives.
const std::string &shown_name(const file_patch *patch)
{
    return patch->new_name.empty() ? patch->old_name : patch->new_name;
}

// A mode of zero means none was recorded, so a line appears when both modes are known and differ,
// as in 100644 => 100755.
void mode_line(const file_patch *patch, bool with_name)
{
    if (!patch->old_mode || !patch->new_mode || patch->old_mode == patch->new_mode)
        return;
    if (with_name)
        out_printf(" mode change %06o => %06o %s\n", patch->old_mode, patch->new_mode,
               quoted(patch->new_name).c_str());
    else
        out_printf(" mode change %06o => %06o\n", patch->old_mode, patch->new_mode);
}

} // namespace

// Measures the same quoted string that apply_show_stat compares with its column width, so a width
// gathered here fits that column.
int apply_name_width(const std::string &name)
{
    return static_cast<int>(quoted(name).size());
}

void apply_show_stat(const apply_run *run, const patch_list &patches)
{
    int files = 0, adds = 0, dels = 0;
    int width = run->max_name > 50 ? 50 : run->max_name;
    // The graph shares 70 columns with the longest name: with max_name 20 and max_change 100 it
    // gets 50 columns, while small changes are drawn one sign per line.
    int graph = run->max_name + run->max_change <= 70 ? run->max_change : 70 - run->max_name;
    for (const auto &patch : patches) {
        files++;
        adds += patch->added_lines;
        dels += patch->removed_lines;
        std::string name = quoted(shown_name(patch.get()));
        if (static_cast<int>(name.size()) > width) {
            // Keeps the last width - 3 characters to leave room for the dots, then cuts at the
            // next slash if there is one. For a 60-character name and width 50, from is 13 and 47
            // characters remain.
            size_t from = name.size() - static_cast<size_t>(width) + 3;
            size_t slash = name.find('/', from);
            name = "..." + name.substr(slash == std::string::npos ? from : slash);
        }
        if (patch->flags & fpatch_binary) {
            out_printf(" %-*s |  Bin\n", width, name.c_str());
            continue;
        }
        int added = patch->added_lines, removed = patch->removed_lines;
        if (run->max_change > 0) {
            int a = (graph * added + run->max_change / 2) / run->max_change;
            // The total is rounded and the added part subtracted, so both bars together match the
            // scaled total. With graph 50, max_change 100, 30 added and 10 removed: a is 15, the
            // total 20, removed 5.
            removed = (graph * (added + patch->removed_lines) + run->max_change / 2) / run->max_change - a;
            added = a;
        }
        out_printf(" %-*s |%5d %s%s\n", width, name.c_str(), patch->added_lines + patch->removed_lines,
               std::string(static_cast<size_t>(added > 0 ? added : 0), '+').c_str(),
               std::string(static_cast<size_t>(removed > 0 ? removed : 0), '-').c_str());
    }
    out_printf(" %d files changed, %d insertions(+), %d deletions(-)\n", files, adds, dels);
}

void apply_show_counts(const apply_run *run, const patch_list &patches)
{
    for (const auto &patch : patches) {
        if (patch->flags & fpatch_binary)
            out_text("-\t-\t");
        else
            out_printf("%d\t%d\t", patch->added_lines, patch->removed_lines);
        const std::string &name = shown_name(patch.get());
        // With NUL as terminator the name goes out raw, because no byte in it can be mistaken for
        // the end; with a newline it must be quoted.
        if (run->nul_terminate) {
            out_text(name.c_str());
            out_byte('\0');
        } else {
            out_printf("%s\n", quoted(name).c_str());
        }
    }
}

void apply_show_summary(const apply_run *run, const patch_list &patches)
{
    (void)run;
    // The order of the tests matters: each patch is reported under the first kind that fits, and a
    // plain mode change is the last resort.
    for (const auto &patch : patches) {
        if (patch->creates_file > 0) {
            if (patch->new_mode)
                out_printf(" create mode %06o %s\n", patch->new_mode, quoted(patch->new_name).c_str());
            else
                out_printf(" create %s\n", quoted(patch->new_name).c_str());
        } else if (patch->deletes_file > 0) {
            if (patch->old_mode)
                out_printf(" delete mode %06o %s\n", patch->old_mode, quoted(patch->old_name).c_str());
            else
                out_printf(" delete %s\n", quoted(patch->old_name).c_str());
        } else if (patch->flags & (fpatch_rename | fpatch_copy)) {
            const char *word = (patch->flags & fpatch_rename) ? "rename" : "copy";
            const std::string &a = patch->old_name, &b = patch->new_name;
            size_t common = 0;
            // Finds the length of the shared leading directories, cutting after a slash and not
            // inside a name. For src/a/x.c and src/b/x.c common is 4, which prints src/{a/x.c =>
            // b/x.c}.
            for (size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; i++)
                if (a[i] == '/')
                    common = i + 1;
            if (!common)
                out_printf(" %s %s => %s (%d%%)\n", word, a.c_str(), b.c_str(), patch->score);
            else
                out_printf(" %s %.*s{%s => %s} (%d%%)\n", word, static_cast<int>(common), a.c_str(),
                       a.c_str() + common, b.c_str() + common, patch->score);
            mode_line(patch.get(), false);
        } else if (patch->score) {
            out_printf(" rewrite %s (%d%%)\n", quoted(patch->new_name).c_str(), patch->score);
            mode_line(patch.get(), false);
        } else {
            mode_line(patch.get(), true);
        }
    }
}
