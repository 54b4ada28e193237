// The object inspection command.
#include "objects/commands/cat_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/config/config.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "base/time/date.h"
#include "diff/drivers/diff_driver.h"
#include "history/line_origin/origin_board.h"
#include "objects/commands/ls_tree.h"
#include "objects/records/object_table.h"
#include "objects/records/tag.h"
#include "objects/store/blob_stream.h"
#include "objects/store/object_store.h"
#include "refs/revision/revision.h"

namespace {

// Answers questions about stored objects on standard output. object_inspect_command reads the
// configuration, turns the options into a mode or a batch choice, then either resolves one name
// and switches on the mode or hands over to run_batch, which works through names from standard
// input. Blobs the store counts as large go out through write_streamed in pieces; other contents
// are read whole, written and freed here. With a single object a failure ends the program, while
// in batch mode a name that finds nothing gets a reply and the loop goes on.
const char *const cat_file_usage[] = {
    "vok cat-file (-t | -s | -e | -p | <type> | --textconv) <object>",
    "vok cat-file (--batch | --batch-check) < <list-of-objects>",
    nullptr,
};

// Batch modes.
constexpr int batch_with_contents = 1;
constexpr int batch_summary_only = 2;

// The word of the tree listing command, the first word of its vector.
const char tree_list_word[] = "ls-tree";

void write_out(const void *data, size_t length)
{
    out_write(data, length);
}

void write_text(const text_buf &text)
{
    write_out(text.data, text.length);
}

// Appends the tagger line (line_end is its newline or the text's end) with
// its time and zone replaced by the formatted date.
void append_tagger_line(text_buf *out, const char *line, const char *line_end)
{
    // The search stops at line_end, so a '>' in a later line is not taken for this one's. With no
    // '>' in the line, digit starts at line_end and the line takes the unchanged path below.
    const char *close = static_cast<const char *>(memchr(line, '>', size_t(line_end - line)));
    const char *digit = close ? close + 1 : line_end;
    while (digit < line_end && *digit == ' ')
        digit++;
    if (digit == line_end) {
        tbuf_append(out, line, size_t(line_end - line));
        // The newline is written even when line_end is the end of the text, so a tagger line that
        // closes the text without one gains it.
        tbuf_append_byte(out, '\n');
        return;
    }
    // What follows is the date; without a time there (or one that cannot
    // be shown) no date is shown.
    int64_t seconds;
    int zone;
    date_read_stamp(digit, line_end, &seconds, &zone);
    const char *date = date_format(seconds, zone, date_mode_normal);
    // Keeps the line up to the first character of the time, spaces included: of "tagger T <t@e> 0
    // +0000" the first 15 bytes stay and the date follows. With a null date the line ends right
    // after them.
    tbuf_append(out, line, size_t(digit - line));
    tbuf_append_text(out, date ? date : "");
    tbuf_append_byte(out, '\n');
}

bool is_large_blob(const content_id &id)
{
    // The store call wants a place for the size; no caller here needs it, so it is dropped.
    unsigned long size = 0;
    return odb_is_large_blob(id, &size);
}

// Writes the content of the object in pieces as they are checked; a
// damaged object ends the program after what came before its damage.
void write_streamed(const content_id &id, const char *name)
{
    int type = 0;
    unsigned long size = 0;
    odb_stream *stream = odb_stream_open(id, &type, &size);
    if (!stream)
        fatal_exit("cannot read object %s", name);
    if (odb_stream_write_out(stream))
        fatal_exit("cannot read object %s", name);
}

// Writes the object in its readable form; the command's result.
int show_readable(const content_id &id, const char *name)
{
    // The type is asked for before any content is read, so that a tree can go to the listing and a
    // large blob to the stream without being loaded whole.
    int type = odb_object_type(id, nullptr);
    if (type < 0)
        fatal_exit("not a valid object: %s", name);
    if (type == obj_type_tree) {
        // The listing command takes an argument vector like the program's own, so its word comes
        // first; the count of 2 leaves out the closing null. It is handed the name, not the id
        // already found.
        const char *words[] = {tree_list_word, name, nullptr};
        return tree_list_command(2, words, nullptr);
    }
    if (type == obj_type_blob && is_large_blob(id)) {
        write_streamed(id, name);
        return 0;
    }
    unsigned long size;
    void *data = odb_read_object(id, &type, &size, nullptr);
    if (!data)
        fatal_exit("cannot read object %s", name);
    if (type == obj_type_tag) {
        text_buf text;
        tbuf_scope release(text);
        objshow_readable_tag(&text, static_cast<const char *>(data), size);
        write_text(text);
    } else {
        write_out(data, size);
    }
    free(data);
    return 0;
}

// Each answer is put together in reply, cleared for every line, and ends with out_end_record,
// missing ones included. Contents are written raw: trees and tags get no readable form here.
int run_batch(int with_contents)
{
    text_buf line;
    tbuf_scope release_line(line);
    text_buf reply;
    tbuf_scope release_reply(reply);
    while (tbuf_read_line(&line, stdin, '\n') != EOF) {
        tbuf_clear(&reply);
        content_id id;
        unsigned long size = 0;
        // Stays -1 when the name does not resolve or the store lacks the object, so both cases
        // share the missing reply with a negative type from the store.
        int type = -1;
        if (!revname_to_id(line.data, &id) && odb_has_object(id))
            type = odb_object_type(id, &size);
        if (type < 0) {
            tbuf_printf(&reply, "%s missing\n", line.data);
            write_text(reply);
            out_end_record();
            continue;
        }
        tbuf_printf(&reply, "%s %s %lu\n", hex_from_content_id(id), obj_type_name(type), size);
        write_text(reply);
        // The size already at hand rules out small blobs before the store is asked again.
        if (with_contents && type == obj_type_blob && size >= odb_large_blob_size &&
            is_large_blob(id)) {
            write_streamed(id, hex_from_content_id(id));
            write_out("\n", 1);
        } else if (with_contents) {
            unsigned long read_size;
            void *data = odb_read_object(id, &type, &read_size, nullptr);
            if (!data)
                fatal_exit("cannot read object %s", hex_from_content_id(id));
            write_out(data, read_size);
            // This newline is not part of the size in the summary line: for a blob "deep\n" the
            // summary says 5, and 6 bytes follow it. A reader must take size bytes and then skip
            // one.
            write_out("\n", 1);
            free(data);
        }
        out_end_record();
    }
    return 0;
}

} // namespace

int objshow_read_config(const char *key, const char *value, void *data)
{
    // A 1 from the diff drivers becomes success and stops there; a 0 passes the key on to the
    // default handler; any other result is returned as -1.
    switch (diff_driver_config(key, value)) {
    case 1:
        return 0;
    case 0:
        return cfg_default_handler(key, value, data);
    default:
        return -1;
    }
}

void objshow_readable_tag(text_buf *out, const char *text, size_t size)
{
    const char *end = text + size;
    size_t keyword_length = strlen(tag_tagger_keyword);
    const char *line = text;
    // An empty line ends the header, so a line of the message that starts like a tagger line is
    // never reached. Empty text skips the loop and appends nothing.
    while (line < end && *line != '\n') {
        const char *line_end = static_cast<const char *>(memchr(line, '\n', size_t(end - line)));
        if (size_t(end - line) >= keyword_length &&
            !memcmp(line, tag_tagger_keyword, keyword_length)) {
            const char *stop = line_end ? line_end : end;
            tbuf_append(out, text, size_t(line - text));
            append_tagger_line(out, line, stop);
            // append_tagger_line has already written the newline at line_end, so the rest starts
            // one byte after it.
            if (line_end)
                tbuf_append(out, line_end + 1, size_t(end - line_end - 1));
            return;
        }
        if (!line_end)
            break;
        line = line_end + 1;
    }
    tbuf_append(out, text, size);
}

int object_inspect_command(int argc, const char **argv, const char *prefix)
{
    int mode = 0;
    int batch = 0;
    const opt_desc options[] = {
        opt_entry_group("<type> can be one of: blob, tree, commit, tag"),
        opt_entry_set_int('t', nullptr, &mode, "show object type", 't'),
        opt_entry_set_int('s', nullptr, &mode, "show object size", 's'),
        opt_entry_set_int('e', nullptr, &mode, "exit with zero when the object exists", 'e'),
        opt_entry_set_int('p', nullptr, &mode, "pretty-print the object's content", 'p'),
        opt_entry_set_int(0, "textconv", &mode,
                          "for blob objects, show the content converted by its diff driver", 'c'),
        opt_entry_set_int(0, "batch", &batch,
                          "show info and content of objects fed from the standard input",
                          batch_with_contents),
        opt_entry_set_int(0, "batch-check", &batch,
                          "show info about objects fed from the standard input",
                          batch_summary_only),
        opt_entry_end(),
    };

    cfg_read_all(objshow_read_config, nullptr);
    // Counts the command word too: one or two arguments must follow it.
    if (argc != 2 && argc != 3)
        opt_usage_exit(cat_file_usage, options);
    argc = opt_parse_args(argc, argv, prefix, options, cat_file_usage, 0);
    // The command word is gone from argc by now. A mode takes one object and excludes batch, batch
    // takes no arguments, and the plain form takes a type and an object; "-t --batch" passes the
    // count above but fails here.
    bool fits = mode ? argc == 1 && !batch : batch ? argc == 0 : argc == 2;
    if (!fits)
        opt_usage_exit(cat_file_usage, options);
    if (batch)
        return run_batch(batch == batch_with_contents);

    const char *type_word = mode ? nullptr : argv[0];
    const char *name = mode ? argv[0] : argv[1];
    content_id id;
    revname_context context;
    if (revname_resolve_with_context(name, &id, &context, 1, prefix))
        fatal_exit("not a valid object name: %s", name);

    unsigned long size;
    int type;
    switch (mode) {
    case 0: {
        // Only an object that is itself a large blob is streamed; a tag leading to one goes
        // through the peeling read below.
        if (!strcmp(type_word, obj_type_name(obj_type_blob)) && is_large_blob(id)) {
            write_streamed(id, name);
            return 0;
        }
        void *data = odb_read_peeled_as(id, type_word, &size, nullptr);
        if (!data)
            fatal_exit("cannot read %s as a %s", name, type_word);
        write_out(data, size);
        free(data);
        return 0;
    }
    case 't':
    case 's': {
        type = odb_object_type(id, &size);
        if (type < 0)
            fatal_exit("not a valid object: %s", name);
        text_buf reply;
        tbuf_scope release(reply);
        if (mode == 't')
            tbuf_printf(&reply, "%s\n", obj_type_name(type));
        else
            tbuf_printf(&reply, "%lu\n", size);
        write_text(reply);
        return 0;
    }
    case 'e':
        // A name that does not resolve has already ended the program above, so 1 means an id that
        // resolved but is not in the store.
        return odb_has_object(id) ? 0 : 1;
    case 'c': {
        // The diff driver is chosen by path, so a name that resolved without one cannot be
        // converted.
        if (!context.path[0])
            fatal_exit("<object>:<path> required, only <object> given: %s", name);
        char *text = nullptr;
        size_t length = 0;
        if (!origin_converted_blob_text(context.path, id, &text, &length))
            fatal_exit("no text conversion is available for %s", name);
        write_out(text, length);
        free(text);
        return 0;
    }
    default:
        return show_readable(id, name);
    }
}
