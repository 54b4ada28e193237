// The patch mode: a prompt for every item of every file, and the taken
// changes applied file by file.
#include "diff/interactive/patch_session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>

#include "base/files/io.h"
#include "base/files/unfinished_file.h"
#include "base/locations/path_buffers.h"
#include "base/output/color.h"
#include "base/output/output.h"
#include "base/process/editor.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "diff/interactive/answer_input.h"
#include "diff/interactive/chosen_apply.h"
#include "diff/settings/diff_settings.h"
#include "platform/platform.h"

namespace {

// The file a hunk is edited in, in the repository directory.
const char edit_file_name[] = "EDIT_HUNK.diff";

// One row for each kind of session: what is compared, where taken hunks are applied and in which
// direction, and the words to ask with.
struct kind_words {
    patch_kind kind;
    patch_source source;
    // A set of chosen_to_index and chosen_to_worktree bits. chosen_apply gets it, and apply_file
    // tests its result for the same bits.
    unsigned targets;
    bool reverse;           // the shown changes are applied in reverse
    const char *verb;       // what taking a hunk does, for the help
    const char *hunk;       // the prompts: a hunk, a mode change, a deletion, an addition
    const char *mode;
    const char *deletion;
    const char *addition;
};

// A source's second value swaps the sides shown, while reverse undoes the shown change when
// applying; no row sets both. Unstaging shows what the index has beyond the head and takes it back
// out, so a taken '+' line disappears from the index. Applying from another tree swaps the sides
// instead, so a taken '+' line comes in.
const kind_words kinds[] = {
    {patch_kind::stage, {compared::worktree_to_index, false}, chosen_to_index, false, "stage",
     "Stage this hunk", "Stage mode change", "Stage deletion", "Stage addition"},
    {patch_kind::unstage, {compared::tree_to_index, false}, chosen_to_index, true, "unstage",
     "Unstage this hunk", "Unstage mode change", "Unstage deletion", "Unstage addition"},
    {patch_kind::index_from_tree, {compared::tree_to_index, true}, chosen_to_index, false, "apply",
     "Apply this hunk to the index", "Apply mode change to the index",
     "Apply deletion to the index", "Apply addition to the index"},
    {patch_kind::discard, {compared::worktree_to_index, false}, chosen_to_worktree, true, "discard",
     "Discard this hunk from the work tree", "Discard mode change from the work tree",
     "Discard deletion from the work tree", "Discard addition from the work tree"},
    {patch_kind::discard_with_index, {compared::tree_to_worktree, false},
     chosen_to_index | chosen_to_worktree, true, "discard",
     "Discard this hunk from the index and the work tree",
     "Discard mode change from the index and the work tree",
     "Discard deletion from the index and the work tree",
     "Discard addition from the index and the work tree"},
    {patch_kind::worktree_from_tree, {compared::tree_to_worktree, true},
     chosen_to_index | chosen_to_worktree, false, "apply",
     "Apply this hunk to the index and the work tree",
     "Apply mode change to the index and the work tree",
     "Apply deletion to the index and the work tree",
     "Apply addition to the index and the work tree"},
};

const kind_words &words_of(patch_kind kind)
{
    for (const kind_words &words : kinds)
        if (words.kind == kind)
            return words;
    // Every kind of the enum has a row above, so this return only gives the function a value on
    // its last path.
    return kinds[0];
}

// What an answer leads to.
enum class step { next, again, rest_decided, quit };

// What the helpers share during one run. It owns nothing: words points into the table above and
// edit_file at the record kept by patch_session_run.
struct session {
    const kind_words *words;
    bool colour;
    unfinished_file *edit_file;
};

void print_line(const session &s, int slot, const std::string &line)
{
    // The newline is kept out of the coloured text and written separately, which also ends a line
    // that came without one.
    size_t length = line.size() && line.back() == '\n' ? line.size() - 1 : line.size();
    color_fprintf(stdout, diff_slot_escape(s.colour, slot), "%.*s", static_cast<int>(length),
                  line.c_str());
    out_byte('\n');
}

void show_header(const session &s, const change_file &file)
{
    for (const std::string &line : file.header)
        print_line(s, diff_slot_meta, line);
}

void show_hunk(const session &s, const change_hunk &hunk)
{
    std::string header = hunk_header_line(hunk);
    // The header line is the ranges, then the tail, then a newline. A line of 30 characters with a
    // tail of 10 leaves 19 for the ranges, which get a colour of their own.
    size_t ranges = header.size() - hunk.tail.size() - 1;
    color_fprintf(stdout, diff_slot_escape(s.colour, diff_slot_frag), "%.*s",
                  static_cast<int>(ranges), header.c_str());
    if (!hunk.tail.empty())
        color_fprintf(stdout, diff_slot_escape(s.colour, diff_slot_func), "%s", hunk.tail.c_str());
    out_byte('\n');
    for (const std::string &line : hunk.lines) {
        // The first character is the diff mark; whatever is neither '-' nor '+' is printed plain.
        int slot = line[0] == '-' ? diff_slot_old : line[0] == '+' ? diff_slot_new : diff_slot_plain;
        print_line(s, slot, line);
    }
}

// The flags are the ones ask_file built the prompt from, so the help lists s and e exactly when
// the prompt offers them.
void show_help(const session &s, bool can_split, bool can_edit)
{
    const char *verb = s.words->verb;
    out_printf("y - %s this hunk\n", verb);
    out_printf("n - do not %s this hunk\n", verb);
    out_printf("q - quit: do not %s this hunk nor any that follows\n", verb);
    out_printf("a - %s this hunk and every later hunk of the file\n", verb);
    out_printf("d - do not %s this hunk nor any later hunk of the file\n", verb);
    if (can_split)
        out_printf("s - split this hunk where unchanged lines part its changes\n");
    if (can_edit)
        out_printf("e - edit this hunk in the editor\n");
    out_printf("? - show this help\n");
}

// Returns 0, or -1 when the file could not be opened, written in full or closed. A file written in
// part stays behind for the caller to remove.
int write_edit_file(const char *path, const std::string &text)
{
    int fd = win_open_path(path, O_WRONLY | O_CREAT | O_TRUNC | compat_open_binary, 0666);
    if (fd < 0)
        return -1;
    long written = io_write_full(fd, text.data(), text.size());
    // The close stands first in the condition so that the descriptor is closed after a short write
    // too.
    if (compat_close_descriptor(fd) || written != static_cast<long>(text.size()))
        return -1;
    return 0;
}

// The advice depends on the direction. Applied in reverse, the '+' lines are what the target has
// now and would lose, so keeping one means turning it into an unchanged line; applied forward,
// that holds for the '-' lines.
std::string edit_guide(const session &s)
{
    std::string guide = "# Edit the hunk above, then save the file and leave the editor.\n";
    if (s.words->reverse)
        guide += "# A '+' line that should stay: make its first character a blank.\n"
                 "# A '-' line that should not come back: delete it.\n";
    else
        guide += "# A '-' line that should stay: make its first character a blank.\n"
                 "# A '+' line that should not come in: delete it.\n";
    guide += "# Lines that start with '#' are dropped. A hunk left without changes is left out.\n";
    return guide;
}

// Edits the hunk: step::next once it was replaced by an edited hunk that
// applies (and taken) or left out because nothing of it is left;
// step::again when the user gave up and the hunk stays as it was.
step edit_hunk(const session &s, change_file &file, size_t at)
{
    const char *path = path_in_repo("%s", edit_file_name);
    // The path is copied because it is needed again after the editor has run, in every round of
    // the loop.
    std::string edit_path = path;
    std::string text = hunk_header_line(file.hunks[at]);
    for (const std::string &line : file.hunks[at].lines)
        text += line;
    text += edit_guide(s);
    for (;;) {
        // The watch begins before the file is created and ends after it is removed, on the failure
        // path as well, so the file does not exist unwatched.
        unfinished_watch(s.edit_file, edit_path.c_str(), -1);
        if (write_edit_file(edit_path.c_str(), text) < 0) {
            report_error("could not write '%s': %s", edit_path.c_str(), strerror(errno));
            win_remove_file(edit_path.c_str());
            unfinished_done(s.edit_file);
            return step::again;
        }
        text_buf edited_text;
        tbuf_scope scope(edited_text);
        int edited_status = editor_edit_file(edit_path.c_str(), &edited_text, nullptr);
        win_remove_file(edit_path.c_str());
        unfinished_done(s.edit_file);
        if (edited_status < 0)
            return step::again;
        // From here text is the user's version, so a further round opens the editor on what was
        // typed and not on the first hunk.
        text.assign(edited_text.data, edited_text.length);

        change_hunk edited;
        // The edited text is read against the hunk still in the list, which stays untouched until
        // an edit is accepted. An empty problem means that it could be read.
        std::string problem = hunk_read_edited(text, file.hunks[at], &edited);
        if (problem.empty()) {
            // An edit with no changes counts as a plain no: the old lines stay in the list but are
            // not taken.
            if (!hunk_has_changes(edited)) {
                out_printf("The edited hunk has no changes left: it is left out.\n");
                file.hunks[at].choice = hunk_choice::no;
                return step::next;
            }
            std::string patch = changes_single_hunk_patch(file, edited);
            // A trial with the same targets and direction that apply_file uses later. A result of
            // 0 or more means that the hunk fits; a negative one leads to the question below.
            if (chosen_apply(patch, s.words->targets, s.words->reverse, true) >= 0) {
                edited.choice = hunk_choice::yes;
                file.hunks[at] = std::move(edited);
                return step::next;
            }
            problem = "it does not apply";
        }
        answer_notice("The edited hunk cannot be used: %s.", problem.c_str());
        std::string answer;
        // The end of the input and an empty answer both count as no.
        if (!answer_read("Edit it again (no: keep the hunk as it was) [y/n]? ", &answer) ||
            (answer[0] != 'y' && answer[0] != 'Y'))
            return step::again;
    }
}

// Takes or leaves the hunks from position from on (and the file's change
// as a whole when still open).
void decide_rest(change_file &file, size_t from, hunk_choice choice)
{
    // An answer already given for the file as a whole is kept: y to a mode change and then d at
    // the first hunk takes the mode and leaves the lines.
    if (file.head_choice == hunk_choice::open)
        file.head_choice = choice;
    for (size_t i = from; i < file.hunks.size(); i++)
        file.hunks[i].choice = choice;
}

// Asks about the file's items: true when the session goes on after it.
bool ask_file(const session &s, change_file &file)
{
    bool head_open = change_has_head_item(file);
    size_t at = 0;
    // The state is head_open and at. A round that ends in step::again leaves both alone, so the
    // same place is shown again with its prompt and keys worked out afresh.
    while (head_open || at < file.hunks.size()) {
        bool head = head_open;
        // Counted anew in each round because a split lengthens the list. With a mode change and 3
        // hunks the first hunk is 2/4; split in two, its first piece is 2/5.
        size_t total = file.hunks.size() + (change_has_head_item(file) ? 1 : 0);
        size_t position = head ? 1 : at + 1 + (change_has_head_item(file) ? 1 : 0);
        bool can_split = !head && hunk_split(file.hunks[at]).size() > 1;
        bool can_edit = !head && !file.creation && !file.deletion;
        // Deletion and creation are tested before head, so they give the question for the file's
        // hunks as well as for the file as a whole.
        const char *question = file.deletion     ? s.words->deletion
                               : file.creation   ? s.words->addition
                               : head            ? s.words->mode
                                                 : s.words->hunk;
        if (!head)
            show_hunk(s, file.hunks[at]);
        std::string keys = "y,n,q,a,d";
        if (can_split)
            keys += ",s";
        if (can_edit)
            keys += ",e";
        keys += ",?";
        std::string prompt = "(" + std::to_string(position) + "/" + std::to_string(total) + ") " +
                             question + " [" + keys + "]? ";
        step next = step::again;
        for (;;) {
            std::string answer;
            // Only the first character counts, so "yes" is y. The end of the input becomes q, and
            // an empty line becomes 0, which repeats the prompt without a notice.
            char key = answer_read(prompt.c_str(), &answer) ? (answer.empty() ? 0 : answer[0]) : 'q';
            if (key >= 'A' && key <= 'Z')
                key = static_cast<char>(key - 'A' + 'a');
            if (key == 'y' || key == 'n') {
                hunk_choice choice = key == 'y' ? hunk_choice::yes : hunk_choice::no;
                if (head)
                    file.head_choice = choice;
                else
                    file.hunks[at].choice = choice;
                next = step::next;
            } else if (key == 'a' || key == 'd' || key == 'q') {
                // Quitting also writes no to this item and the rest of the file. Hunks taken
                // before it keep their yes and are still applied by apply_file.
                next = key == 'q' ? step::quit : step::rest_decided;
                decide_rest(file, head ? 0 : at, key == 'a' ? hunk_choice::yes : hunk_choice::no);
            } else if (key == 's' && can_split) {
                // The pieces are made before the hunk is erased, since they come from it. They
                // take its place: splitting the second of 3 hunks in two gives 4, and at stays 1,
                // now the first piece.
                std::vector<change_hunk> pieces = hunk_split(file.hunks[at]);
                out_printf("Split into %zu hunks.\n", pieces.size());
                file.hunks.erase(file.hunks.begin() + static_cast<long>(at));
                file.hunks.insert(file.hunks.begin() + static_cast<long>(at), pieces.begin(),
                                  pieces.end());
                next = step::again;
            } else if (key == 'e' && can_edit) {
                next = edit_hunk(s, file, at);
            } else if (key == '?') {
                show_help(s, can_split, can_edit);
                // This continue belongs to the inner loop, so only the prompt comes back; the
                // break further down leads to the outer loop, which shows the hunk again.
                continue;
            } else if (key == 's') {
                answer_notice("This hunk has no unchanged lines between changes to split at.");
                continue;
            } else if (key == 'e') {
                answer_notice("Only a hunk that changes lines of a kept file can be edited.");
                continue;
            } else if (key) {
                answer_notice("Unknown answer '%s'.", answer.c_str());
                show_help(s, can_split, can_edit);
                continue;
            } else {
                continue;
            }
            break;
        }
        if (next == step::again)
            continue;
        // With rest_decided the result is true and the next file follows; only quit gives false.
        if (next != step::next)
            return next != step::quit;
        // The position is still 0 when the file's own item is done, so the first hunk comes next.
        if (head)
            head_open = false;
        else
            at++;
    }
    return true;
}

int apply_file(const session &s, const change_file &file)
{
    // The patch is built from the choices recorded in the file; when nothing was taken it is empty
    // and there is nothing to apply.
    std::string patch = changes_chosen_patch(file);
    if (patch.empty())
        return 0;
    // Negative when the patch was refused, otherwise the bits of the targets that took it.
    int written = chosen_apply(patch, s.words->targets, s.words->reverse, false);
    if (written < 0) {
        answer_notice("The chosen changes of '%s' do not apply; the file is left as it was.",
                      file.path.c_str());
        return 1;
    }
    // With two targets the work tree can take the patch while the index does not. That earns a
    // notice but not the failure status.
    if ((s.words->targets & chosen_to_index) && !(written & chosen_to_index))
        answer_notice("The index entry of '%s' is left as it was: the chosen changes do not fit "
                      "it (the work tree took them).",
                      file.path.c_str());
    return 0;
}

} // namespace

patch_source patch_kind_source(patch_kind kind)
{
    return words_of(kind).source;
}

int patch_session_run(patch_kind kind, std::vector<change_file> &files, bool colour)
{
    // The record is static, so it outlives the run, and later sessions started from the menu use
    // the same one.
    static unfinished_file edit_file;
    session s{&words_of(kind), colour, &edit_file};
    int status = 0;
    for (change_file &file : files) {
        if (file.binary) {
            answer_notice("Skipping binary file '%s': its changes cannot be chosen by hunks.",
                          file.path.c_str());
            continue;
        }
        show_header(s, file);
        bool go_on = ask_file(s, file);
        // This runs even when the user quit, so that hunks taken earlier in this file are not
        // lost. A failure stays in status while later files go on.
        status |= apply_file(s, file);
        if (!go_on)
            break;
    }
    return status;
}
