// The printers of the working-tree status.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/config/advice.h"
#include "base/locations/repo_locations.h"
#include "base/output/color.h"
#include "base/output/output.h"
#include "base/process/run_command.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "base/text/text_buf.h"
#include "diff/index_diff/index_diff.h"
#include "diff/settings/diff_settings.h"
#include "exchange/remote/ref_mapping.h"
#include "exchange/remote/remote.h"
#include "index/commands/status_report.h"
#include "objects/hash/content_id.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"

namespace {

const char branch_namespace[] = "refs/heads/";
const char on_branch_label[] = "On branch ";
const char no_branch_label[] = "Not currently on any branch.";
const char comment_prefix[] = "# ";
const char entry_prefix[] = "#\t";
const char initial_line[] = "# Initial commit";
const char staged_title[] = "# Changes to be committed:";
const char unmerged_title[] = "# Unmerged paths:";
const char unstaged_title[] = "# Changes not staged for commit:";
const char untracked_word[] = "Untracked";
const char ignored_word[] = "Ignored";
const char short_branch_prefix[] = "## ";
const char short_detached[] = "HEAD (no branch)";
const char short_initial[] = "Initial commit on ";
const char rename_format[] = "%s -> ";
const char untracked_code[] = "??";
const char ignored_code[] = "!!";

// Labels of unmerged paths by stage mask - 1 (bit 0 base, 1 ours, 2 theirs).
const char *const unmerged_labels[7] = {
    "both deleted:    ", "added by us:     ", "deleted by them: ", "added by them:   ",
    "deleted by us:   ", "both added:      ", "both modified:   ",
};
// Uses the same index as the labels: a path with base and ours has mask 3 and so index 2, "UD",
// deleted by them. A mask of 0 would index before the start, so callers test for it first.
const char *const unmerged_codes[7] = {"DD", "AU", "UD", "UA", "DU", "AA", "UU"};

// The nested-repository summary is another program's: a command of its
// own that lists the commits a link moved by.
const char nested_command_word[] = "submodule";
const char nested_summary_word[] = "summary";
const char nested_staged_option[] = "--cached";
const char nested_unstaged_option[] = "--files";
const char nested_layout_option[] = "--for-status";
const char nested_limit_option[] = "--summary-limit";
const char rewrite_base[] = "HEAD^";

// Gives an empty string unless colour is exactly 1, so an undecided -1 prints plain as well.
// Setting the field to 0 therefore turns colour off for the printers here.
const char *colour_of(const status_report *report, int slot)
{
    return report->colour == 1 ? report->colours[slot] : "";
}

bool hints()
{
    return advice_switches.status_hints;
}

// The path as shown: relative to the current directory when asked.
std::string shown_path(const status_report *report, const char *path)
{
    text_buf buffer;
    tbuf_scope release(buffer);
    quote_relative_path(path, -1, &buffer, report->relative_paths ? report->prefix : nullptr);
    // The buffer is released when the function returns, so the text is copied out into a string of
    // its own.
    return std::string(buffer.data, buffer.length);
}

void comment_line(const status_report *report, const char *text)
{
    color_fprintf_line(report->stream, colour_of(report, status_slot_header), "%s", text);
}

void empty_comment(const status_report *report)
{
    comment_line(report, "#");
}

// Valid just for items of report->changes, whose extra pointer leads to a status_change; the
// untracked and ignored lists are printed without it.
const status_change *change_of(const name_list_item &item)
{
    return static_cast<const status_change *>(item.extra);
}

// Prints nothing without a branch name, and one line for "HEAD", which stands for a detached head.
// "refs/heads/main" is shown as "main" and may be followed by the tracking sentence; a name
// outside that namespace is shown in full and gets none.
void print_branch_line(const status_report *report)
{
    if (!report->branch)
        return;
    const char *header = colour_of(report, status_slot_header);
    const char *name = report->branch;
    bool detached = !strcmp(name, "HEAD");
    color_fprintf(report->stream, header, "%s", comment_prefix);
    if (detached) {
        color_fprintf_line(report->stream, colour_of(report, status_slot_no_branch), "%s",
                           no_branch_label);
        return;
    }
    bool local = !strncmp(name, branch_namespace, strlen(branch_namespace));
    if (local)
        name += strlen(branch_namespace);
    color_fprintf_line(report->stream, header, "%s%s", on_branch_label, name);
    if (report->initial || !local)
        return;
    text_buf sentence;
    tbuf_scope release(sentence);
    const branch_setting *branch = branch_setting_get(name);
    if (!branch || !remote_tracking_sentence(branch, &sentence))
        return;
    const char *at = sentence.data;
    // Puts the comment prefix before each line of the sentence: "a\nb" prints as "# a" and "# b".
    // The step over the newline is taken just when one was found, so the pointer stops at the
    // terminator and a final newline adds no empty line.
    while (*at) {
        const char *end = strchr(at, '\n');
        size_t length = end ? static_cast<size_t>(end - at) : strlen(at);
        color_fprintf_line(report->stream, header, "%s%.*s", comment_prefix,
                           static_cast<int>(length), at);
        at += length + (end ? 1 : 0);
    }
    empty_comment(report);
}

// Before the first commit there is nothing to reset to, so the advice is to remove the entry from
// the index instead.
void print_unstage_hint(const status_report *report)
{
    if (!hints())
        return;
    if (report->initial) {
        comment_line(report, "#   (use \"vok rm --cached <file>...\" to unstage)");
    } else {
        std::string line =
            std::string("#   (use \"vok reset ") + report->reference + " <file>...\" to unstage)";
        comment_line(report, line.c_str());
    }
}

// Prints one line for a change seen from one side: kind 1 is staged and uses index_letter, kind 2
// is unstaged and uses worktree_letter. Callers skip items whose letter for that side is 0, since
// the switch below would end the program on it.
void status_print_change(status_report *report, int kind, const name_list_item &item)
{
    const status_change *change = change_of(item);
    const char *colour = colour_of(report, kind == 1 ? status_slot_staged : status_slot_unstaged);
    const char *header = colour_of(report, status_slot_header);
    int letter = kind == 1 ? change->index_letter : change->worktree_letter;
    std::string path = shown_path(report, item.text);
    // The rename or copy source is filled in for the staged side alone.
    std::string source = change->source && kind == 1 ? shown_path(report, change->source) : "";
    std::string addition;
    // The three bits of nested add up: 4 new commits, 2 modified content, 1 untracked content. A
    // value of 6 gives " (new commits, modified content)".
    if (kind == 2 && (change->nested & 7)) {
        addition = " (";
        if (change->nested & 4)
            addition += "new commits, ";
        if (change->nested & 2)
            addition += "modified content, ";
        if (change->nested & 1)
            addition += "untracked content, ";
        // Each part ends in a comma and a space; this takes the last pair off. At least one bit is
        // set here, so the pair is there to remove.
        addition.resize(addition.size() - 2);
        addition += ")";
    }
    color_fprintf(report->stream, header, "%s", entry_prefix);
    switch (letter) {
    case 'A':
        color_fprintf(report->stream, colour, "new file:   %s", path.c_str());
        break;
    case 'C':
        color_fprintf(report->stream, colour, "copied:     %s -> %s", source.c_str(), path.c_str());
        break;
    case 'D':
        color_fprintf(report->stream, colour, "deleted:    %s", path.c_str());
        break;
    case 'M':
        color_fprintf(report->stream, colour, "modified:   %s", path.c_str());
        break;
    case 'R':
        color_fprintf(report->stream, colour, "renamed:    %s -> %s", source.c_str(), path.c_str());
        break;
    case 'T':
        color_fprintf(report->stream, colour, "typechange: %s", path.c_str());
        break;
    case 'U':
        color_fprintf(report->stream, colour, "unmerged:   %s", path.c_str());
        break;
    case 'X':
        color_fprintf(report->stream, colour, "unknown:    %s", path.c_str());
        break;
    default:
        // A letter without a case ends the program, so a new kind of change needs its line here as
        // well.
        fatal_exit("the status printer does not know the change letter '%c'", letter);
    }
    color_fprintf(report->stream, header, "%s", addition.c_str());
    out_fputc('\n', report->stream);
}

// Lists untracked or ignored files, or prints nothing at all when the list is empty. The verb
// completes the hint, so ignored files get "add -f" where untracked ones get "add".
void status_print_other_section(status_report *report, const name_list *list, const char *title,
                                const char *verb)
{
    if (!list->count)
        return;
    std::string line = std::string("# ") + title + " files:";
    comment_line(report, line.c_str());
    if (hints()) {
        std::string hint =
            std::string("#   (use \"vok ") + verb + " <file>...\" to include in what will be committed)";
        comment_line(report, hint.c_str());
        empty_comment(report);
    }
    for (uint32_t i = 0; i < list->count; i++) {
        color_fprintf(report->stream, colour_of(report, status_slot_header), "%s", entry_prefix);
        color_fprintf_line(report->stream, colour_of(report, status_slot_untracked), "%s",
                           shown_path(report, list->items[i].text).c_str());
    }
}

// Prints the staged changes as a patch against the reference commit, with rename detection on. It
// writes to the report's stream, and does nothing when a reference that should exist does not
// resolve.
void status_print_verbose_diff(status_report *report)
{
    diff_settings settings;
    diff_settings_init(&settings);
    settings.flags |= diff_flag_text_conversion;
    settings.output_format = diff_output_patch;
    settings.rename_mode = 1;
    if (report->quiet)
        settings.caller_flags |= diff_caller_quiet_limit;
    settings.out = report->stream;
    // Colour codes are left out when the output goes to another stream than standard output, such
    // as a message file.
    if (report->stream != stdout)
        settings.flags &= ~diff_flag_colour;
    content_id reference{};
    if (!report->initial && revname_to_id(report->reference, &reference))
        return;
    // Before the first commit the comparison starts from the empty tree, so each staged file shows
    // as new.
    if (report->initial) {
        static const char empty_tree[] = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
        hex_to_content_id(empty_tree, reference.hash);
    }
    idiff_choices choices{report->patterns, false, false, 0, true};
    // Pushes out the lines printed so far, so that they stand before the patch.
    out_fflush(report->stream);
    idiff_walk_tree_run(&settings, &choices, reference, true);
}

void print_other_item(bool nul, const char *path, const status_report *report, const char *code)
{
    // With NUL endings the path goes out raw and uncoloured, because the terminator already marks
    // its end; otherwise it is quoted and, if asked, relative.
    if (nul) {
        out_printf("%s %s", code, path);
        out_byte('\0');
        return;
    }
    color_fprintf(stdout, colour_of(report, status_slot_untracked), "%s", code);
    out_printf(" %s\n", shown_path(report, path).c_str());
}

// Runs the nested-repository summary for the staged (0) or unstaged (1)
// side into the report's stream; its failures are ignored.
void status_run_nested_summary(status_report *report, int which)
{
    // argv borrows this text, so the string has to live until the command has run.
    std::string limit = std::to_string(report->nested_summary_limit);
    // The staged call fills all eight slots: six common arguments, the commit and the closing
    // null. A further argument needs a larger array.
    const char *argv[8];
    int n = 0;
    argv[n++] = nested_command_word;
    argv[n++] = nested_summary_word;
    argv[n++] = which ? nested_unstaged_option : nested_staged_option;
    argv[n++] = nested_layout_option;
    argv[n++] = nested_limit_option;
    argv[n++] = limit.c_str();
    // Just the staged side is compared with a commit. When the last commit is being rewritten,
    // that is its parent, so the summary covers what the new commit will contain.
    if (!which)
        argv[n++] = report->rewrite ? rewrite_base : "HEAD";
    argv[n] = nullptr;
    // Points the child at the index file that this report was made from.
    std::string index_variable = std::string(index_file_variable) + "=" +
                                 report->index_file;
    const char *environment[] = {index_variable.c_str(), nullptr};
    // The child writes straight to the descriptor, so text still buffered here would come out
    // after the child's.
    out_fflush(report->stream);
    child_spec child{};
    child.argv = argv;
    // The child gets a duplicate, so the stream's own descriptor is not the one handed over.
    child.out = dup(fileno(report->stream));
    child.environment_changes = environment;
    child.flags = child_no_stdin | child_own_command;
    proc_run(&child);
}

} // namespace

// Prints the branch, then the staged, unmerged and unstaged changes, the nested summaries, the
// other files and the patch, each when there is something to show. The staged section sets
// commitable, which later decides about the note on unlisted files and the closing line, so it has
// to come first.
void status_print_long(status_report *report)
{
    print_branch_line(report);
    if (report->initial) {
        empty_comment(report);
        comment_line(report, initial_line);
        empty_comment(report);
    }

    bool shown = false;
    for (uint32_t i = 0; i < report->changes.count; i++) {
        const status_change *change = change_of(report->changes.items[i]);
        // Unmerged paths carry the letter U and are left to the next section.
        if (!change->index_letter || change->index_letter == 'U')
            continue;
        // The title waits for the first matching change, so an empty section leaves no trace. The
        // same flag then tells whether a closing blank comment is due.
        if (!shown) {
            comment_line(report, staged_title);
            // During a merge the advice to unstage with a reset is left out.
            if (!report->in_merge)
                print_unstage_hint(report);
            empty_comment(report);
            shown = true;
        }
        report->commitable = 1;
        status_print_change(report, 1, report->changes.items[i]);
    }
    if (shown)
        empty_comment(report);

    shown = false;
    for (uint32_t i = 0; i < report->changes.count; i++) {
        const status_change *change = change_of(report->changes.items[i]);
        if (!change->stage_mask)
            continue;
        if (!shown) {
            comment_line(report, unmerged_title);
            if (hints()) {
                if (!report->in_merge)
                    print_unstage_hint(report);
                comment_line(report, "#   (use \"vok add/rm <file>...\" as appropriate to mark "
                                     "resolution)");
            }
            empty_comment(report);
            shown = true;
        }
        color_fprintf(report->stream, colour_of(report, status_slot_header), "%s", entry_prefix);
        color_fprintf_line(report->stream, colour_of(report, status_slot_unmerged), "%s%s",
                           unmerged_labels[change->stage_mask - 1],
                           shown_path(report, report->changes.items[i].text).c_str());
    }
    if (shown)
        empty_comment(report);

    bool any_deleted = false;
    bool any_nested = false;
    bool any_unstaged = false;
    // The hints stand above the list but depend on all of its entries, so a first pass gathers the
    // flags and a second one prints.
    for (uint32_t i = 0; i < report->changes.count; i++) {
        const status_change *change = change_of(report->changes.items[i]);
        if (!change->worktree_letter || change->worktree_letter == 'U')
            continue;
        any_unstaged = true;
        if (change->worktree_letter == 'D')
            any_deleted = true;
        // Bits 1 and 2 mean content inside the nested repository that has to be dealt with there;
        // new commits alone (4) do not bring up that hint.
        if (change->nested & 3)
            any_nested = true;
    }
    if (any_unstaged) {
        comment_line(report, unstaged_title);
        if (hints()) {
            comment_line(report, any_deleted
                                     ? "#   (use \"vok add/rm <file>...\" to update what will be "
                                       "committed)"
                                     : "#   (use \"vok add <file>...\" to update what will be "
                                       "committed)");
            comment_line(report, "#   (use \"vok checkout -- <file>...\" to discard changes in "
                                 "the work tree)");
            if (any_nested)
                comment_line(report, "#   (commit or discard the untracked or modified content "
                                     "in nested repositories)");
        }
        empty_comment(report);
        for (uint32_t i = 0; i < report->changes.count; i++) {
            const status_change *change = change_of(report->changes.items[i]);
            if (change->worktree_letter && change->worktree_letter != 'U')
                status_print_change(report, 2, report->changes.items[i]);
        }
        empty_comment(report);
    }

    // A limit of 0 turns the summaries off, and so does ignoring nested repositories altogether.
    // The staged side is printed before the unstaged one.
    if (report->nested_summary_limit &&
        !(report->nested_ignore_mode && !strcmp(report->nested_ignore_mode, "all"))) {
        status_run_nested_summary(report, 0);
        status_run_nested_summary(report, 1);
    }

    // With listing off and nothing staged, no note is printed here, because the closing line can
    // carry the -u hint instead.
    if (!report->untracked_mode) {
        if (report->commitable)
            comment_line(report, hints() ? "# Untracked files not listed (use -u option to show "
                                           "untracked files)"
                                         : "# Untracked files not listed");
    } else {
        status_print_other_section(report, &report->untracked, untracked_word, "add");
        if (report->show_ignored)
            status_print_other_section(report, &report->ignored, ignored_word, "add -f");
    }

    if (report->verbose)
        status_print_verbose_diff(report);

    // Something is staged, so the remarks on why there is nothing to commit do not apply.
    if (report->commitable)
        return;
    // The first case that fits wins: changed files are mentioned before untracked ones, and the
    // last case is left for when neither is present.
    if (report->rewrite) {
        out_fprintf(report->stream, "# No changes\n");
    } else if (report->comment_mode) {
        // The message file gets no closing line.
    } else if (report->worktree_changed) {
        out_printf("no changes added to commit%s\n",
               hints() ? " (use \"vok add\" and/or \"vok commit -a\")" : "");
    } else if (report->untracked.count) {
        out_printf("nothing added to commit but untracked files present%s\n",
               hints() ? " (use \"vok add\" to track)" : "");
    } else {
        const char *hint = "";
        if (hints()) {
            if (report->initial)
                hint = " (create or copy files and use \"vok add\" to track)";
            else if (!report->untracked_mode)
                hint = " (use -u to show untracked files)";
            else
                hint = " (working tree clean)";
        }
        out_printf("nothing to commit%s\n", hint);
    }
}

// Prints an optional branch line and then one record for each change, untracked file and ignored
// file, to standard output and not to the report's stream. With nul set, paths are raw and records
// end in NUL instead of a newline.
void status_print_short(status_report *report, bool nul, bool branch_line)
{
    if (branch_line && report->branch) {
        const char *header = colour_of(report, status_slot_header);
        color_fprintf(stdout, header, "%s", short_branch_prefix);
        if (report->initial)
            color_fprintf(stdout, header, "%s", short_initial);
        const char *name = report->branch;
        if (!strcmp(name, "HEAD")) {
            color_fprintf(stdout, colour_of(report, status_slot_no_branch), "%s", short_detached);
        } else {
            bool local = !strncmp(name, branch_namespace, strlen(branch_namespace));
            if (local)
                name += strlen(branch_namespace);
            color_fprintf(stdout, colour_of(report, status_slot_local_branch), "%s", name);
            // The lookup takes the name without "refs/heads/", so it has to follow the stripping
            // above; other references have no settings to look up.
            const branch_setting *branch = local ? branch_setting_get(name) : nullptr;
            int ahead = 0, behind = 0;
            // Without a mapping to a tracking reference there is no upstream to name, and the line
            // ends after the branch.
            if (branch && branch->merge_count && branch->merge_mappings[0]->destination) {
                int counted = remote_tracking_counts(branch, &ahead, &behind);
                char *upstream = ref_abbreviate_name(branch->merge_mappings[0]->destination, 0);
                color_fprintf(stdout, header, "%s", "...");
                color_fprintf(stdout, colour_of(report, status_slot_upstream), "%s", upstream);
                free(upstream);
                // A branch level with its upstream shows just the two names. One commit ahead and
                // two behind, with upstream origin/main, gives "main...origin/main [ahead 1,
                // behind 2]".
                if (counted && (ahead || behind)) {
                    color_fprintf(stdout, header, "%s", " [");
                    if (ahead) {
                        color_fprintf(stdout, header, "%s", "ahead ");
                        color_fprintf(stdout, colour_of(report, status_slot_local_branch), "%d",
                                      ahead);
                    }
                    if (behind) {
                        color_fprintf(stdout, header, "%s", ahead ? ", behind " : "behind ");
                        color_fprintf(stdout, colour_of(report, status_slot_upstream), "%d",
                                      behind);
                    }
                    color_fprintf(stdout, header, "%s", "]");
                }
            }
        }
        out_byte(nul ? '\0' : '\n');
    }
    for (uint32_t i = 0; i < report->changes.count; i++) {
        const name_list_item &item = report->changes.items[i];
        const status_change *change = change_of(item);
        std::string path = nul ? std::string(item.text) : shown_path(report, item.text);
        // A conflict takes both columns for its code, so the letters and the source are passed
        // over.
        if (change->stage_mask) {
            color_fprintf(stdout, colour_of(report, status_slot_unmerged), "%s",
                          unmerged_codes[change->stage_mask - 1]);
            out_printf(" %s", path.c_str());
            out_byte(nul ? '\0' : '\n');
            continue;
        }
        // The two letters have fixed columns, staged first, and a space fills an unchanged side:
        // "M  a.c" is staged, " M a.c" is not.
        if (change->index_letter)
            color_fprintf(stdout, colour_of(report, status_slot_staged), "%c", change->index_letter);
        else
            out_byte(' ');
        if (change->worktree_letter)
            color_fprintf(stdout, colour_of(report, status_slot_unstaged), "%c",
                          change->worktree_letter);
        else
            out_byte(' ');
        out_byte(' ');
        if (nul) {
            out_printf("%s", path.c_str());
            out_byte('\0');
            // The order differs between the formats: with NUL endings the new path comes first and
            // its source follows as a second field, while the readable form prints "old -> new".
            if (change->source) {
                out_printf("%s", change->source);
                out_byte('\0');
            }
        } else {
            if (change->source)
                out_printf(rename_format, shown_path(report, change->source).c_str());
            out_printf("%s\n", path.c_str());
        }
    }
    for (uint32_t i = 0; i < report->untracked.count; i++)
        print_other_item(nul, report->untracked.items[i].text, report, untracked_code);
    for (uint32_t i = 0; i < report->ignored.count; i++)
        print_other_item(nul, report->ignored.items[i].text, report, ignored_code);
}

// Clears colour and relative paths before using the short printer, so that configuration does not
// alter what scripts read, and leaves the branch line out. The report itself is changed, so
// printing from it afterwards would be plain too.
void status_print_machine(status_report *report, bool nul)
{
    report->colour = 0;
    report->relative_paths = 0;
    report->prefix = nullptr;
    status_print_short(report, nul, false);
}
