// The notes command.
#include "history/commands/notes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/config/config.h"
#include "base/env/env_var.h"
#include "base/files/io.h"
#include "base/locations/path_buffers.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/process/editor.h"
#include "base/process/run_command.h"
#include "base/report/report.h"
#include "base/text/message_tidy.h"
#include "base/text/text_buf.h"
#include "history/notes/note_combine.h"
#include "history/notes/note_trie.h"
#include "history/notes/notes_commit.h"
#include "objects/hash/content_id.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"

namespace {

// Reads and changes notes attached to objects, kept in a trie that is loaded from one notes
// reference. notes_command settles which reference to use, passes it on through the environment,
// and hands the arguments to the handler of one sub-command, which parses its own options. The
// handlers load the trie with open_notes, look objects up in it, and commit after a change; list,
// show and a dry-run prune commit nothing. For add, append and edit, the option callbacks first
// collect text in the shared message, and create_note then turns that into a blob id, through the
// editor if needed.
const char *const notes_usage[] = {
    "vok notes [--ref <notes-ref>] [list [<object>]]",
    "vok notes [--ref <notes-ref>] add [-f] [-m <msg> | -F <file> | (-c | -C) <object>] [<object>]",
    "vok notes [--ref <notes-ref>] copy [-f] <from-object> <to-object>",
    "vok notes [--ref <notes-ref>] copy [-f] --stdin [--for-rewrite=<command>]",
    "vok notes [--ref <notes-ref>] append [-m <msg> | -F <file> | (-c | -C) <object>] [<object>]",
    "vok notes [--ref <notes-ref>] edit [<object>]",
    "vok notes [--ref <notes-ref>] show [<object>]",
    "vok notes [--ref <notes-ref>] remove [<object>]",
    "vok notes [--ref <notes-ref>] prune [-n | -v]",
    nullptr,
};

// With --ref, "notes/x" gets only top_prefix in front and becomes "refs/notes/x"; a bare "x" gets
// the whole notes_ref_prefix.
const char short_notes_prefix[] = "notes/";
const char top_prefix[] = "refs/";
// The file that holds a note being edited, in the repository directory.
const char edit_file_name[] = "NOTES_EDITMSG";
// The leading newline puts the first '#' at the start of a line even when the text written ahead
// of it does not end in a newline.
const char edit_template[] =
    "\n# Write the note above. Lines starting with '#' are dropped;\n"
    "# an empty note removes the note. The object:\n#\n";
const char comment_prefix[] = "# ";
// The program's own command that shows objects: it shows a note, and the
// object being annotated in the editor.
const char show_word[] = "show";
// The message file name that stands for standard input.
const char standard_input_name[] = "-";
// The first %s is "Added" or "Removed", the second the sub-command, as in "Added a note (vok notes
// append)".
const char log_format[] = "%s a note (vok notes %s)";
const char copy_message[] = "Copied a note (vok notes copy)";
const char remove_message[] = "Removed a note (vok notes remove)";
const char prune_message[] = "Removed the notes of missing objects (vok notes prune)";

// The message the options build.
struct notes_message {
    // Says that a text option was used, which the length of text cannot tell: -m "" sets it with
    // no text, so the editor stays closed and the empty result removes the note.
    int given = 0;
    // Set by -c alone; it opens the editor although text was given.
    int use_editor = 0;
    text_buf text;
};

// Shared because the option callbacks fill it during parsing and create_note uses it afterwards;
// notes_command resets it at the start and releases its text at the end.
notes_message message;

void separate_paragraph()
{
    // The first text gets no newline in front. Later ones do, so texts from repeated or mixed
    // options follow each other in command-line order.
    if (message.text.length)
        tbuf_append_byte(&message.text, '\n');
}

int text_option(const opt_desc *, const char *argument, int unset)
{
    if (unset || !argument)
        return -1;
    separate_paragraph();
    tbuf_append_text(&message.text, argument);
    // Tidies the whole buffer, not just the new part. The 0 keeps lines that start with '#',
    // unlike the 1 used on text from the editor.
    tbuf_tidy_lines(&message.text, 0);
    message.given = 1;
    return 0;
}

int file_option(const opt_desc *, const char *argument, int unset)
{
    if (unset || !argument)
        return -1;
    separate_paragraph();
    // A lone "-" reads descriptor 0, so a file of that name has to be given as "./-".
    if (!strcmp(argument, standard_input_name)) {
        if (tbuf_read_fd(&message.text, 0, 1024) < 0)
            fatal_errno_exit("cannot read the standard input");
    } else if (tbuf_read_path(&message.text, argument, 1024) < 0) {
        fatal_errno_exit("could not open or read '%s'", argument);
    }
    tbuf_tidy_lines(&message.text, 0);
    message.given = 1;
    return 0;
}

int reuse_option(const opt_desc *, const char *argument, int unset)
{
    if (unset || !argument)
        return -1;
    content_id id;
    if (revname_to_id(argument, &id))
        fatal_exit("not a valid object name: %s", argument);
    int type = 0;
    unsigned long size = 0;
    char *data = static_cast<char *>(odb_read_object(id, &type, &size, nullptr));
    // An empty object is refused like an unreadable one, so -C and -c cannot lead to an empty note
    // by accident; free accepts the null of a failed read.
    if (!data || !size) {
        free(data);
        fatal_exit("cannot read the object %s, or it is empty", argument);
    }
    separate_paragraph();
    // Appended by size, so embedded NUL bytes survive, and without tidying. A later -m or -F on
    // the same command line still tidies the whole buffer, this text included.
    tbuf_append(&message.text, data, size);
    free(data);
    message.given = 1;
    return 0;
}

int reedit_option(const opt_desc *option, const char *argument, int unset)
{
    // The one difference between -c and -C: the text is loaded in the same way, but create_note
    // then offers it in the editor.
    message.use_editor = 1;
    return reuse_option(option, argument, unset);
}

// Has no end entry, because add_or_append copies these four by index into a larger array. A new
// entry here has to be copied there too.
const opt_desc message_options[] = {
    {opt_type_callback, 'm', "message", nullptr, "message", "the note's text (repeated: paragraphs)",
     opt_flag_no_negate, text_option, 0},
    {opt_type_callback, 'F', "file", nullptr, "file", "the note's text from a file (- for standard input)",
     opt_flag_no_negate, file_option, 0},
    {opt_type_callback, 'c', "reedit-message", nullptr, "object",
     "start from this object's text, in the editor", opt_flag_no_negate, reedit_option, 0},
    {opt_type_callback, 'C', "reuse-message", nullptr, "object",
     "take this object's text as it is", opt_flag_no_negate, reuse_option, 0},
};

// Does not return, so callers can go on as if the argument count were within its limit.
VOK_NORETURN void too_many_arguments(const char *const *usage, const opt_desc *options)
{
    report_error("too many arguments");
    opt_usage_exit(usage, options);
}

content_id resolve_object(const char *name)
{
    content_id id;
    // Without a name the object is the one ref_head_name stands for. A name that does not resolve
    // ends the program, so callers need no check.
    if (revname_to_id(name ? name : ref_head_name, &id))
        fatal_exit("not a valid object name: %s", name ? name : ref_head_name);
    return id;
}

// The default trie, for a sub-command, with a reference that is a notes
// reference.
note_trie *open_notes(const char *subcommand)
{
    // Both checks run before anything is loaded, so a reference outside notes_ref_prefix, such as
    // a branch, stops the command before it can be read or committed to as notes.
    const char *name = notes_default_ref_name();
    if (strncmp(name, notes_ref_prefix, strlen(notes_ref_prefix)))
        fatal_exit("will not %s notes in %s: notes references live below %s", subcommand,
                   name, notes_ref_prefix);
    if (ref_check_name(name) != ref_name_valid)
        fatal_exit("'%s' is not a valid notes reference name", name);
    notes_init(nullptr, name, nullptr, 0);
    return &default_note_trie;
}

// Writes the summary of the object behind comment marks into fd.
void write_object_summary(int fd, const content_id &object)
{
    // --no-notes keeps the object's current note out of the summary, which is meant to describe
    // the object alone.
    const char *argv[] = {show_word, "--stat", "--no-notes", hex_from_content_id(object),
                          nullptr};
    child_spec child;
    proc_spec_from_argv(&child, argv, run_own_command | run_no_stdin);
    // Asks for a pipe: once proc_start has succeeded, child.out holds the descriptor to read the
    // output from, and this function has to close it.
    child.out = -1;
    if (proc_start(&child))
        fatal_exit("cannot start the summary of %s", hex_from_content_id(object));
    text_buf output;
    tbuf_scope output_scope(output);
    // Reads to the end of the output before proc_wait. The other way round, a child with more
    // output than the pipe holds would block on writing while this process waited for it.
    long got = tbuf_read_fd(&output, child.out, 0);
    // close comes first in the test so that it runs whether or not the read failed.
    if (close(child.out) || got < 0)
        fatal_exit("cannot read the summary of %s", hex_from_content_id(object));
    if (proc_wait(&child))
        fatal_exit("the summary of %s failed", hex_from_content_id(object));
    text_buf commented;
    tbuf_scope commented_scope(commented);
    // Puts the mark before each line and ends each with a newline. For "a\nb", the first round
    // takes bytes 0 to 1 and moves to 2, the second finds no newline and takes the rest, giving "#
    // a\n# b\n". Output ending in a newline gets no extra line, and empty output gives nothing.
    for (size_t at = 0; at < output.length;) {
        const char *newline =
            static_cast<const char *>(memchr(output.data + at, '\n', output.length - at));
        size_t end = newline ? size_t(newline - output.data) : output.length;
        tbuf_append_text(&commented, comment_prefix);
        tbuf_append(&commented, output.data + at, end - at);
        tbuf_append_byte(&commented, '\n');
        at = end + 1;
    }
    if (io_write_full(fd, commented.data, commented.length) < 0)
        fatal_errno_exit("cannot write the note file");
}

// The note text for object as a blob id (zero for an empty text).
content_id create_note(const content_id &object, int append, const content_id *previous)
{
    // Stays empty when no editor is used, and so also tells the end of the function whether there
    // is a file to mention or remove.
    std::string edit_path;
    // -m, -F and -C skip the editor; -c, or no text option at all, opens it.
    if (message.use_editor || !message.given) {
        edit_path = path_in_repo("%s", edit_file_name);
        // O_TRUNC drops text left by an earlier run that stopped before the unlink below; 0600
        // keeps the draft readable by its owner only.
        int fd = open(edit_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | compat_open_binary, 0600);
        if (fd < 0)
            fatal_errno_exit("could not create file '%s'", edit_path.c_str());
        if (message.given) {
            if (io_write_full(fd, message.text.data, message.text.length) < 0)
                fatal_errno_exit("could not write to '%s'", edit_path.c_str());
        } else if (previous && !append) {
            int type = 0;
            unsigned long size = 0;
            char *data = static_cast<char *>(odb_read_object(*previous, &type, &size, nullptr));
            if (data && size && io_write_full(fd, data, size) < 0)
                fatal_errno_exit("could not write to '%s'", edit_path.c_str());
            free(data);
        }
        if (io_write_full(fd, edit_template, strlen(edit_template)) < 0)
            fatal_errno_exit("could not write to '%s'", edit_path.c_str());
        write_object_summary(fd, object);
        if (close(fd))
            fatal_errno_exit("could not write to '%s'", edit_path.c_str());
        // Text from -c is in the file by now, so the buffer is emptied to hold only what comes
        // back from the editor.
        tbuf_clear(&message.text);
        if (editor_edit_file(edit_path.c_str(), &message.text, nullptr))
            fatal_exit("the editor failed; give the note with -m or -F instead");
        // The 1 drops the '#' lines, and with them the template and the object summary. If nothing
        // else was written, the text is empty and the note will be removed.
        tbuf_tidy_lines(&message.text, 1);
    }

    // Old text comes first, then a newline, then the new text: "a\n" and "b\n" give "a\n\nb\n".
    // With no new text the old note is written back alone, so an empty append keeps an existing
    // note rather than removing it.
    if (append && previous) {
        int type = 0;
        unsigned long size = 0;
        char *data = static_cast<char *>(odb_read_object(*previous, &type, &size, nullptr));
        if (data && size) {
            // Joined in a separate string because message.text is both a source and the
            // destination, and has to be cleared before it is refilled.
            std::string joined(data, size);
            if (message.text.length)
                joined += '\n';
            joined.append(message.text.data, message.text.length);
            tbuf_clear(&message.text);
            tbuf_append(&message.text, joined.data(), joined.size());
        }
        free(data);
    }

    // Stays zero for an empty text, which add_or_append takes as the request to remove the note.
    content_id note{};
    if (!message.text.length) {
        con_print_stream(stderr, "The note is empty: no note for %s\n", hex_from_content_id(object));
    } else if (odb_write_object(message.text.data, message.text.length,
                                odb_type_word(obj_type_blob), &note) < 0) {
        report_error("cannot write the note");
        // Leaves before the unlink below, so what was typed in the editor survives a failed write.
        if (!edit_path.empty())
            report_error("the text you wrote is kept in %s", edit_path.c_str());
        exit(128);
    }
    // Reached only when the text was empty or has been stored. A file that is already gone is no
    // reason to warn, and a failed removal does not fail the command.
    if (!edit_path.empty() && unlink(edit_path.c_str()) && errno != ENOENT)
        report_warning("cannot remove '%s': %s", edit_path.c_str(), strerror(errno));
    return note;
}

void commit_with_word(const char *subcommand, bool removed)
{
    // Only "add", "append" and "edit" arrive here; the longest result, "Removed a note (vok notes
    // append)", has 33 characters. snprintf would cut a longer one.
    char log[100];
    snprintf(log, sizeof log, log_format, removed ? "Removed" : "Added", subcommand);
    notes_commit(nullptr, log);
}

int list_notes_cb(const content_id &key, const content_id &value, const char *, void *)
{
    // The note's blob id comes first and the object it belongs to second, although the callback
    // receives them the other way round.
    out_printf("%s ", hex_from_content_id(value));
    out_printf("%s\n", hex_from_content_id(key));
    return 0;
}

int list_command(int argc, const char **argv, const char *prefix)
{
    const char *const usage[] = {"vok notes [list [<object>]]", nullptr};
    const opt_desc options[] = {opt_entry_end()};
    argc = opt_parse_args(argc, argv, prefix, options, usage, 0);
    if (argc > 1)
        too_many_arguments(usage, options);
    note_trie *trie = open_notes("list");
    // With an object, only the note's id is printed, and a missing note gives status 1. Without
    // one, the whole trie is listed, and an empty trie still gives 0.
    if (argc) {
        content_id object = resolve_object(argv[0]);
        const content_id *note = notes_get(trie, object);
        if (!note) {
            report_error("%s has no note", hex_from_content_id(object));
            return 1;
        }
        out_printf("%s\n", hex_from_content_id(*note));
        return 0;
    }
    notes_visit(trie, 0, list_notes_cb, nullptr);
    return 0;
}

int add_or_append(int argc, const char **argv, const char *prefix, const char *subcommand)
{
    // With both flags false the sub-command is "edit".
    bool adding = !strcmp(subcommand, "add");
    bool appending = !strcmp(subcommand, "append");
    int force = 0;
    const char *const add_usage[] = {"vok notes add [<options>] [<object>]", nullptr};
    const char *const append_usage[] = {"vok notes append [<options>] [<object>]", nullptr};
    const char *const edit_usage[] = {"vok notes edit [<object>]", nullptr};
    const char *const *usage = adding ? add_usage : appending ? append_usage : edit_usage;
    // Slot 4 is used by add alone, so append and edit do not know -f. No opt_entry_end() is put
    // in: the slots left empty have to read as the end of the list.
    opt_desc options[8] = {message_options[0], message_options[1], message_options[2],
                           message_options[3]};
    if (adding)
        options[4] = opt_entry_bool('f', "force", &force, "replace an existing note");
    argc = opt_parse_args(argc, argv, prefix, options, usage, 0);
    if (argc > 1)
        too_many_arguments(usage, options);
    // Only a message: edit goes on, and create_note still uses the given text, without the editor
    // unless it came from -c.
    if (!adding && !appending && message.given)
        con_print_stream(stderr, "edit takes its text from the editor; -m, -F, -c and -C "
                                 "belong to 'vok notes add -f', which replaces a note\n");
    content_id object = resolve_object(argc ? argv[0] : nullptr);
    note_trie *trie = open_notes(subcommand);
    const content_id *existing = notes_get(trie, object);
    // Keeps the old id by value while create_note runs. The zero id for an object without a note
    // is not passed on; create_note gets null instead.
    content_id previous = existing ? *existing : content_id{};
    // Only add refuses an existing note, and does so before the editor opens, so nobody writes a
    // text that is then turned down. append and edit are meant to work on one.
    if (adding && existing) {
        if (!force) {
            report_error("%s has a note already; -f replaces it", hex_from_content_id(object));
            return 1;
        }
        con_print_stream(stderr, "Replacing the note of %s\n", hex_from_content_id(object));
    }
    content_id note = create_note(object, appending, existing ? &previous : nullptr);
    bool removed = content_id_is_null(note);
    // The result of notes_remove is not looked at here, so an empty text for an object that had no
    // note is not an error.
    if (removed)
        notes_remove(trie, object);
    else
        notes_add(trie, object, note, notes_combine_overwrite);
    commit_with_word(subcommand, removed);
    return 0;
}

int copy_from_input(int force, const char *rewrite_command)
{
    notes_remap_state *state = nullptr;
    // With a rewrite command the remap state takes the place of the trie from open_notes, and
    // force has no effect. A null state ends the command with success before any input is read.
    if (rewrite_command) {
        state = notes_remap_begin(rewrite_command);
        if (!state)
            return 0;
    } else {
        open_notes("copy");
    }
    int result = 0;
    text_buf line;
    tbuf_scope line_scope(line);
    while (!tbuf_read_line(&line, stdin, '\n')) {
        std::string text(line.data, line.length);
        size_t blank = text.find_first_of(" \t");
        if (blank == std::string::npos)
            fatal_exit("not two object names: '%s'", text.c_str());
        std::string from = text.substr(0, blank);
        // Skips the run of blanks between the names: in "a1  b2 x" the first blank is at 2 and the
        // second name starts at 4. If only blanks follow, text.size() gives an empty name, where
        // substr with npos would throw.
        std::string to = text.substr(text.find_first_not_of(" \t", blank) == std::string::npos
                                         ? text.size()
                                         : text.find_first_not_of(" \t", blank));
        // Anything after the second name is ignored, so "b2 x" becomes "b2".
        size_t space = to.find_first_of(" \t");
        if (space != std::string::npos)
            to.resize(space);
        // Removes the carriage return of a line that ended in "\r\n".
        while (!to.empty() && (to.back() == ' ' || to.back() == '\t' || to.back() == '\r'))
            to.pop_back();
        // Like an unknown name below, a malformed line ends the program before the commit after
        // the loop, so pairs copied earlier in a plain --stdin run are not recorded.
        if (to.empty())
            fatal_exit("not two object names: '%s'", text.c_str());
        content_id from_id;
        content_id to_id;
        if (revname_to_id(from.c_str(), &from_id))
            fatal_exit("not a valid object name: %s", from.c_str());
        if (revname_to_id(to.c_str(), &to_id))
            fatal_exit("not a valid object name: %s", to.c_str());
        int failed = state ? notes_remap_one(state, from_id, to_id)
                           : notes_copy(nullptr, from_id, to_id, force, notes_combine_overwrite);
        // A pair that cannot be copied does not stop the rest: the loop goes on, the successful
        // copies are still committed, and the status becomes 1.
        if (failed) {
            report_error("could not copy the note of %s to %s", from.c_str(), to.c_str());
            result = 1;
        }
    }
    if (state) {
        notes_remap_end(state);
    } else {
        // One commit covers all the pairs of the run.
        notes_commit(nullptr, copy_message);
        notes_free(nullptr);
    }
    return result;
}

int copy_command(int argc, const char **argv, const char *prefix)
{
    int force = 0;
    int from_input = 0;
    const char *rewrite_command = nullptr;
    const char *const usage[] = {"vok notes copy [<options>] <from-object> <to-object>",
                                 "vok notes copy --stdin [<from-object> <to-object>]...",
                                 nullptr};
    const opt_desc options[] = {
        opt_entry_bool('f', "force", &force, "replace an existing note"),
        opt_entry_bool(0, "stdin", &from_input, "read pairs of objects from standard input"),
        opt_entry_text(0, "for-rewrite", &rewrite_command, "command",
                       "copy as the rewrite copy of <command> would"),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, prefix, options, usage, 0);
    // --for-rewrite reads pairs from standard input even without --stdin. Objects on the command
    // line are refused in both cases.
    if (from_input || rewrite_command) {
        if (argc)
            too_many_arguments(usage, options);
        return copy_from_input(force, rewrite_command);
    }
    if (argc < 2) {
        report_error("copy needs the object with the note and the object to get it");
        opt_usage_exit(usage, options);
    }
    if (argc > 2)
        too_many_arguments(usage, options);
    content_id from = resolve_object(argv[0]);
    content_id to = resolve_object(argv[1]);
    note_trie *trie = open_notes("copy");
    if (notes_get(trie, to)) {
        if (!force) {
            report_error("%s has a note already; -f replaces it", hex_from_content_id(to));
            return 1;
        }
        con_print_stream(stderr, "Replacing the note of %s\n", hex_from_content_id(to));
    }
    const content_id *note = notes_get(trie, from);
    if (!note) {
        report_error("%s has no note to copy", hex_from_content_id(from));
        return 1;
    }
    // Both objects then refer to the same blob: only the id is entered again, and no new object is
    // written.
    notes_add(trie, to, *note, notes_combine_overwrite);
    notes_commit(trie, copy_message);
    return 0;
}

int show_command(int argc, const char **argv, const char *prefix)
{
    const char *const usage[] = {"vok notes show [<object>]", nullptr};
    const opt_desc options[] = {opt_entry_end()};
    argc = opt_parse_args(argc, argv, prefix, options, usage, 0);
    if (argc > 1)
        too_many_arguments(usage, options);
    content_id object = resolve_object(argc ? argv[0] : nullptr);
    note_trie *trie = open_notes("show");
    const content_id *note = notes_get(trie, object);
    if (!note) {
        report_error("%s has no note", hex_from_content_id(object));
        return 1;
    }
    const char *show_argv[] = {show_word, hex_from_content_id(*note), nullptr};
    // Any failure of the child, whatever its status, becomes 1.
    return proc_run_argv(show_argv, run_own_command) ? 1 : 0;
}

int remove_command(int argc, const char **argv, const char *prefix)
{
    const char *const usage[] = {"vok notes remove [<object>]", nullptr};
    const opt_desc options[] = {opt_entry_end()};
    argc = opt_parse_args(argc, argv, prefix, options, usage, 0);
    if (argc > 1)
        too_many_arguments(usage, options);
    content_id object = resolve_object(argc ? argv[0] : nullptr);
    note_trie *trie = open_notes("remove");
    // A nonzero result means there was nothing to remove; leaving here avoids a commit without a
    // change.
    if (notes_remove(trie, object)) {
        con_print_stream(stderr, "%s has no note\n", hex_from_content_id(object));
        return 1;
    }
    con_print_stream(stderr, "Removed the note of %s\n", hex_from_content_id(object));
    notes_commit(trie, remove_message);
    return 0;
}

int prune_command(int argc, const char **argv, const char *prefix)
{
    int dry_run = 0;
    int verbose = 0;
    const char *const usage[] = {"vok notes prune [<options>]", nullptr};
    const opt_desc options[] = {
        opt_entry_bool('n', "dry-run", &dry_run, "print what would go, remove nothing"),
        opt_entry_bool('v', "verbose", &verbose, "print each object whose note goes"),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, prefix, options, usage, 0);
    if (argc)
        too_many_arguments(usage, options);
    note_trie *trie = open_notes("prune");
    // A dry run is always verbose, since its printed list is its only result: -n gives both flags,
    // -v only the verbose one, neither gives 0.
    notes_prune(trie, dry_run ? notes_prune_verbose | notes_prune_dry_run
                              : verbose ? notes_prune_verbose : 0);
    if (!dry_run)
        notes_commit(trie, prune_message);
    return 0;
}

} // namespace

int notes_command(int argc, const char **argv, const char *prefix)
{
    const char *notes_ref = nullptr;
    // Clears what an earlier call in the same process may have collected.
    message = notes_message{};
    const opt_desc options[] = {
        opt_entry_text(0, "ref", &notes_ref, "notes-ref", "work on the notes of <notes-ref>"),
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    // Stops at the sub-command word, so options after it, such as -m, are left for that handler's
    // own parse.
    argc = opt_parse_args(argc, argv, prefix, options, notes_usage, opt_parse_stop_at_word);

    // A name already below notes_ref_prefix is kept. Others are extended, so "refs/heads/x" does
    // not name a branch but ends up below notes_ref_prefix.
    if (notes_ref) {
        std::string name = notes_ref;
        if (strncmp(notes_ref, notes_ref_prefix, strlen(notes_ref_prefix))) {
            if (!strncmp(notes_ref, short_notes_prefix, strlen(short_notes_prefix)))
                name = std::string(top_prefix) + notes_ref;
            else
                name = std::string(notes_ref_prefix) + notes_ref;
        }
        // This has to come before the handlers run: open_notes takes no name and asks
        // notes_default_ref_name for it.
        env_set_var(notes_ref_variable, name.c_str(), 1);
    }

    const char *word = argc ? argv[0] : "list";
    // Takes the place of the missing arguments. The handlers' parse treats argv[0] as the command
    // word, so it has to be present even when nothing was typed.
    const char *none[] = {"list", nullptr};
    if (!argc) {
        argc = 1;
        argv = none;
    }
    // Releases the collected text on each return below, whichever handler ran.
    tbuf_scope message_scope(message.text);
    if (!strcmp(word, "list"))
        return list_command(argc, argv, prefix);
    if (!strcmp(word, "add") || !strcmp(word, "append") || !strcmp(word, "edit"))
        return add_or_append(argc, argv, prefix, word);
    if (!strcmp(word, "copy"))
        return copy_command(argc, argv, prefix);
    if (!strcmp(word, "show"))
        return show_command(argc, argv, prefix);
    if (!strcmp(word, "remove"))
        return remove_command(argc, argv, prefix);
    if (!strcmp(word, "prune"))
        return prune_command(argc, argv, prefix);
    report_error("no notes sub-command '%s'", word);
    opt_usage_exit(notes_usage, options);
}
