// The tag command.
#include "refs/commands/tag.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "base/config/config.h"
#include "base/files/io.h"
#include "base/files/path.h"
#include "base/ident/ident.h"
#include "base/locations/path_buffers.h"
#include "base/options/commit_chain_option.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/process/editor.h"
#include "base/process/run_command.h"
#include "base/report/report.h"
#include "base/text/message_tidy.h"
#include "base/text/text_buf.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "objects/records/object_table.h"
#include "objects/store/object_store.h"
#include "platform/fnmatch.h"
#include "platform/platform.h"
#include "refs/names/ref_names.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"
#include "refs/tags/tag_sign.h"
#include "refs/tags/tag_text.h"
#include "refs/update/ref_update.h"

namespace {

// Lists, deletes, verifies or creates tags, with tag_command choosing one mode from the parsed
// options. Listing passes a listing to list_one for the visited tags; deleting and verifying share
// for_each_named, which resolves the names and hands them to delete_one or verify_one. Creation
// resolves the object, checks the reference name and its present value, builds and optionally
// signs a tag object, and writes the reference last, so an earlier failure leaves the reference as
// it was. The -m and --contains options work through variables at file scope, which tag_command
// clears before it parses.
const char *const tag_usage[] = {
    "vok tag [-a | -s | -u <key-id>] [-f] [-m <msg> | -F <file>] <tagname> [<object>]",
    "vok tag -d <tagname>...",
    "vok tag -l [-n[<num>]] [--contains <commit>] [<pattern>]",
    "vok tag -v <tagname>...",
    nullptr,
};

// The file that holds a message being edited, in the repository directory.
const char message_file_name[] = "TAG_EDITMSG";
// Written into it for a new tag.
const char message_template[] = "\n# Write the tag message.\n";
// Indentation of the second and later message lines of a listing.
const char listing_indent[] = "    ";
// The message file name that stands for standard input.
const char standard_input_name[] = "-";

// What list_one needs for its decisions, handed through the visitor's void pointer. It borrows the
// pattern and the commit chain, so both must outlive the visit.
struct listing {
    const char *pattern;
    // 0 prints the name alone; a positive count adds at most that many message lines.
    int lines;
    // Null turns the history test off.
    commit_chain *contains;
};

// Prints up to count message lines of the object (stopping at a signature).
void print_message_lines(const content_id &id, int count)
{
    int type;
    unsigned long size;
    char *text = static_cast<char *>(odb_read_object(id, &type, &size, nullptr));
    // list_one has already put the name on the row, so an unreadable or empty object must still
    // end the line. Freeing null is harmless.
    if (!text || !size) {
        free(text);
        out_byte('\n');
        return;
    }
    // The header ends at the first empty line and the message starts right after it. Without one
    // there is no message to show.
    const char *blank = strstr(text, "\n\n");
    if (!blank) {
        free(text);
        out_byte('\n');
        return;
    }
    const char *at = blank + 2;
    const char *end = text + tag_signed_length(text, size);
    // With a count of 2 and message lines One, Two and Three, the first pass writes One, the
    // second a newline, four spaces and Two, and then the loop ends. The newline comes before a
    // line, not after it, so the byte written below ends the row exactly once.
    for (int shown = 0; shown < count && at < end; shown++) {
        const char *newline = static_cast<const char *>(memchr(at, '\n', size_t(end - at)));
        // The last line may lack a newline; it then runs to the end, and setting at to end stops
        // the loop.
        const char *line_end = newline ? newline : end;
        if (shown)
            out_printf("\n%s", listing_indent);
        out_write(at, size_t(line_end - at));
        at = newline ? newline + 1 : end;
    }
    out_byte('\n');
    free(text);
}

// Filters run from cheap to costly: the name pattern first, then the history test, which has to
// load a commit. A skipped tag returns 0 just as a printed one does.
int list_one(const char *name, const content_id &id, unsigned, void *data)
{
    auto *wanted = static_cast<listing *>(data);
    // With flags of 0 a * also matches slashes, so v* takes v1/rc as well as v1.
    if (fnmatch(wanted->pattern, name, 0))
        return 0;
    if (wanted->contains) {
        // The id may be that of a tag object, so it is peeled to a commit first. A tag that leads
        // to no loadable commit is left out of the listing.
        commit_rec *commit = commit_from_id_peeled(id, 1);
        if (!commit || commit_load(commit) || !commit_descends_from_any(commit, wanted->contains))
            return 0;
    }
    if (!wanted->lines) {
        out_printf("%s\n", name);
        return 0;
    }
    out_printf("%-15s ", name);
    print_message_lines(id, wanted->lines);
    return 0;
}

// The full reference name of a tag, or an empty text after an error: it
// must fit a path and obey the name rules, so that no tag name reaches
// another file than a tag reference.
std::string tag_ref_name(const char *name)
{
    std::string full = std::string(ref_tag_prefix) + name;
    // The limit applies to the whole reference name, prefix included. The error shows at most 50
    // bytes of the given name.
    if (full.size() > path_max_length) {
        report_error("the tag name is too long: %.*s...", 50, name);
        return std::string();
    }
    if (ref_check_name(full.c_str()) != ref_name_valid) {
        report_error("'%s' is not a valid tag name", name);
        return std::string();
    }
    return full;
}

using tag_each_fn = int (*)(const char *name, const char *ref_name, const content_id &id);

// A bad or unknown name is reported and the loop goes on, so one failure does not stop the names
// after it. The result is 1 if some name failed, and 0 for an empty list.
int for_each_named(int argc, const char **argv, tag_each_fn callback)
{
    int result = 0;
    for (int i = 0; i < argc; i++) {
        std::string ref_name = tag_ref_name(argv[i]);
        if (ref_name.empty()) {
            result = 1;
            continue;
        }
        content_id id;
        if (ref_read_id(ref_name.c_str(), &id)) {
            report_error("no tag named '%s'", argv[i]);
            result = 1;
            continue;
        }
        if (callback(argv[i], ref_name.c_str(), id))
            result = 1;
    }
    return result;
}

// Passes the id that for_each_named just read as the expected old value, so the value checked is
// also the one printed.
int delete_one(const char *name, const char *ref_name, const content_id &id)
{
    if (ref_remove(ref_name, &id, 0))
        return 1;
    out_printf("Deleted tag '%s' (it was %s)\n", name, revname_shortest_abbrev(id, 7));
    return 0;
}

// Runs this program's own verify-tag as a child process. It gets the object id instead of the
// name, so a branch with the same name cannot be picked up in place of the tag.
int verify_one(const char *name, const char *, const content_id &id)
{
    const char *argv[] = {"verify-tag", "-v", hex_from_content_id(id), nullptr};
    if (proc_run_argv(argv, run_own_command))
        return report_error("could not verify the tag '%s'", name);
    return 0;
}

// The message options: repeated -m texts become paragraphs.
text_buf given_message;
// Kept apart from the text length, because -m with an empty argument still counts as a given
// message and must not open the editor.
int message_given;

int message_option(const opt_desc *, const char *argument, int unset)
{
    if (unset || !argument)
        return -1;
    // The separator depends on text already present: -m a -m b gives a, an empty line and b, while
    // an empty first text adds no separator.
    if (given_message.length)
        tbuf_append_text(&given_message, "\n\n");
    tbuf_append_text(&given_message, argument);
    message_given = 1;
    return 0;
}

// Filled by the --contains callback while options are parsed; a bare --contains stands for HEAD.
// Null afterwards means the option was not used.
commit_chain *contains_list;

// Asks for the message in the editor: the message file is left in place
// for the caller to remove. Exits with 1 when the editor fails.
void edit_message(text_buf *message, const content_id &previous, const char *path)
{
    text_buf initial;
    tbuf_scope initial_scope(initial);
    int type = 0;
    unsigned long size = 0;
    char *old = nullptr;
    // A replaced annotated tag supplies its old message as the starting text. A null id, a tag
    // that points straight at another kind of object, or a failed read falls through to the
    // template. Only the last condition allocates, so the else branch has nothing to free.
    if (!content_id_is_null(previous) &&
        odb_object_type(previous, nullptr) == obj_type_tag &&
        (old = static_cast<char *>(odb_read_object(previous, &type, &size, nullptr)))) {
        tag_append_message(&initial, old, size);
        free(old);
    } else {
        tbuf_append_text(&initial, message_template);
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | compat_open_binary, 0600);
    if (fd < 0)
        fatal_errno_exit("could not create file '%s'", path);
    // The file is closed before the editor opens it, and the result of close counts because some
    // write errors show up only then.
    if (io_write_full(fd, initial.data, initial.length) < 0 || close(fd))
        fatal_errno_exit("could not write to file '%s'", path);
    if (editor_edit_file(path, message, nullptr)) {
        con_print_stream(stderr, "Give the message with -m or -F instead.\n");
        exit(1);
    }
}

} // namespace

int tag_command(int argc, const char **argv, const char *prefix)
{
    int list = 0;
    // -1 means that -n was absent, which the checks below tell apart from a given count. A bare -n
    // stores 1.
    int lines = -1;
    int remove = 0;
    int verify = 0;
    int annotate = 0;
    int sign = 0;
    int force = 0;
    const char *message_file = nullptr;
    const char *key_id = nullptr;
    // These outlive a call, and message_option appends to them, so text from an earlier call would
    // otherwise run into this one.
    tbuf_clear(&given_message);
    message_given = 0;
    contains_list = nullptr;
    const opt_desc options[] = {
        opt_entry_bool('l', nullptr, &list, "list tags"),
        {opt_type_integer, 'n', nullptr, &lines, "n", "show <n> lines of each message",
         opt_flag_optional_arg, nullptr, 1},
        opt_entry_bool('d', nullptr, &remove, "delete tags"),
        opt_entry_bool('v', nullptr, &verify, "verify tags"),
        opt_entry_group("Tag creation options"),
        opt_entry_bool('a', nullptr, &annotate, "make an annotated tag"),
        opt_entry_callback('m', nullptr, nullptr, "message", "the message (repeated: paragraphs)", message_option),
        opt_entry_filename('F', nullptr, &message_file, "file", "take the message from a file (- for standard input)"),
        opt_entry_bool('s', nullptr, &sign, "make a signed annotated tag"),
        opt_entry_text('u', nullptr, &key_id, "key-id", "sign with this key"),
        opt_entry_bool('f', "force", &force, "replace an existing tag"),
        opt_entry_group("Tag listing options"),
        {opt_type_callback, 0, "contains", &contains_list, "commit",
         "list only tags whose history holds the commit", opt_flag_optional_arg,
         opt_cb_commit_chain, reinterpret_cast<intptr_t>("HEAD")},
        opt_entry_end(),
    };
    cfg_read_all(tag_signing_config, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, tag_usage, 0);

    // -u implies -s, and -s implies -a. The key is set after the configuration has been read, so
    // the option has the last word.
    if (key_id) {
        sign = 1;
        tag_set_signing_key(key_id);
    }
    if (sign)
        annotate = 1;
    if (!argc && !remove && !verify)
        list = 1;
    // A bare tag command has become a listing by now, so -a or -f without a tag name also ends
    // here with the usage text.
    if ((annotate || message_given || message_file || force) && (list || remove || verify))
        opt_usage_exit(tag_usage, options);
    // The flags add up to the number of chosen modes; -d with -v gives 2.
    if (list + remove + verify > 1)
        opt_usage_exit(tag_usage, options);

    if (list) {
        listing wanted{argc ? argv[0] : "*", lines < 0 ? 0 : lines, contains_list};
        ref_visit_tags(list_one, &wanted);
        commit_chain_release(contains_list);
        return 0;
    }
    if (lines >= 0)
        fatal_exit("-n applies to listing only");
    if (contains_list)
        fatal_exit("--contains applies to listing only");
    if (remove)
        return for_each_named(argc, argv, delete_one);
    if (verify)
        return for_each_named(argc, argv, verify_one);

    // Creation.
    if (argc > 2)
        fatal_exit("too many arguments: a tag name and at most one object");
    // At least one argument is left here: without any, the command has either switched to listing
    // or finished in one of the branches above.
    const char *name = argv[0];
    const char *object_name = argc == 2 ? argv[1] : ref_head_name;

    text_buf message;
    tbuf_scope message_scope(message);
    if (message_given) {
        if (message_file)
            fatal_exit("-m and -F exclude each other");
        annotate = 1;
        tbuf_append(&message, given_message.data, given_message.length);
    } else if (message_file) {
        annotate = 1;
        long got = !strcmp(message_file, standard_input_name)
                       ? tbuf_read_fd(&message, 0, 1024)
                       : tbuf_read_path(&message, message_file, 1024);
        if (got < 0)
            fatal_errno_exit("could not read the message file '%s'", message_file);
    }

    content_id object;
    if (revname_to_id(object_name, &object))
        fatal_exit("not a valid object name: %s", object_name);
    std::string ref_name = tag_ref_name(name);
    if (ref_name.empty())
        exit(128);
    content_id previous{};
    // A result of 0 means the tag exists. This is settled before the editor opens, so no message
    // is written for a tag that will be refused.
    if (!ref_read_id(ref_name.c_str(), &previous)) {
        if (!force)
            fatal_exit("the tag '%s' exists already (-f replaces it)", name);
    } else {
        // The null id stands for no earlier tag; edit_message tests for it, and it goes to the
        // guard as the old value.
        previous = content_id{};
    }

    // A lightweight tag refers to the object itself. For an annotated one, writing the tag object
    // replaces this id.
    content_id new_id = object;
    if (annotate) {
        int type = odb_object_type(object, nullptr);
        if (type < 1)
            fatal_exit("cannot tell the type of %s", object_name);
        text_buf text;
        tbuf_scope text_scope(text);
        tag_append_header(&text, object, odb_type_word(type), name,
                          ident_committer_line(ident_flag_strict));

        const char *edit_path = nullptr;
        std::string edit_path_text;
        if (message_given || message_file) {
            tbuf_tidy_lines(&message, 1);
        } else {
            edit_path_text = path_in_repo("%s", message_file_name);
            edit_path = edit_path_text.c_str();
            edit_message(&message, previous, edit_path);
            tbuf_tidy_lines(&message, 1);
            // Only the editor path gives up on an empty message; one given by -m or -F may be
            // empty.
            if (!message.length)
                fatal_exit("the tag message is empty; no tag made");
        }
        tbuf_append(&text, message.data, message.length);

        int failed = 0;
        if (sign) {
            std::string key;
            if (tag_signing_key_cfg) {
                key = tag_signing_key_cfg;
            } else {
                // Without a configured key, the committer line up to and including the first >
                // selects it: Name <mail> 1700000000 +0000 becomes Name <mail>.
                const char *tagger = ident_committer_line(ident_flag_strict);
                const char *close = strchr(tagger, '>');
                key.assign(tagger, close ? size_t(close - tagger + 1) : strlen(tagger));
            }
            if (tag_sign_buffer(&text, key.c_str()))
                failed = report_error("could not sign the tag");
        }
        // Signing works on the finished header and message, so it has to come before the write. If
        // it failed, no object is written.
        if (!failed && odb_write_object(text.data, text.length, odb_type_word(obj_type_tag),
                                        &new_id) < 0)
            failed = report_error("could not write the tag object");
        if (failed) {
            if (edit_path)
                con_print_stream(stderr, "The message you wrote is kept in %s\n", edit_path);
            exit(128);
        }
        // The edited file is removed only once the tag object holds its text; the failure branch
        // above leaves it and prints its path.
        if (edit_path)
            io_unlink_reporting(edit_path);
    }

    // The value read before the message was composed is the expected old value, since the editor
    // may have been open for a long time in between.
    ref_guard *guard = ref_guard_take_checked(ref_name.c_str(), &previous, 0);
    if (!guard)
        fatal_exit("cannot lock the reference %s", ref_name.c_str());
    if (ref_guard_write(guard, new_id, nullptr) < 0)
        fatal_exit("cannot update the reference %s", ref_name.c_str());
    if (force && content_id_compare(previous, new_id))
        out_printf("Moved tag '%s' (it was %s)\n", name, revname_shortest_abbrev(previous, 7));
    return 0;
}
