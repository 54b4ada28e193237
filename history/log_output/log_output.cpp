// Log output: the entry and the diffs of one commit.
#include "history/log_output/log_output.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/output/output.h"
#include "base/text/name_list.h"
#include "base/text/text.h"
#include "diff/combined/combined_diff.h"
#include "diff/output/diff_emit.h"
#include "diff/queue/diff_queue.h"
#include "diff/settings/diff_settings.h"
#include "diff/tree/tree_diff.h"
#include "history/decorate/decorations.h"
#include "history/format/pretty.h"
#include "history/format/user_format.h"
#include "history/graph/graph.h"
#include "history/reflog_walk/reflog_walk.h"
#include "history/walk/walk.h"
#include "objects/commit/commit.h"
#include "refs/revision/revision.h"

// Prints one commit of a walk: its log entry and the diffs that belong to it. logout_show_commit
// points walk->log_info at a record on its own stack, which marks the entry as owed. The tree diff
// then fills the queue, and logout_emit_commit_diff prints the entry just ahead of the diff once
// the queue proves non-empty. logout_show_entry clears log_info, so a null pointer afterwards
// tells the caller that the entry is out. For combined merges the same step runs through a hook.
// The mail texts live in file-level strings because callers and the diff options hold bare
// pointers into them.
const char logout_commit_label[] = "commit ";
const char logout_signoff_label[] = "Signed-off-by: ";

namespace {

const char stat_patch_separator[] = "---";
const char compared_with_format[] = " (from %s)";
const char log_size_format[] = "log size %d\n";
const char mail_first_line_format[] = "From %s Thu Jan  1 00:00:00 1970\n";
const char message_id_format[] = "Message-Id: <%s>\n";
const char reply_to_format[] = "In-Reply-To: <%s>\n";
const char references_label[] = "References: ";
const char plain_subject_lead[] = "Subject: ";
// The Content-Type header names the boundary as this lead plus walk->mime_boundary; the delimiter
// lines in the body add "--" before it, as MIME demands, so all uses must change together.
const char mime_boundary_lead[] = "------------vok-part-";
// The file-name form of the subject.
const char file_name_placeholder[] = "%f";
const int patch_name_limit = 64;

// The last line of the message ends in an address: a trailer such as a
// sign-off, which the new sign-off joins without a blank line.
bool ends_in_trailer(const std::string &text)
{
    // Trailing newlines are skipped first, so that "Fix\n\nAcked-by: A <a@b>\n" is judged by its
    // last written line and not by an empty one.
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '\n')
        end--;
    size_t start = text.rfind('\n', end ? end - 1 : 0);
    start = start == std::string::npos ? 0 : start + 1;
    if (end <= start)
        return false;
    // Backwards: an '@', something else, then ':', and before the ':'
    // letters and '-' only.
    size_t at = end;
    bool seen_at = false;
    while (at > start && !seen_at) {
        at--;
        if (text[at] == '@')
            seen_at = true;
    }
    if (!seen_at)
        return false;
    size_t colon = text.rfind(':', at);
    if (colon == std::string::npos || colon < start || colon + 1 >= at)
        return false;
    if (colon == start)
        return false;
    for (size_t i = start; i < colon; i++) {
        char c = text[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'))
            return false;
    }
    return true;
}

// Appends the walk's sign-off unless the message holds it already.
void append_signoff(std::string &text, const char *signoff)
{
    std::string line = std::string(logout_signoff_label) + signoff;
    // A hit counts when it starts a line and is followed by white space, so a longer address that
    // merely begins with the same text does not pass for this sign-off. The search resumes one
    // character after a rejected hit.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        size_t after = at + line.size();
        bool line_start = at == 0 || text[at - 1] == '\n';
        if (line_start && after < text.size() &&
            (text[after] == '\n' || text[after] == ' ' || text[after] == '\t' ||
             text[after] == '\r'))
            return;
    }
    // With neither a sign-off label anywhere nor a trailer at the end, the extra newline sets the
    // new sign-off apart from the body as its own paragraph; otherwise it joins the trailers
    // directly.
    bool has_label = text.find(logout_signoff_label) != std::string::npos;
    if (!has_label && !ends_in_trailer(text))
        text += '\n';
    text += line;
    text += '\n';
}

void print_mark(const walk_state *walk, const commit_rec *commit)
{
    // The order decides when several marks are set: boundary wins over excluded, and the side mark
    // is considered last, when the walk asks for left and right.
    unsigned marks = commit->object.marks;
    if (marks & walk_mark_boundary)
        out_byte('-');
    else if (marks & walk_mark_excluded)
        out_byte('^');
    else if (walk->left_right)
        out_byte(marks & walk_mark_left ? '<' : '>');
}

const char *entry_id(const walk_state *walk, const commit_rec *commit)
{
    // An abbrev of 0 gives the full id even when abbreviation is switched on.
    if (walk->abbrev_commit && walk->abbrev)
        return revname_shortest_abbrev(commit->object.id, walk->abbrev);
    return hex_from_content_id(commit->object.id);
}

bool colour_on(const walk_state *walk)
{
    return walk->diff_options.flags & diff_flag_colour;
}

void print_line_terminator(const walk_state *walk)
{
    out_byte(walk->diff_options.line_terminator ? walk->diff_options.line_terminator : '\0');
}

// An id line: the mark, the id, the parents and the decorations.
void show_id_line(walk_state *walk, commit_rec *commit)
{
    graph_print_to_commit_line(walk->graph);
    if (!walk->graph)
        print_mark(walk, commit);
    out_text(entry_id(walk, commit));
    if (walk->print_parents)
        logout_print_parents(commit, walk->abbrev_commit ? walk->abbrev : 0);
    decor_show(stdout, walk, commit, colour_on(walk), diff_slot_escape(colour_on(walk),
                                                                      diff_slot_commit));
    // Graph rows may still be owed after the id. The id line is ended first and the rows follow;
    // the terminator below then closes the last of them.
    if (walk->graph && !graph_at_spacer(walk->graph)) {
        out_byte('\n');
        graph_print_rest(walk->graph);
    }
    print_line_terminator(walk);
}

// Prints the entry still owed for the commit and the line between it and
// the diff that follows.
bool show_entry_before_diff(walk_state *walk)
{
    // A null log_info means the entry is already out, so a second call for the same commit prints
    // nothing.
    if (!walk->log_info || walk->no_commit_id)
        return false;
    logout_show_entry(walk);
    diff_settings *settings = &walk->diff_options;
    unsigned format = settings->output_format;
    // A separating line is written when some real output format follows a full entry. It is blank
    // unless both the statistics and the patch are wanted, where it starts with "---".
    if ((format & ~diff_output_none) && walk->verbose_header &&
        walk->commit_format != pretty_kind_oneline) {
        if ((format & diff_output_stat) && (format & diff_output_patch))
            out_text(stat_patch_separator);
        if (settings->line_prefix_fn) {
            text_buf *prefix = settings->line_prefix_fn(settings, settings->line_prefix_data);
            if (prefix)
                out_write(prefix->data, prefix->length);
        }
        out_byte('\n');
    }
    return true;
}

// The combined diff's hook: the entry and its separator, and no further
// line.
bool show_entry_for_combined(void *data)
{
    show_entry_before_diff(static_cast<walk_state *>(data));
    out_flush();
    return false;
}

// These hold the bytes behind the pointers that logout_write_mail_headers hands out.
// mail_part_header also stays referenced by diff_options.patch_separator after the call, so none
// of them can become a local.
std::string mail_subject_lead;
std::string mail_after_subject;
std::string mail_part_header;

} // namespace

void logout_print_parents(const commit_rec *commit, int abbrev)
{
    for (commit_chain *parent = commit->parents; parent; parent = parent->next)
        out_printf(" %s", abbrev ? revname_shortest_abbrev(parent->item->object.id, abbrev)
                             : hex_from_content_id(parent->item->object.id));
}

void logout_show_entry(walk_state *walk)
{
    walk_log_info *info = walk->log_info;
    if (!info)
        return;
    commit_rec *commit = info->commit;
    commit_rec *parent = info->parent;
    // Cleared before anything is printed, so each early return below still counts the entry as
    // shown.
    walk->log_info = nullptr;

    pretty_context context{};
    context.show_notes = walk->show_notes;

    // Without the verbose header the entry is the id line alone; the separator handling below does
    // not apply to it.
    if (!walk->verbose_header) {
        show_id_line(walk, commit);
        return;
    }

    int kind = walk->commit_format;
    // In separator mode the byte goes between entries, so it is written ahead of each entry but
    // the first. In terminator mode it follows each entry instead, near the end of this method.
    if (walk->entry_shown && !walk->use_terminator) {
        int terminator = walk->diff_options.line_terminator;
        // If the previous text lacked its final newline, the byte below merely ends that line, and
        // a graph part drawn here would land in the middle of it.
        if (terminator == '\n' && !walk->missing_newline)
            graph_print_separator_part(walk->graph);
        out_byte(terminator ? terminator : '\0');
    }
    walk->entry_shown = 1;
    graph_print_to_commit_line(walk->graph);

    const char *subject = nullptr;
    const char *after_subject = nullptr;
    // Three states: 0 is undecided, 1 means the mail needs 8-bit headers, and -1 means the MIME
    // part headers already declare the encoding and nothing more is to be added.
    int need_8bit = 0;
    if (kind == pretty_kind_email) {
        logout_write_mail_headers(walk, commit, &subject, &after_subject, &need_8bit);
    } else if (kind != pretty_kind_user) {
        bool colour = colour_on(walk);
        out_text(diff_slot_escape(colour, diff_slot_commit));
        if (kind != pretty_kind_oneline)
            out_text(logout_commit_label);
        if (!walk->graph)
            print_mark(walk, commit);
        out_text(entry_id(walk, commit));
        if (walk->print_parents)
            logout_print_parents(commit, walk->abbrev_commit ? walk->abbrev : 0);
        // A parent is set when a merge is diffed against single parents; naming it tells apart the
        // several entries such a merge can get.
        if (parent)
            out_printf(compared_with_format,
                   walk->abbrev_commit && walk->abbrev
                       ? revname_shortest_abbrev(parent->object.id, walk->abbrev)
                       : hex_from_content_id(parent->object.id));
        decor_show(stdout, walk, commit, colour, diff_slot_escape(colour, diff_slot_commit));
        out_text(diff_slot_escape(colour, diff_slot_reset));
        // The one-line form keeps the id and the message on the same line, so a blank takes the
        // place of the newline.
        if (kind == pretty_kind_oneline) {
            out_byte(' ');
        } else {
            out_byte('\n');
            graph_print_spacer_part(walk->graph);
        }
        if (walk->reflog_walk) {
            rlwalk_show_entry_header(walk->reflog_walk, kind == pretty_kind_oneline,
                                     walk->date_mode_given ? walk->date_mode : 0);
            // In the one-line form the reference-log header stands in for the commit's message, so
            // nothing of the message is rendered.
            if (kind == pretty_kind_oneline)
                return;
        }
    }

    if (!commit->text)
        return;

    // A sign-off with non-ASCII characters can force 8-bit headers even if the message is plain.
    // The value -1 is left alone.
    if (need_8bit >= 0 && walk->signoff && pretty_needs_8bit(walk->signoff))
        need_8bit = 1;
    context.abbrev = walk->diff_options.abbrev;
    context.date_mode = walk->date_mode;
    context.subject = subject;
    context.after_subject = after_subject;
    context.need_8bit = need_8bit;
    context.reflog_info = walk->reflog_walk;

    text_buf rendered;
    tbuf_scope release(rendered);
    pretty_render_commit(kind, commit, &rendered, &context);
    std::string text(rendered.data ? rendered.data : "", rendered.length);
    // The sign-off goes in before the size is taken, so the printed size covers it too.
    if (walk->signoff)
        append_signoff(text, walk->signoff);

    if (walk->show_log_size) {
        out_printf(log_size_format, static_cast<int>(text.size()));
        graph_print_spacer_part(walk->graph);
    }
    // Remembered in the walk for the next entry's separator. An empty text counts as lacking its
    // newline.
    walk->missing_newline = text.empty() || text.back() != '\n';

    if (walk->graph) {
        text_buf beside;
        tbuf_scope release_beside(beside);
        tbuf_append(&beside, text.data(), text.size());
        graph_print_text_beside(walk->graph, &beside);
    } else {
        out_write(text.data(), text.size());
    }

    if (walk->use_terminator) {
        if (!walk->missing_newline)
            graph_print_separator_part(walk->graph);
        out_byte('\n');
    }
    // The graph lines still owed for this commit come before what follows.
    if (walk->graph && !graph_at_spacer(walk->graph)) {
        // An unfinished text line is ended before the graph rows are drawn. In terminator mode the
        // newline above has already done that.
        if (!walk->use_terminator && walk->missing_newline)
            out_byte('\n');
        graph_print_rest(walk->graph);
        out_byte('\n');
        // The graph rows have just been closed with a newline, so the next separator must not
        // treat this entry as unfinished.
        walk->missing_newline = 0;
    }
}

int logout_emit_commit_diff(walk_state *walk)
{
    diff_settings *settings = &walk->diff_options;
    diff_queue_postprocess(settings);
    // After post-processing nothing may be left to show. The queue still passes through
    // diff_queue_emit, but with the format set to none so that nothing is written; the format is
    // then restored for the next commit. The entry stays owed, which lets logout_show_commit print
    // it alone or drop it.
    if (pending_diff_queue.count == 0) {
        unsigned saved = settings->output_format;
        settings->output_format = diff_output_none;
        diff_queue_emit(settings);
        settings->output_format = saved;
        return 0;
    }
    show_entry_before_diff(walk);
    // The entry is pushed out before the diff is written, which keeps the two in order.
    out_flush();
    diff_queue_emit(settings);
    return 1;
}

int logout_show_commit(walk_state *walk, commit_rec *commit)
{
    // The record lives on this stack frame, so log_info must be null again before the method
    // returns.
    walk_log_info info{commit, nullptr};
    walk->log_info = &info;
    int shown = 0;

    // The exit-code flag asks for the comparison even if the walk itself wants no diff.
    if (walk->diff || (walk->diff_options.flags & diff_flag_exit_code)) {
        commit_chain *parents = commit->parents;
        diff_settings *settings = &walk->diff_options;
        if (!parents) {
            if (walk->root_diff) {
                tdiff_against_empty_tree(commit->object.id, "", settings);
                logout_emit_commit_diff(walk);
                // The entry is printed, and log_info cleared, just ahead of real diff output, so
                // the null test says whether this commit produced any.
                shown = walk->log_info == nullptr;
            }
        } else if (!parents->next) {
            tdiff_trees(parents->item->object.id, commit->object.id, "", settings);
            logout_emit_commit_diff(walk);
            shown = walk->log_info == nullptr;
        } else if (walk->ignore_merges) {
            // Merges show no diff.
        } else if (walk->combine_merges) {
            cdiff_merge_commit(commit, walk->dense_combined, walk);
            shown = walk->log_info == nullptr;
        } else if (walk->first_parent_only) {
            // The parent is recorded because the diff covers one side of the merge; the entry then
            // adds " (from ...)" with its id.
            info.parent = parents->item;
            tdiff_trees(parents->item->object.id, commit->object.id, "", settings);
            logout_emit_commit_diff(walk);
            shown = walk->log_info == nullptr;
        } else {
            for (commit_chain *parent = parents; parent; parent = parent->next) {
                info.commit = commit;
                info.parent = parent->item;
                // Printing clears log_info, so it is armed again for each parent. A merge that
                // equals its first parent but differs from its second gets one entry, naming the
                // second, and shown stays 1 once set.
                walk->log_info = &info;
                tdiff_trees(parent->item->object.id, commit->object.id, "", settings);
                logout_emit_commit_diff(walk);
                if (!walk->log_info)
                    shown = 1;
            }
        }
    }

    if (!shown && walk->log_info && walk->always_show_entry) {
        // The loop over the parents leaves the last one in the record. It is removed because an
        // entry printed alone reports no comparison.
        info.parent = nullptr;
        walk->log_info = &info;
        logout_show_entry(walk);
        shown = 1;
    }
    // Drops the pointer to the local record in the paths where no entry was printed.
    walk->log_info = nullptr;
    out_end_record();
    return shown;
}

void logout_patch_file_name(const commit_rec *commit, int number, const char *suffix,
                            text_buf *buffer)
{
    // Without a commit the name is the bare number: no zero padding, no subject, no suffix.
    if (!commit) {
        tbuf_printf(buffer, "%d", number);
        return;
    }
    // The limit is measured from here, so text already in the buffer, such as a directory, does
    // not count against it.
    size_t start = buffer->length;
    tbuf_printf(buffer, "%04d-", number);
    pretty_context context{};
    pretty_expand_user_format(commit, file_name_placeholder, buffer, &context);
    size_t suffix_length = suffix ? strlen(suffix) : 0;
    // The cut falls on the number and subject, never on the suffix. With ".patch" the limit is 64
    // - 6 - 1 = 57: "0001-" takes 5 and leaves 52 for the subject, and the suffix brings the added
    // part to 63.
    size_t limit = patch_name_limit - suffix_length - 1;
    if (buffer->length - start > limit)
        tbuf_set_length(buffer, start + limit);
    if (suffix)
        tbuf_append_text(buffer, suffix);
}

void logout_write_mail_headers(walk_state *walk, const commit_rec *commit, const char **subject,
                               const char **after_subject, int *need_8bit)
{
    const char *prefix = walk->subject_prefix ? walk->subject_prefix : "";
    char lead[256];
    // The number is padded to the width of the total: patch 3 of 12 with the prefix "PATCH" gives
    // "[PATCH 03/12]". A total of 0 leaves the prefix alone in the brackets, and a negative total
    // gives the plain subject lead.
    if (walk->patch_total >= 1) {
        int digits = 1;
        for (int total = walk->patch_total; total >= 10; total /= 10)
            digits++;
        snprintf(lead, 64, "Subject: [%s %0*d/%d] ", prefix, digits, walk->patch_number,
                 walk->patch_total);
    } else if (walk->patch_total == 0 && *prefix) {
        snprintf(lead, sizeof lead, "Subject: [%s] ", prefix);
    } else {
        snprintf(lead, sizeof lead, "%s", plain_subject_lead);
    }
    mail_subject_lead = lead;
    *subject = mail_subject_lead.c_str();

    *need_8bit = 0;
    // The date is fixed text; just the id varies from mail to mail.
    out_printf(mail_first_line_format, hex_from_content_id(commit->object.id));
    graph_print_spacer_part(walk->graph);
    if (walk->message_id) {
        out_printf(message_id_format, walk->message_id);
        graph_print_spacer_part(walk->graph);
    }
    if (walk->reference_ids && walk->reference_ids->count) {
        const name_list *ids = walk->reference_ids;
        // The last id is the one replied to, while the reference list names them all in order. For
        // ids a and b this gives "In-Reply-To: <b>" and then "References: <a>" with " <b>" on the
        // next line, whose leading blank continues the header.
        out_printf(reply_to_format, ids->items[ids->count - 1].text);
        for (uint32_t i = 0; i < ids->count; i++)
            out_printf("%s<%s>\n", i ? " " : references_label, ids->items[i].text);
        graph_print_spacer_part(walk->graph);
    }
    if (walk->mime_boundary) {
        *need_8bit = -1;
        char buffer[1024];
        // This text follows the subject: it finishes the mail's headers, closes them with a blank
        // line and opens the first part, into which the commit message is then written.
        snprintf(buffer, sizeof buffer,
                 "MIME-Version: 1.0\n%s"
                 "Content-Type: multipart/mixed; boundary=\"%s%s\"\n\n"
                 "This is a multi-part message in MIME format.\n"
                 "--%s%s\n"
                 "Content-Type: text/plain; charset=UTF-8\n"
                 "Content-Transfer-Encoding: 8bit\n\n",
                 walk->extra_headers ? walk->extra_headers : "", mime_boundary_lead,
                 walk->mime_boundary, mime_boundary_lead, walk->mime_boundary);
        mail_after_subject = buffer;
        text_buf name;
        tbuf_scope release(name);
        // With numbered files a null commit is passed, so the attachment is named by the bare
        // number.
        logout_patch_file_name(walk->numbered_files ? nullptr : commit, walk->patch_number,
                               walk->patch_suffix, &name);
        char part[1024];
        // Opens the second part, for the patch. The diff output receives it as its patch
        // separator, and so it appears between the message and the patch text.
        snprintf(part, sizeof part,
                 "\n--%s%s\n"
                 "Content-Type: text/x-patch; name=\"%s\"\n"
                 "Content-Transfer-Encoding: 8bit\n"
                 "Content-Disposition: %s; filename=\"%s\"\n\n",
                 mime_boundary_lead, walk->mime_boundary, name.data,
                 walk->attach_as_file ? "attachment" : "inline", name.data);
        mail_part_header = part;
        walk->diff_options.patch_separator = mail_part_header.c_str();
    } else {
        mail_after_subject = walk->extra_headers ? walk->extra_headers : "";
    }
    *after_subject = mail_after_subject.c_str();
}

void cdiff_merge_commit(const commit_rec *commit, int dense, walk_state *walk)
{
    // The parents are copied in commit order and must outlive the call below, which receives a
    // bare pointer to them.
    std::vector<content_id> parents;
    for (commit_chain *parent = commit->parents; parent; parent = parent->next)
        parents.push_back(parent->item->object.id);
    // The last member comes back as the hook's data, and show_entry_for_combined casts it to
    // walk_state, so it has to be the walk.
    cdiff_caller caller{&walk->diff_options, show_entry_for_combined, walk};
    cdiff_compare_trees(commit->object.id, parents.data(), static_cast<int>(parents.size()), dense,
                        &caller);
}
