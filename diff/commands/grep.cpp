// The search command: options, what to search, and the viewer of the
// open-files mode.
#include "diff/commands/grep.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/config/config.h"
#include "base/files/io.h"
#include "base/options/options.h"
#include "base/output/color.h"
#include "base/process/pager.h"
#include "base/process/run_command.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/name_list.h"
#include "base/text/quote.h"
#include "base/text/text_buf.h"
#include "diff/drivers/diff_driver.h"
#include "diff/grep/grep_engine.h"
#include "diff/grep/grep_workers.h"
#include "index/file/staging_index.h"
#include "index/worktree/dir_scan.h"
#include "objects/records/object_table.h"
#include "objects/records/tag.h"
#include "objects/store/object_store.h"
#include "objects/tree/tree.h"
#include "platform/fnmatch.h"
#include "platform/platform.h"
#include "refs/revision/revision.h"

namespace {

// Searches file contents for patterns and reports the hits through the grep engine. search_command
// reads settings and options, sorts the words into pattern, revisions and paths, and then searches
// trees, the index or a plain directory. These walks filter paths with grep_path_matches and end
// in searches of single files or blobs, which run at once or are queued for the workers. The
// file-wide run holds what they share; its texts must outlive the patterns, so they are freed
// after grep_release_settings.
const char *const grep_usage[] = {"vok grep [options] [-e] <pattern> [<rev>...] [[--] <path>...]",
                                  nullptr};

const char command_line_origin[] = "command line";
const char option_origin[] = "-e option";
const char pager_default_word[] = "*pager*";

// The state of one search, shared by the option callbacks and the search functions. threads is a
// switch rather than a count: non-zero queues work, zero searches in the calling thread. collected
// becomes the viewer's argument list: the program, perhaps a start position, then the names.
struct grep_run {
    search_settings settings;
    int cached = 0;
    int use_index = 1;
    int threads = 1;
    int pattern_given = 0;
    const char *open_program = nullptr;
    int or_word = 0;
    int ext_word = 0;
    name_list collected;
    // Texts the patterns and paths point into, freed when the search ends.
    std::vector<char *> owned_texts;
};

grep_run run;

// option->value carries the settings, as the option table fills it. pattern_given keeps
// search_command from taking the first plain word as the pattern.
int cb_pattern(const opt_desc *option, const char *argument, int)
{
    search_settings *settings = static_cast<search_settings *>(option->value);
    grep_push_pattern(settings, argument, option_origin, 0, grep_kind_pattern);
    run.pattern_given = 1;
    return 0;
}

// Operators go into the same list as the patterns, in command-line order: -e a --and -e b pushes
// a, the operator and b. pattern_given stays as it is, since an operator alone is no pattern.
void push_token(const opt_desc *option, const char *text, int kind)
{
    search_settings *settings = static_cast<search_settings *>(option->value);
    grep_push_pattern(settings, text, command_line_origin, 0, kind);
}

int cb_and(const opt_desc *option, const char *, int)
{
    push_token(option, "--and", grep_kind_and);
    return 0;
}

int cb_not(const opt_desc *option, const char *, int)
{
    push_token(option, "--not", grep_kind_not);
    return 0;
}

int cb_open(const opt_desc *option, const char *, int)
{
    push_token(option, "(", grep_kind_open);
    return 0;
}

int cb_close(const opt_desc *option, const char *, int)
{
    push_token(option, ")", grep_kind_close);
    return 0;
}

int cb_always_fails(const opt_desc *, const char *, int) { return -1; }

// Serves -C and the short form -NUM. -A and -B write the same fields, so the order matters: -C 3
// -A 1 gives three lines before and one after, -A 1 -C 3 gives three on both sides.
int cb_context(const opt_desc *option, const char *argument, int unset)
{
    search_settings *settings = static_cast<search_settings *>(option->value);
    if (unset) {
        settings->leading_context = settings->trailing_context = 0;
        return 0;
    }
    char *end = nullptr;
    long value = strtol(argument, &end, 10);
    // *end catches trailing text as in 3x; end == argument catches an empty argument, where *end
    // is already the closing zero.
    if (*end || end == argument)
        return report_error("switch '%c': expects a numerical value", option->short_letter);
    settings->leading_context = settings->trailing_context = static_cast<int>(value);
    return 0;
}

// Patterns from a file, one a line; empty lines are passed over. Each
// pattern keeps the line's number in the file, so that an error about it
// points at the right line.
int cb_patterns_from_file(const opt_desc *option, const char *argument, int)
{
    search_settings *settings = static_cast<search_settings *>(option->value);
    FILE *stream = win_open_stream(argument, "r");
    if (!stream)
        fatal_exit("cannot open '%s': %s", argument, strerror(errno));
    char *origin = mem_dup_text(argument);
    run.owned_texts.push_back(origin);
    text_buf line;
    tbuf_setup(&line, 0);
    int number = 0;
    while (tbuf_read_line(&line, stream, '\n') != EOF) {
        // Counted before the test for an empty line: in a file of a, an empty line and b, the
        // pattern b is number 3.
        number++;
        if (!line.length)
            continue;
        // The pattern's text lives until the search ends.
        size_t length = line.length;
        // The length is read first, while line still holds the text. Taking the buffer over gives
        // the pattern a text of its own, which the next read doesn't overwrite.
        char *text = tbuf_take_data(&line, nullptr);
        run.owned_texts.push_back(text);
        grep_append_pattern(settings, text, length, origin, number, grep_kind_pattern);
        run.pattern_given = 1;
    }
    fclose(stream);
    tbuf_free_data(&line);
    return 0;
}

// Keys go first to the diff drivers, then to the search's own colours, and what is left to the
// general colour defaults. A negative result reports an error.
int grep_config(const char *key, const char *value, void *data)
{
    search_settings *settings = static_cast<search_settings *>(data);
    int handled = diff_driver_config(key, value);
    if (handled < 0)
        return -1;
    if (handled)
        return 0;
    if (!strcmp(key, "color.grep")) {
        settings->colour = color_read_switch(key, value, -1);
        return 0;
    }
    // The position of a key is its index into settings->colours, so this order has to follow the
    // grep_colour constants, and grep_colour_count must match the number of keys.
    static const char *const colour_keys[grep_colour_count] = {
        "color.grep.context", "color.grep.filename", "color.grep.function",
        "color.grep.linenumber", "color.grep.match", "color.grep.selected",
        "color.grep.separator"};
    for (int i = 0; i < grep_colour_count; i++) {
        if (strcmp(key, colour_keys[i]))
            continue;
        if (!value)
            return cfg_error_missing_value(key);
        color_read_spec(value, key, settings->colours[i]);
        return 0;
    }
    return color_config_default(key, value, data);
}

size_t count_slashes(const char *text)
{
    size_t count = 0;
    for (; *text; text++)
        count += *text == '/';
    return count;
}

// One matching limit is enough, and a negative max_depth sets no depth limit. Directories arrive
// with a trailing slash, which search_tree adds, and it counts as a level: with max_depth 0 and no
// limits, a.c passes and d/ fails, so search_tree doesn't go into d.
int grep_path_matches(const char *const *limits, const char *path, int max_depth)
{
    if (!limits || !*limits)
        return max_depth < 0 || count_slashes(path) <= static_cast<size_t>(max_depth);
    size_t path_length = strlen(path);
    for (const char *const *at = limits; *at; at++) {
        const char *limit = *at;
        size_t length = strlen(limit);
        if (!strncmp(path, limit, length)) {
            if (path_length == length)
                return 1;
            // The limit must end at a component border: src covers src/a.c but not srcx.c. An
            // empty limit is a prefix of any path and needs no border.
            if (!length || limit[length - 1] == '/' || path[length] == '/') {
                // Depth is counted from the limit, not from the top: for the limit src and the
                // path src/a/b.c, the rest is a/b.c with one slash, which passes max_depth 1.
                const char *rest = path + length + (path[length] == '/' ? 1 : 0);
                if (max_depth < 0 || count_slashes(rest) <= static_cast<size_t>(max_depth))
                    return 1;
            }
        }
        // Without FNM_PATHNAME a star also matches slashes, so *.c matches a/b.c.
        if (!fnmatch(limit, path, 0))
            return 1;
        if (path_length && path[path_length - 1] == '/') {
            size_t literal = strcspn(limit, "*[?");
            size_t compare = literal < path_length ? literal : path_length;
            if (!strncmp(limit, path, compare))
                return 1;
        }
    }
    return 0;
}

// The name shown for a path of the work tree: relative to the prefix when
// asked, quoted only when names end in a newline (a NUL-terminated name
// goes to a program or a script as it is).
char *display_name(const search_settings *settings, const char *path, size_t length)
{
    // The caller owns the returned text in each of the three cases.
    if (!settings->relative_names || !settings->prefix_length)
        return mem_dup_bytes(path, length);
    text_buf out;
    tbuf_setup(&out, 0);
    if (settings->name_terminator) {
        const char *relative =
            quote_make_relative(path, static_cast<long>(length), &out, settings->prefix,
                                settings->prefix_length);
        // relative may point into out or into path, so it is copied before out is freed.
        char *copy = mem_dup_text(relative);
        tbuf_free_data(&out);
        return copy;
    }
    quote_relative_path(path, static_cast<long>(length), &out, settings->prefix);
    return tbuf_take_data(&out, nullptr);
}

int search_worktree_file(search_settings *settings, const char *path)
{
    char *name = display_name(settings, path, strlen(path));
    // Both texts pass to the queue and aren't freed here. The 0 isn't a final answer: the hits of
    // queued files come from grep_workers_finish.
    if (run.threads) {
        grep_workers_queue_file(name, mem_dup_text(path));
        return 0;
    }
    size_t size = 0;
    char *data = grep_read_worktree_file(path, &size);
    int hit = 0;
    if (data) {
        hit = grep_search_buffer(settings, name, data, size);
        free(data);
    }
    free(name);
    return hit;
}

// The name a blob of a tree is shown under.
char *blob_display_name(search_settings *settings, const char *name, size_t tree_part)
{
    // Only the part after the revision is made relative. For HEAD:sub/a.c tree_part is 5, so HEAD:
    // is kept and sub/a.c goes through display_name.
    if (settings->relative_names && settings->prefix_length) {
        char *rest = display_name(settings, name + tree_part, strlen(name + tree_part));
        std::string joined(name, tree_part);
        joined += rest;
        free(rest);
        return mem_dup_text(joined.c_str());
    }
    return mem_dup_text(name);
}

// tree_part is the length of the revision part of name, 0 when there is none to keep apart. As
// with files, a queued blob returns 0 and its shown name goes to the queue.
int search_blob(search_settings *settings, const content_id &id, const char *name,
                size_t tree_part)
{
    char *shown = blob_display_name(settings, name, tree_part);
    if (run.threads) {
        grep_workers_queue_blob(shown, id);
        return 0;
    }
    unsigned long size = 0;
    char *data = grep_read_blob_checked(id, &size, shown);
    int hit = 0;
    if (data) {
        hit = grep_search_buffer(settings, shown, data, size);
        free(data);
    }
    free(shown);
    return hit;
}

// The blobs of one tree that wait to be handed to the workers together,
// so that their reads go in the order of the pack.
constexpr size_t blobs_per_batch = 64;

// Clearing drops the entries without freeing their names, as these go to the queue with the batch.
// An empty list does nothing, so callers needn't check.
void queue_waiting_blobs(std::vector<grep_blob_entry> *waiting)
{
    if (waiting->empty())
        return;
    grep_workers_queue_blobs(waiting->data(), waiting->size());
    waiting->clear();
}

// Walks one tree and calls itself for the subtrees that pass the filter. base is the path of this
// tree inside the revision, empty at the top and ending in a slash below. The result is non-zero
// if a direct search hit; with workers it stays 0.
int search_tree(search_settings *settings, const char *const *limits, tree_reader *reader,
                const char *argument_name, const char *base)
{
    std::string name;
    size_t tree_part = 0;
    if (argument_name && *argument_name) {
        name = argument_name;
        name += ':';
        tree_part = name.size();
    }
    name += base;
    // name is reused: for each entry it is cut back to base_end and the entry's name is appended.
    // For HEAD and the base src/, it starts as HEAD:src/, with tree_part 5 and base_end 9.
    size_t base_end = name.size();
    int hit = 0;
    std::vector<grep_blob_entry> waiting;
    tree_item item;
    while (treerd_next(reader, &item)) {
        name.resize(base_end);
        name.append(item.path, tree_item_name_length(item));
        bool is_dir = (item.mode & file_type_mask) == file_type_directory;
        if (is_dir)
            name += '/';
        if (!grep_path_matches(limits, name.c_str() + tree_part, settings->max_depth))
            continue;
        // Entries that are neither regular files nor directories, such as symlinks, match none of
        // these branches and are passed over.
        if ((item.mode & file_type_mask) == file_type_regular && run.threads) {
            waiting.push_back({blob_display_name(settings, name.c_str(), tree_part), *item.id});
            if (waiting.size() == blobs_per_batch)
                queue_waiting_blobs(&waiting);
        } else if ((item.mode & file_type_mask) == file_type_regular) {
            hit |= search_blob(settings, *item.id, name.c_str(), tree_part);
        } else if (is_dir) {
            // The files seen so far go out before those of the subtree, which keeps the queue in
            // tree order.
            queue_waiting_blobs(&waiting);
            const char *directory = name.c_str() + tree_part;
            size_t length = name.size() - tree_part;
            if (tree_directory_too_deep(tree_path_depth(directory, length), length))
                tree_die_too_deep(*item.id, directory, base_end - tree_part);
            int type = 0;
            unsigned long size = 0;
            void *data = grep_read_object_locked(*item.id, &type, &size);
            if (!data || type != obj_type_tree)
                fatal_exit("unable to read tree (%s)", hex_from_content_id(*item.id));
            tree_reader sub;
            treerd_init(&sub, data, static_cast<uint32_t>(size));
            // The call copies the base into a string of its own. data must stay until it returns,
            // because sub reads from it.
            hit |= search_tree(settings, limits, &sub, argument_name,
                               name.c_str() + tree_part);
            free(data);
        }
        if (hit && settings->status_only)
            break;
    }
    queue_waiting_blobs(&waiting);
    return hit;
}

int search_index(search_settings *settings, const char *const *limits)
{
    if (!run.cached)
        repo_enter_work_tree();
    if (idx_load(&default_staging_index) < 0)
        fatal_exit("index file corrupt");
    int hit = 0;
    staging_index *index = &default_staging_index;
    for (uint32_t i = 0; i < index->count; i++) {
        staged_entry *entry = index->entries[i];
        if ((entry->mode & file_type_mask) != file_type_regular)
            continue;
        if (!grep_path_matches(limits, entry->path, settings->max_depth))
            continue;
        // Entries with these flags are searched as stored in the index, even in a search of the
        // work tree, so no file is needed for them.
        if (run.cached || (entry->flags & (idx_flag_trust | idx_flag_sparse))) {
            // A stage above 0 belongs to an unmerged path and is not searched as a blob.
            if (idx_entry_stage(entry))
                continue;
            hit |= search_blob(settings, entry->id, entry->path, 0);
        } else {
            hit |= search_worktree_file(settings, entry->path);
            if (idx_entry_stage(entry)) {
                // An unmerged path has an entry per stage, next to each other, but only one file.
                // If they stand at 4, 5 and 6, i moves to 6 and the loop goes on with 7, so the
                // file is searched once.
                while (i + 1 < index->count && !strcmp(index->entries[i + 1]->path, entry->path))
                    i++;
            }
        }
        if (hit && settings->status_only)
            break;
    }
    return hit;
}

int search_directory(search_settings *settings, const char *const *limits)
{
    dir_scan scan;
    ign_add_standard_sources(&scan);
    ign_scan_worktree(&scan, limits);
    int hit = 0;
    for (size_t i = 0; i < scan.count; i++) {
        if (!grep_path_matches(limits, scan.entries[i]->path, settings->max_depth))
            continue;
        hit |= search_worktree_file(settings, scan.entries[i]->path);
        if (hit && settings->status_only)
            break;
    }
    dir_scan_release(&scan);
    return hit;
}

void collect_name(search_settings *settings, const char *text, size_t length)
{
    // With name_terminator set, a NUL follows the name; a call with that single byte brings no
    // name.
    if (length == 1 && !text[0])
        return;
    name_list *list = static_cast<name_list *>(settings->writer_data);
    // text comes with a length and needn't end in a NUL, so a terminated copy is made. It can be
    // freed at once, because owns_texts makes the list keep its own.
    char *copy = mem_dup_bytes(text, length);
    nlist_append(list, copy);
    free(copy);
}

// Runs the viewer on the collected names. The names reach the program as
// arguments of their own (through the shell's positional parameters when
// the program text needs a shell), never as part of a command text.
int run_open_program(const search_settings *settings, const char *prefix)
{
    std::vector<const char *> argv;
    for (size_t i = 0; i < run.collected.count; i++)
        argv.push_back(run.collected.items[i].text);
    argv.push_back(nullptr);
    // Names shown relative to the prefix can be opened only from that directory.
    if (prefix && *prefix && compat_change_dir(prefix))
        fatal_exit("Failed to chdir: %s", prefix);
    (void)settings;
    int status = proc_run_argv(argv.data(), run_use_shell);
    if (status)
        exit(status & 0xff);
    return 0;
}

// A revision from the command line: the object as it was named, not yet peeled, and the borrowed
// word used in messages and in the names of hits.
struct revision_arg {
    repo_object *object;
    const char *name;
};

} // namespace

int search_command(int argc, const char **argv, const char *prefix)
{
    search_settings *settings = &run.settings;
    grep_init_settings(settings);
    settings->prefix = prefix && *prefix ? prefix : nullptr;
    settings->prefix_length = settings->prefix ? static_cast<int>(strlen(prefix)) : 0;
    settings->relative_names = 1;
    settings->with_file_name = 1;
    // REG_NEWLINE stops . and negated brackets at a newline and lets ^ and $ match at each line of
    // a buffer. It is also the value that the check for --fixed-strings expects.
    settings->regex_flags = REG_NEWLINE;
    strcpy(settings->colours[grep_colour_match], "\033[1;31m");
    strcpy(settings->colours[grep_colour_separator], "\033[36m");
    // The defaults come before cfg_read_all and the option parser, so each can override the one
    // before; -1 stays if the configuration sets no colour.
    settings->colour = -1;

    cfg_read_all(grep_config, settings);
    if (settings->colour == -1)
        settings->colour = default_colour_mode;

    // Callback entries carry the settings in their value. -E sets REG_EXTENDED and -G clears the
    // same bit, so the later one counts; -H and -h share with_file_name in the same way.
    opt_desc table[] = {
        {opt_type_bit, 0, "cached", &run.cached, nullptr, "search in index instead of in the work tree", opt_flag_no_arg, nullptr, 1},
        {opt_type_bit, 0, "index", &run.use_index, nullptr, "finds in contents not managed by vok", opt_flag_no_arg, nullptr, 1},
        opt_entry_group(""),
        opt_entry_bool('v', "invert-match", &settings->invert, "show non-matching lines"),
        opt_entry_bool('i', "ignore-case", &settings->ignore_case, "case insensitive matching"),
        opt_entry_bool('w', "word-regexp", &settings->word, "match patterns only at word boundaries"),
        opt_entry_set_int('a', "text", &settings->binary_mode, "process binary files as text", grep_binary_text),
        opt_entry_set_int('I', nullptr, &settings->binary_mode, "don't match patterns in binary files", grep_binary_skip),
        {opt_type_integer, 0, "max-depth", &settings->max_depth, "depth", "descend at most <depth> levels", opt_flag_no_negate, nullptr, 0},
        opt_entry_group(""),
        opt_entry_bit('E', "extended-regexp", &settings->regex_flags, "use extended POSIX regular expressions", REG_EXTENDED),
        {opt_type_negbit, 'G', "basic-regexp", &settings->regex_flags, nullptr, "use basic POSIX regular expressions (default)", opt_flag_no_arg, nullptr, REG_EXTENDED},
        opt_entry_bool('F', "fixed-strings", &settings->fixed, "interpret patterns as fixed strings"),
        opt_entry_group(""),
        opt_entry_bool('n', nullptr, &settings->line_numbers, "show line numbers"),
        {opt_type_negbit, 'h', nullptr, &settings->with_file_name, nullptr, "don't show filenames", opt_flag_no_arg, nullptr, 1},
        opt_entry_bit('H', nullptr, &settings->with_file_name, "show filenames", 1),
        {opt_type_negbit, 0, "full-name", &settings->relative_names, nullptr, "show filenames relative to top directory", opt_flag_no_arg, nullptr, 1},
        opt_entry_bool('l', "files-with-matches", &settings->names_only, "show only filenames instead of matching lines"),
        opt_entry_bool(0, "name-only", &settings->names_only, "synonym for --files-with-matches"),
        opt_entry_bool('L', "files-without-match", &settings->names_without_match, "show only the names of files without match"),
        opt_entry_bool('z', "null", &settings->name_terminator, "print NUL after filenames"),
        opt_entry_bool('c', "count", &settings->count_only, "show the number of matches instead of matching lines"),
        {opt_type_callback, 0, "color", &settings->colour, "when", "highlight matches", opt_flag_optional_arg, opt_cb_color_mode, reinterpret_cast<intptr_t>("always")},
        opt_entry_group(""),
        opt_entry_callback('C', nullptr, settings, "n", "show <n> context lines before and after matches", cb_context),
        opt_entry_integer('B', nullptr, &settings->leading_context, "n", "show <n> context lines before matches"),
        opt_entry_integer('A', nullptr, &settings->trailing_context, "n", "show <n> context lines after matches"),
        {opt_type_number, 0, nullptr, settings, nullptr, "shortcut for -C NUM", opt_flag_no_arg | opt_flag_no_negate, cb_context, 0},
        opt_entry_bool('p', "show-function", &settings->function_headers, "show a line with the function name before matches"),
        opt_entry_group(""),
        {opt_type_callback, 'f', nullptr, settings, "file", "read patterns from file", 0, cb_patterns_from_file, 0},
        {opt_type_callback, 'e', nullptr, settings, "pattern", "match <pattern>", opt_flag_no_negate, cb_pattern, 0},
        {opt_type_callback, 0, "and", settings, nullptr, "combine patterns specified with -e", opt_flag_no_arg | opt_flag_no_negate, cb_and, 0},
        {opt_type_bit, 0, "or", &run.or_word, nullptr, "combine patterns specified with -e (the default)", opt_flag_no_arg, nullptr, 1},
        {opt_type_callback, 0, "not", settings, nullptr, "the next pattern must not match", opt_flag_no_arg | opt_flag_no_negate, cb_not, 0},
        {opt_type_callback, '(', nullptr, settings, nullptr, "open a group of patterns", opt_flag_no_arg | opt_flag_no_negate | opt_flag_dashless, cb_open, 0},
        {opt_type_callback, ')', nullptr, settings, nullptr, "close a group of patterns", opt_flag_no_arg | opt_flag_no_negate | opt_flag_dashless, cb_close, 0},
        opt_entry_bool('q', "quiet", &settings->status_only, "indicate hit with exit status without output"),
        opt_entry_bool(0, "all-match", &settings->all_match, "show only matches from files that match all patterns"),
        opt_entry_group(""),
        {opt_type_text, 'O', "open-files-in-pager", &run.open_program, "pager", "show matching files in the pager", opt_flag_optional_arg, nullptr, reinterpret_cast<intptr_t>(pager_default_word)},
        {opt_type_bit, 0, "ext-grep", &run.ext_word, nullptr, "allow calling of grep(1) (ignored by this build)", opt_flag_no_arg, nullptr, 1},
        {opt_type_callback, 0, "help-all", nullptr, nullptr, "show usage", opt_flag_no_arg | opt_flag_hidden, cb_always_fails, 0},
        opt_entry_end(),
    };

    // -h means no file names here, so only the word alone asks for help.
    if (argc == 2 && !strcmp(argv[1], "-h"))
        opt_usage_exit(grep_usage, table);
    // The words that are left start at argv[0]. Parsing stops at the first plain word and keeps
    // --, which the code below needs to tell pattern, revisions and paths apart.
    int left = opt_parse_args(argc, argv, prefix, table, grep_usage,
                              opt_parse_keep_dashdash | opt_parse_stop_at_word |
                                  opt_parse_no_help);
    bool inside = startup_record_ptr && startup_record_ptr->inside_repository == 1;
    // A search of the index needs a repository. Finding one gives a new prefix, so the settings
    // made from the old one are filled again.
    if (run.use_index && !inside) {
        prefix = repo_discover_strict();
        settings->prefix = prefix && *prefix ? prefix : nullptr;
        settings->prefix_length = settings->prefix ? static_cast<int>(strlen(prefix)) : 0;
    }
    const char **words = argv;
    // Without -e or -f the first word is the pattern. One -- before it is dropped, which lets a
    // pattern start with a dash: -- -x src searches for -x in src.
    if (left && !run.pattern_given) {
        if (!strcmp(words[0], "--")) {
            words++;
            left--;
        }
        if (left) {
            grep_push_pattern(settings, words[0], command_line_origin, 0, grep_kind_pattern);
            run.pattern_given = 1;
            words++;
            left--;
        }
    }

    if (run.open_program && !strcmp(run.open_program, pager_default_word))
        run.open_program = pager_choose_program(1);
    // Hits are collected as names instead of printed. name_terminator keeps display_name from
    // quoting, which would spoil a name passed to a program. collect_name fills the list without a
    // lock, so the workers are switched off.
    if (run.open_program) {
        settings->colour = 0;
        settings->names_only = 1;
        settings->name_terminator = 1;
        settings->writer = collect_name;
        settings->writer_data = &run.collected;
        run.collected.owns_texts = 1;
        nlist_append(&run.collected, run.open_program);
        run.threads = 0;
    }

    if (!settings->patterns)
        fatal_exit("no pattern given.");
    // REG_ICASE is left out for fixed strings, so -F -i passes the next check, while -F -E has an
    // extra flag and fails.
    if (!settings->fixed && settings->ignore_case)
        settings->regex_flags |= REG_ICASE;
    if (settings->fixed && settings->regex_flags != REG_NEWLINE)
        fatal_exit("cannot mix --fixed-strings and regexp");

    if (thr_processor_count() == 1 || !grep_threads_allowed(settings))
        run.threads = 0;
    if (run.threads)
        grep_workers_start(settings, settings->leading_context || settings->trailing_context);
    grep_build_expression(settings);

    std::vector<revision_arg> revisions;
    int at = 0;
    // Leading words that resolve are revisions, and the first that doesn't ends them: HEAD src
    // gives one revision and leaves src as a path. Outside a repository with --no-index no name is
    // looked up.
    for (; at < left && (run.use_index || inside); at++) {
        content_id id;
        if (revname_to_id(words[at], &id))
            break;
        repo_object *object = obj_load_by_id(id);
        if (!object)
            fatal_exit("'%s': unable to read %s", words[at], hex_from_content_id(id));
        revisions.push_back({object, words[at]});
    }
    const char **paths = nullptr;
    std::vector<const char *> path_words;
    if (at < left) {
        int first = at;
        // After -- the words are taken as paths unchecked. Without it each one goes through
        // repo_check_is_path, so that a mistyped revision doesn't silently become a path.
        if (!strcmp(words[at], "--")) {
            first = at + 1;
        } else {
            for (int i = at; i < left; i++)
                repo_check_is_path(prefix, words[i]);
        }
        for (int i = first; i < left; i++)
            path_words.push_back(words[i]);
    }
    if (!path_words.empty()) {
        path_words.push_back(nullptr);
        paths = repo_prefix_args(prefix, path_words.data());
        for (const char **path = paths; *path; path++)
            run.owned_texts.push_back(const_cast<char *>(*path));
    } else {
        paths = repo_prefix_args(settings->prefix, nullptr);
    }

    if (run.open_program) {
        if (run.cached || !revisions.empty())
            fatal_exit("--open-files-in-pager only works on the worktree");
        if (settings->patterns && !settings->patterns->next) {
            std::string program = run.open_program;
            size_t n = program.size();
            // Cuts a four-letter program out of its path: in /usr/bin/less, n is 13 and the
            // character at 8 is the slash, so less is left.
            if (n > 4 && (program[n - 5] == '/' || program[n - 5] == '\\'))
                program = program.substr(n - 4);
            // Both viewers open at the first match with "+/pattern"; a bare
            // "+text" would make the editor run the pattern as a command.
            if (program == "less" || program == "vi") {
                std::string argument = std::string("+/") + settings->patterns->text;
                nlist_append(&run.collected, argument.c_str());
            }
        }
    } else {
        pager_start();
    }

    int hit = 0;
    if (run.use_index && !revisions.empty()) {
        if (run.cached)
            fatal_exit("both --cached and trees are given.");
        for (const revision_arg &revision : revisions) {
            // Workers may already be reading objects for an earlier revision, so the reads here
            // take the shared read lock.
            grep_read_lock_take();
            repo_object *object = tag_peel_object(revision.object, nullptr, 0);
            grep_read_lock_release();
            if (!object)
                fatal_exit("'%s': unable to read %s", revision.name,
                           hex_from_content_id(revision.object->id));
            if (object->type == obj_type_blob) {
                hit |= search_blob(settings, object->id, revision.name, 0);
            } else if (object->type == obj_type_commit || object->type == obj_type_tree) {
                unsigned long size = 0;
                void *data;
                grep_read_lock_take();
                // Reading the object as a tree turns a commit into its tree, so both types go on
                // alike.
                data = odb_read_peeled_as(object->id, obj_type_name(obj_type_tree), &size,
                                          nullptr);
                grep_read_lock_release();
                if (!data)
                    fatal_exit("unable to read tree (%s)", hex_from_content_id(object->id));
                tree_reader reader;
                treerd_init(&reader, data, static_cast<uint32_t>(size));
                hit |= search_tree(settings, paths, &reader, revision.name, "");
                free(data);
            } else {
                fatal_exit("unable to grep from object of type %s", obj_type_name(object->type));
            }
            if (hit && settings->status_only)
                break;
        }
    } else if (run.use_index) {
        hit = search_index(settings, paths);
    } else {
        if (run.cached)
            fatal_exit("--cached cannot be used with --no-index.");
        if (!revisions.empty())
            fatal_exit("--no-index cannot be used with revs.");
        hit = search_directory(settings, paths);
    }

    // Waits for the queued searches and adds their hits. It has to come before the settings and
    // texts they use are released.
    if (run.threads)
        hit |= grep_workers_finish();

    int status = hit ? 0 : 1;
    if (hit && run.open_program)
        status = run_open_program(settings, settings->prefix);
    grep_release_settings(settings);
    for (char *text : run.owned_texts)
        free(text);
    run.owned_texts.clear();
    return status;
}
