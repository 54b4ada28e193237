// The line-origin annotation command.
#include "history/commands/blame.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/config/config.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/process/pager.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/text_buf.h"
#include "base/time/date.h"
#include "diff/drivers/diff_driver.h"
#include "diff/engine/line_diff.h"
#include "diff/output/text_conversion.h"
#include "diff/queue/diff_queue.h"
#include "history/authors/author_map.h"
#include "history/line_origin/origin_board.h"
#include "history/line_origin/origin_output.h"
#include "history/line_origin/origin_pass.h"
#include "history/walk/walk.h"
#include "index/convert/convert.h"
#include "index/file/cached_tree.h"
#include "index/file/staging_index.h"
#include "objects/commit/commit.h"
#include "objects/hash/content_id.h"
#include "objects/records/object_table.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"
#include "platform/regex.h"
#include "refs/store/ref_store.h"

namespace {

const char *const blame_usage[] = {
    "vok blame [<options>] [<rev-opts>] [<rev>] [--] <file>",
    nullptr,
};
const char *const annotate_usage[] = {
    "vok annotate [<options>] [<rev-opts>] [<rev>] [--] <file>",
    nullptr,
};

const char compat_word[] = "annotate";
const char stdin_label[] = "standard input";
const char worktree_name[] = "Uncommitted Lines";
const char worktree_mail[] = "uncommitted@local";

// What configuration and options set, at file scope because origin_config and range_option get no
// pointer to it. line_origin_command resets it at the start of a run.
struct command_settings {
    int show_root;
    int blank_boundary;
    int date_mode;
    // Tells a configured mode from the zeroed field, so that without blame.date the walk keeps its
    // own default.
    bool date_mode_set;
    const char *contents;
    const char *ancestry;
    const char *range;
    int statistics;
    int streaming;
    int output_bits;
    int ignore_ws;
};
command_settings settings;

// Keeps just the pointer to the argument. A range may hold a pattern that has to be searched in
// the file, so line_origin_command parses it once the text and its line starts exist.
int range_option(const opt_desc *, const char *argument, int)
{
    if (!argument)
        return -1;
    if (settings.range)
        fatal_exit("more than one line range given");
    settings.range = argument;
    return 0;
}

// Tries this command's own keys, then the diff drivers, then the default handler. Returning 0
// means the key was taken and -1 reports a failure to the configuration reader.
int origin_config(const char *key, const char *value, void *data)
{
    if (!strcmp(key, "blame.showroot")) {
        settings.show_root = cfg_parse_bool(key, value);
        return 0;
    }
    if (!strcmp(key, "blame.blankboundary")) {
        settings.blank_boundary = cfg_parse_bool(key, value);
        return 0;
    }
    if (!strcmp(key, "blame.date")) {
        // A key written without a value arrives as null, which a date mode cannot be parsed from.
        if (!value)
            return cfg_error_missing_value(key);
        settings.date_mode = date_parse_mode_name(value);
        settings.date_mode_set = true;
        return 0;
    }
    // The drivers return 1 for a key they took and -1 for a bad one; other results pass the key on
    // to the default handler.
    switch (diff_driver_config(key, value)) {
    case 1:
        return 0;
    case -1:
        return -1;
    default:
        break;
    }
    return cfg_default_handler(key, value, data);
}

// The width is in characters and sizes the date column. An ISO date, for example, has ten for the
// day, eight for the time, five for the zone and two spaces, 25 in all.
int date_width_of(int mode)
{
    switch (mode) {
    case date_mode_short:
        return 10;
    case date_mode_iso:
        return 25;
    case date_mode_rfc2822:
        return 31;
    case date_mode_raw:
        return 16;
    default:
        return 30;
    }
}

// One end of a line range: see the usage of -L.
const char *parse_line_spec(const char *text, origin_board *board, long begin, long *result)
{
    if (begin > 1 && (*text == '+' || *text == '-')) {
        char *end = nullptr;
        long number = strtol(text + 1, &end, 10);
        // Returning text unmoved tells the caller that nothing was parsed. *result stays as it
        // was, and the leftover text leads to the usage message.
        if (end == text + 1)
            return text;
        if (*text == '-')
            number = -number;
        if (number > 0)
            *result = begin + number - 2;
        else if (number == 0)
            *result = begin;
        else
            *result = begin + number;
        return end;
    }
    char *end = nullptr;
    long number = strtol(text, &end, 10);
    if (end != text) {
        *result = number;
        return end;
    }
    if (*text != '/')
        return text;
    std::string pattern;
    const char *at = text + 1;
    for (; *at && *at != '/'; at++) {
        // A backslash is copied together with the character after it, so "\/" does not end the
        // pattern. The backslash itself stays in for regcomp.
        if (*at == '\\' && at[1]) {
            pattern += *at++;
        }
        pattern += *at;
    }
    if (*at != '/')
        return text;
    regex_t regex;
    char message[1024];
    // REG_NEWLINE makes ^ and $ match at the line ends inside the text and keeps a dot from
    // running over into the next line.
    int status = regcomp(&regex, pattern.c_str(), REG_NEWLINE);
    if (status) {
        regerror(status, &regex, message, sizeof(message));
        fatal_exit("-L parameter '%s': %s", pattern.c_str(), message);
    }
    // The search starts at begin, so a pattern for the second end is looked for from the line
    // after the first end onwards.
    long line = begin < 1 ? 1 : begin;
    long found = 0;
    if (line <= board->line_count) {
        const char *start = board->final_text + board->line_starts[line - 1];
        std::string rest(start, board->final_text + board->final_size - start);
        regmatch_t match[1];
        status = regexec(&regex, rest.c_str(), 1, match, 0);
        if (!status) {
            const char *hit = start + match[0].rm_so;
            // Turns the byte position into a line number. line_starts counts from 0 and found from
            // 1, so line_starts[found] is the start of the line after found. With starts 0, 5, 9
            // and a hit at offset 6, found goes from 1 to 2 and stops, as 9 lies past the hit.
            for (found = line; found < board->line_count &&
                               board->final_text + board->line_starts[found] <= hit;
                 found++) {
            }
        }
    } else {
        // A start beyond the last line is reported like a pattern that matches nowhere.
        status = REG_NOMATCH;
    }
    if (status) {
        regerror(status, &regex, message, sizeof(message));
        regfree(&regex);
        fatal_exit("-L parameter '%s': %s", pattern.c_str(), message);
    }
    regfree(&regex);
    *result = found;
    return at + 1;
}

void read_whole_file(const char *path, const file_status &st, text_buf *out)
{
    // The count must equal the size from the earlier stat, so a file that changed length in
    // between ends the run instead of being annotated in part.
    long got = tbuf_read_path(out, path, static_cast<size_t>(st.size));
    if (got < 0 || static_cast<int64_t>(got) != st.size)
        fatal_errno_exit("cannot read '%s'", path);
}

// The commit record that stands for the working tree: its only parent is
// the current head, its file is path with the working-tree content (or
// that of contents), and the staging index is made to hold that content.
commit_rec *fake_worktree_commit(walk_state *walk, const char *path, const char *contents)
{
    content_id head_id{};
    if (!ref_resolve_chain("HEAD", &head_id, 1, nullptr))
        fatal_exit("no such ref: HEAD");
    commit_rec *head = commit_from_id_or_error(head_id);
    if (!head)
        fatal_exit("cannot read the commit of HEAD");
    time_t now = time(nullptr);

    commit_rec *commit = obj_alloc_commit();
    commit->object.type = obj_type_commit;
    // Set by hand because no stored object stands behind this record; its date, parent and text
    // are filled in here instead of being parsed.
    commit->object.parsed = 1;
    commit->date = static_cast<uint32_t>(now);
    commit_chain_push(head, &commit->parents);

    origin_record *origin = origin_new(commit, path);
    text_buf content;
    unsigned mode = 0;
    // source is the name shown in the commit text and read_from the one opened. They differ for
    // standard input, where nothing is opened by name and mode stays 0 until the index is
    // consulted below.
    const char *source = contents ? contents : path;
    const char *read_from = contents ? contents : path;
    if (contents && !strcmp(contents, "-")) {
        if (tbuf_read_fd(&content, 0, 0) < 0)
            fatal_errno_exit("failed to read from standard input");
        source = stdin_label;
    } else {
        file_status st;
        // A file given with --contents is followed through links, while the annotated path is not:
        // if it is a link itself, its content is the link target, as in a stored tree.
        int failed = contents ? win_stat_follow(read_from, &st) : win_stat_nofollow(read_from, &st);
        if (failed)
            fatal_errno_exit("cannot stat '%s'", read_from);
        switch (st.mode & file_type_mask) {
        case file_type_regular: {
            // Reduces the permissions to the two modes for regular files by the owner's execute
            // bit: 0744 becomes 0100755 and 0640 becomes 0100644.
            mode = (st.mode & 0100) ? 0100755 : 0100644;
            bool converted = false;
            // A conversion driver supplies the text in place of the raw bytes, so the file is read
            // directly only when no driver applies or conversion is off.
            if (walk->diff_options.flags & diff_flag_text_conversion) {
                diff_side *side = diff_side_new(read_from);
                diff_side_set_id(side, nullptr, mode);
                if (diff_driver *driver = diff_side_conversion_driver(side)) {
                    size_t size = 0;
                    char *text = diff_side_converted_text(driver, side, &size);
                    tbuf_adopt(&content, text, size, size + 1);
                    converted = true;
                }
                diff_side_unref(side);
            }
            if (!converted)
                read_whole_file(read_from, st, &content);
            break;
        }
        case file_type_symlink: {
            mode = 0120000;
            tbuf_reserve(&content, static_cast<size_t>(st.size) + 1);
            long length = compat_read_link(read_from, content.data, content.capacity);
            if (length < 0)
                fatal_errno_exit("cannot readlink '%s'", read_from);
            // The length has to be set from the result, as reading a link reports a count and does
            // not terminate the text.
            tbuf_set_length(&content, static_cast<size_t>(length));
            break;
        }
        default:
            fatal_exit("unsupported file type %s", read_from);
        }
    }

    text_buf repository_form;
    // Stored blobs are in repository form. Without this step a working file with converted line
    // ends would differ from HEAD in lines nobody edited. On a zero result content is used as it
    // is.
    if (conv_for_repository(path, content.data, content.length, &repository_form, 0)) {
        tbuf_free_data(&content);
        content = repository_form;
    }
    size_t size = 0;
    origin->text = tbuf_take_data(&content, &size);
    origin->text_size = size;
    // Fills origin->blob, which the index entry below needs, so this has to come before the
    // staging.
    odb_register_memory_object(origin->text, size, obj_type_blob, &origin->blob);
    // The commit keeps the origin reachable. line_origin_command takes the final text from there
    // and releases this reference at its end.
    commit->extra = origin;

    staging_index *index = &default_staging_index;
    // Starts from the index as it is on disk; the entry added below changes the copy in memory,
    // and nothing here writes it back.
    idx_discard(index);
    idx_load(index);
    // Standard input has no file mode, so the staged one is used, or that of a plain file when the
    // path is not in the index.
    if (!mode) {
        int pos = idx_find_pos(index, path, 0);
        mode = pos >= 0 ? index->entries[pos]->mode : 0100644;
    }
    staged_entry *entry = idx_entry_new(mode, origin->blob, path, 0, 0);
    if (!entry)
        fatal_exit("cannot stage '%s' for annotation", path);
    idx_insert_entry(index, entry, idx_insert_may_add | idx_insert_may_replace);
    // The cached tree ids above this path no longer match the new entry and must not be used for
    // comparisons.
    ctree_mark_path_stale(index->cache_tree, path);

    // The commit text grows with the path and the source name.
    text_buf text;
    // Follows the layout of a stored commit, so code that reads author and summary from the text
    // can treat this one alike. The tree id is all zeros because no tree was written for it.
    tbuf_printf(&text,
                "tree 0000000000000000000000000000000000000000\n"
                "parent %s\n"
                "author %s <%s> %lu +0000\n"
                "committer %s <%s> %lu +0000\n"
                "\n"
                "Version of %s from %s\n",
                hex_from_content_id(head->object.id), worktree_name, worktree_mail,
                static_cast<unsigned long>(now), worktree_name, worktree_mail,
                static_cast<unsigned long>(now), path, source);
    commit->text = tbuf_take_data(&text, nullptr);
    return commit;
}

// Follows a chain of tags, since a tag may point at another tag, down to the first object that is
// not one. A missing object or one of another type ends the process with the name the user gave.
repo_object *peel_to_commit(repo_object *object, const char *name)
{
    while (object && object->type == obj_type_tag) {
        tag_rec *tag = reinterpret_cast<tag_rec *>(object);
        // The tagged pointer is filled by parsing, so the tag has to be loaded before it is
        // followed.
        if (!object->parsed)
            obj_load_by_id(object->id);
        object = tag->tagged;
        if (object && !object->parsed)
            object = obj_load_by_id(object->id);
    }
    if (!object || object->type != obj_type_commit)
        fatal_exit("non commit %s?", name);
    return object;
}

} // namespace

// Runs in a fixed order: configuration, options, path, revisions, the final commit and its text,
// the line range, then the assignment and the output. Later steps rely on earlier ones; the range,
// for example, needs the loaded text. Errors end the process, so the return value is 0.
int line_origin_command(int argc, const char **argv, const char *prefix)
{
    // These are static and would carry values over from an earlier run. The reset must precede
    // cfg_read_all, whose callback writes into settings.
    settings = command_settings{};
    origin_run = origin_settings{};
    origin_output = origin_output_settings{};
    bool compat = !strcmp(argv[0], compat_word);
    const char *const *usage = compat ? annotate_usage : blame_usage;
    cfg_read_all(origin_config, nullptr);

    static walk_state walk;
    walk_init(&walk, nullptr);
    // Applied after walk_init, which sets up the walk's defaults, and before the options, so that
    // a date option can still replace it.
    if (settings.date_mode_set)
        walk.date_mode = settings.date_mode;
    walk.diff_options.flags |= diff_flag_text_conversion;
    keep_commit_texts = 0;

    // The configured values become the defaults that -b and --root work on; the results are copied
    // to origin_run and origin_output after parsing.
    int show_root = settings.show_root, blank_boundary = settings.blank_boundary;
    const opt_desc table[] = {
        opt_entry_bool(0, "incremental", &settings.streaming, "show the result as it is found"),
        opt_entry_bool('b', nullptr, &blank_boundary, "show blanks for boundary commits"),
        opt_entry_bool(0, "root", &show_root, "do not treat root commits as boundaries"),
        opt_entry_bool(0, "show-stats", &settings.statistics, "show the work counts"),
        opt_entry_bit(0, "score-debug", &settings.output_bits, "show the scores of the ranges",
                      origin_out_score),
        opt_entry_bit('f', "show-name", &settings.output_bits, "show the original file name",
                      origin_out_path),
        opt_entry_bit('n', "show-number", &settings.output_bits,
                      "show the original line number", origin_out_number),
        opt_entry_bit('p', "porcelain", &settings.output_bits, "the machine-readable layout",
                      origin_out_machine),
        opt_entry_bit('c', nullptr, &settings.output_bits, "the compatible layout",
                      origin_out_compat),
        opt_entry_bit('t', nullptr, &settings.output_bits, "show raw times", origin_out_raw_time),
        opt_entry_bit('l', nullptr, &settings.output_bits, "show full commit ids",
                      origin_out_long_id),
        opt_entry_bit('s', nullptr, &settings.output_bits, "leave out author and date",
                      origin_out_no_author),
        opt_entry_bit('e', "show-email", &settings.output_bits,
                      "show the author's e-mail instead of the name", origin_out_email),
        opt_entry_bool('w', nullptr, &settings.ignore_ws, "ignore white space"),
        opt_entry_filename('S', nullptr, &settings.ancestry, "file", "read the ancestry from file"),
        opt_entry_filename(0, "contents", &settings.contents, "file",
                       "annotate this file instead of the working-tree one"),
        {opt_type_callback, 'C', nullptr, nullptr, "score",
         "find lines copied from other files", opt_flag_optional_arg, origin_copy_option, 0},
        {opt_type_callback, 'M', nullptr, nullptr, "score", "find lines moved within the file",
         opt_flag_optional_arg, origin_move_option, 0},
        opt_entry_callback('L', nullptr, nullptr, "n,m", "annotate only lines n to m",
                           range_option),
        opt_entry_end(),
    };

    opt_parse_context context;
    // Both flags matter for the index arithmetic below: the command stays at argv[0] and "--"
    // stays in the list, where its position separates path from revisions.
    opt_start_parse(&context, argc, argv, prefix,
                    opt_parse_keep_dashdash | opt_parse_keep_command);
    for (;;) {
        int step = opt_parse_step(&context, table, usage);
        if (step == 0)
            break;
        if (step < 0)
            exit(exit_usage);
        // The table does not know --reverse. It is renamed to an option of the walk, which then
        // records children, the links a dig from old to new has to follow.
        if (!strcmp(context.words[0], "--reverse")) {
            context.words[0] = "--children";
            origin_run.reverse = true;
        }
        walk_take_option_in_parser(&walk, &context, usage, table);
    }
    int dashdash = 0;
    // kept_count is the index "--" will have in the finished argv, counting the command: for
    // "blame rev -- file" it is 2. Zero can therefore stand for no "--".
    if (context.remaining_count > 0 && !strcmp(context.words[0], "--"))
        dashdash = context.kept_count;
    argc = opt_finish_parse(&context);

    origin_run.show_root = show_root;
    origin_run.streaming = settings.streaming;
    origin_output.blank_boundary = blank_boundary;
    if (settings.ignore_ws)
        origin_run.line_diff_flags |= ldiff_ignore_ws;

    // Read before walk_parse_args, because the file changes which parents the commits have.
    if (settings.ancestry && commit_graft_read_file(settings.ancestry) < 0)
        fatal_errno_exit("reading graft file '%s' failed", settings.ancestry);

    // The compatible layout has a fixed date form, so neither blame.date nor a date option affects
    // it.
    if (compat) {
        settings.output_bits |= origin_out_compat;
        origin_output.date_mode = date_mode_iso;
        origin_output.date_width = 25;
    } else {
        origin_output.date_mode = walk.date_mode;
        origin_output.date_width = date_width_of(walk.date_mode);
    }
    origin_output.bits = static_cast<unsigned>(settings.output_bits);

    if (walk.diff_options.flags & diff_flag_copies_harder)
        origin_run.detect |= origin_detect_move | origin_detect_copy | origin_detect_copy_new;
    // Zero means that no score was set, here and for copies below.
    if (!origin_run.move_score)
        origin_run.move_score = origin_default_move_score;
    if (!origin_run.copy_score)
        origin_run.copy_score = origin_default_copy_score;

    size_t prefix_length = prefix ? strlen(prefix) : 0;
    char *path = nullptr;
    if (dashdash) {
        int after = argc - dashdash - 1;
        // Two words after "--" are the order file, then revision. "annotate -- file rev" has argc
        // 4 and dashdash 1, so after is 2, and the words are rearranged to "annotate rev -- file".
        // The argc test rejects further words before the "--".
        if (after == 2) {
            if (argc != 4)
                opt_usage_exit(usage, table);
            const char *first = argv[2], *second = argv[3];
            argv[1] = second;
            argv[2] = "--";
            argv[3] = first;
            dashdash = 2;
            after = 1;
        }
        if (after != 1)
            opt_usage_exit(usage, table);
        path = repo_join_prefix_strict(prefix, prefix_length, argv[dashdash + 1]);
        // Takes the path out and leaves "--" as the last word, so the walk reads what precedes it
        // as revisions and options, not as paths.
        argv[dashdash + 1] = nullptr;
        argc--;
    } else {
        if (argc < 2)
            opt_usage_exit(usage, table);
        path = repo_join_prefix_strict(prefix, prefix_length, argv[argc - 1]);
        file_status st;
        // With two words the last is normally the file. If no such file exists, the first is taken
        // as the path and the second moves to its place, so "file rev" works like "rev file".
        if (argc == 3 && win_stat_nofollow(path, &st)) {
            free(path);
            path = repo_join_prefix_strict(prefix, prefix_length, argv[1]);
            argv[1] = argv[2];
        }
        argv[argc - 1] = "--";
        repo_enter_work_tree();
        // Without "--" the path must exist in the working tree. With "--" this check is not made,
        // so a file known just to history can be named.
        if (win_stat_nofollow(path, &st))
            fatal_errno_exit("cannot stat path '%s'", path);
    }
    // Frees path on return; board.path points to the same memory, so the board must not be used
    // beyond this function.
    mem_owned_text path_owner(path);

    walk.caller_reads_stdin = 1;
    argc = walk_parse_args(argc, argv, &walk, nullptr);
    // What the walk did not recognise is left in argv; a count of 1 is the command alone.
    if (argc > 1)
        opt_usage_exit(usage, table);

    static origin_board board;
    board = origin_board{};
    board.walk = &walk;

    commit_rec *final_commit = nullptr;
    const char *final_name = nullptr;
    for (uint32_t i = 0; i < walk.pending.count; i++) {
        repo_object *object = walk.pending.entries[i].item;
        bool excluded = object->marks & walk_mark_excluded;
        // Normally the commit to start from is the one not excluded, and with --reverse the
        // excluded one: for "A..B" that is B, or A when reversed.
        if (excluded != origin_run.reverse)
            continue;
        const char *name = walk.pending.entries[i].name;
        object = peel_to_commit(object, name);
        if (final_commit)
            fatal_exit("more than one commit to dig from: %s and %s", name, final_name);
        final_commit = reinterpret_cast<commit_rec *>(object);
        final_name = name;
    }
    if (origin_run.reverse) {
        if (settings.contents)
            fatal_exit("--contents and --reverse do not blend well");
        if (!final_commit)
            fatal_exit("--reverse needs a range: give the commit to start from as ^rev");
    }
    if (!final_commit) {
        repo_enter_work_tree();
        final_commit = fake_worktree_commit(&walk, path, settings.contents);
        final_name = ".";
        // Has to be queued before walk_start, as the walk would otherwise have no commit to begin
        // from.
        walk_queue_object(&walk, &final_commit->object, final_name);
    } else if (settings.contents) {
        fatal_exit("cannot use --contents with a final commit object name");
    }
    board.final_commit = final_commit;
    board.path = path;

    if (walk_start(&walk))
        fatal_exit("revision walk setup failed");

    origin_record *origin;
    if (origin_is_worktree_commit(final_commit)) {
        // Takes a reference of its own, as the commit keeps the one in extra until the end of the
        // run.
        origin = origin_ref(static_cast<origin_record *>(final_commit->extra));
        board.final_text = static_cast<char *>(mem_alloc(origin->text_size + 1));
        memcpy(board.final_text, origin->text, origin->text_size);
        board.final_text[origin->text_size] = '\0';
        board.final_size = origin->text_size;
    } else {
        origin = origin_get(&board, final_commit, path);
        if (content_id_is_null(origin->blob)) {
            uint32_t mode = 0;
            // A nonzero result means the path is not in the tree. The type test also turns away
            // entries such as directories, which have no lines.
            if (tree_find_path_entry(final_commit->object.id, path, &origin->blob, &mode) ||
                odb_object_type(origin->blob, nullptr) != obj_type_blob) {
                origin->blob = content_id{};
                fatal_exit("no such path %s in %s", path, final_name);
            }
        }
        char *text = nullptr;
        size_t size = 0;
        // The raw blob is read when conversion is switched off or yields nothing for this path.
        if (!((walk.diff_options.flags & diff_flag_text_conversion) &&
              origin_converted_blob_text(path, origin->blob, &text, &size))) {
            int type = 0;
            unsigned long length = 0;
            void *data = odb_read_object(origin->blob, &type, &length, nullptr);
            if (!data || type != obj_type_blob)
                fatal_exit("cannot read blob %s for path %s", hex_from_content_id(origin->blob),
                           path);
            text = static_cast<char *>(data);
            size = length;
        }
        board.final_text = text;
        board.final_size = size;
    }
    origin_stats.texts_read++;
    // Must precede the range parsing, which uses line_starts and line_count for patterns and
    // limits.
    origin_build_line_starts(&board);

    // Lines count from 1, so 0 stands for an end that was not given and is replaced below by the
    // first or last line.
    long bottom = 0, top = 0;
    if (settings.range) {
        const char *rest = parse_line_spec(settings.range, &board, 1, &bottom);
        if (*rest == ',') {
            // Passing bottom + 1 makes relative numbers and pattern searches start from the first
            // end.
            rest = parse_line_spec(rest + 1, &board, bottom + 1, &top);
            if (*rest)
                opt_usage_exit(usage, table);
        } else if (*rest) {
            opt_usage_exit(usage, table);
        }
    }
    if (bottom && top && bottom > top) {
        long t = bottom;
        bottom = top;
        top = t;
    }
    if (bottom < 1)
        bottom = 1;
    if (top < 1)
        top = board.line_count;
    // From here bottom counts from 0 while top stays, giving a range that excludes its end: "3,5"
    // becomes 2 and 5, a count of 3.
    bottom--;
    if (top > board.line_count || bottom > board.line_count)
        fatal_exit("file %s has only %lu lines", path, static_cast<unsigned long>(board.line_count));

    origin_entry first{};
    first.final_line = static_cast<int32_t>(bottom);
    first.origin_line = static_cast<int32_t>(bottom);
    first.count = static_cast<int32_t>(top - bottom);
    first.origin = origin;
    // An empty range has nothing to annotate and prints nothing.
    if (first.count > 0)
        origin_entry_insert(&board, &first);
    origin_release(origin);

    static author_map authors;
    authormap_read(&authors, nullptr);
    origin_output.authors = &authors;
    // The pager has to start before output is written. Streaming goes without it, as its results
    // are meant to be seen while the search still runs.
    if (!settings.streaming)
        pager_start();
    // Set before the assignment starts, since ranges are settled while it runs.
    origin_settled_hook = origin_print_settled;
    origin_assign_all(&board, origin_run.detect);

    if (!settings.streaming) {
        // The assignment may leave adjoining ranges that belong together; they are joined first so
        // that the printing sees them as one.
        origin_merge_neighbours(&board);
        origin_print_board(&board);
    }
    origin_board_free(&board);
    origin_forget_parent_cache();
    if (settings.statistics && !settings.streaming) {
        out_printf("num read blob: %lu\n", origin_stats.texts_read);
        out_printf("num get patch: %lu\n", origin_stats.line_diffs);
        out_printf("num commits: %lu\n", origin_stats.commits_examined);
    }
    authormap_clear(&authors);
    // Gives back the reference stored by fake_worktree_commit, now that the output is done, and
    // clears extra so that the record does not keep a stale pointer.
    if (origin_is_worktree_commit(final_commit)) {
        origin_release(static_cast<origin_record *>(final_commit->extra));
        final_commit->extra = nullptr;
    }
    walk_release(&walk);
    return 0;
}
