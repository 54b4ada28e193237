// The attribute query command.
#include "index/commands/check_attr.h"

#include <cstdio>
#include <cstring>

#include "base/config/config.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "base/text/text_buf.h"
#include "index/attributes/attributes.h"
#include "index/file/staging_index.h"
#include "platform/platform.h"

namespace {

const char *const usage_lines[] = {
    "vok check-attr attr... [--] pathname...",
    "vok check-attr --stdin attr... < <list-of-paths>",
    nullptr,
};

const char set_word[] = "set";
const char unset_word[] = "unset";
const char unspecified_word[] = "unspecified";

// Prints one line per attribute for the path (as the caller gave it);
// false when the path rule refused it.
bool show_path_values(int count, attr_check *checks, const char *const *names,
                      const char *given, const char *prefix, size_t prefix_length)
{
    // The path rule and the lookup work on the joined path, counted from the top, while messages
    // and output keep the text as given. The owner frees the joined text on every return.
    char *path = repo_join_prefix_strict(prefix, prefix_length, given);
    mem_owned_text path_owner(path);
    if (!*path || !idx_path_is_valid(path)) {
        report_error("refusing the invalid path '%s'", given);
        return false;
    }
    if (attr_lookup_path(path, count, checks))
        fatal_exit("unable to look up the attributes of %s", given);
    for (int i = 0; i < count; i++) {
        // Set and unset are recognised by the address of a marker, not by text, so an attribute
        // whose text happens to be "set" is a different value that prints alike. Null means that
        // no value was found.
        const char *value = checks[i].value;
        if (value == attr_value_set)
            value = set_word;
        else if (value == attr_value_unset)
            value = unset_word;
        else if (!value)
            value = unspecified_word;
        quote_c_name(given, nullptr, stdout, 0);
        // names[i] belongs to checks[i], since both follow the order of the attribute arguments.
        out_printf(": %s: %s\n", names[i], value);
    }
    return true;
}

} // namespace

// Splits the arguments into attribute names and paths, interns the names once, then runs
// show_path_values on each path. A refused path does not stop the others; it is remembered for the
// exit status.
int attr_query_command(int argc, const char **argv, const char *prefix)
{
    int from_stdin = 0;
    int nul_terminated = 0;
    const opt_desc options[] = {
        opt_entry_bool(0, "stdin", &from_stdin, "read file names from stdin"),
        opt_entry_bool('z', nullptr, &nul_terminated,
                       "input paths are terminated by a null character"),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, prefix, options, usage_lines, opt_parse_keep_dashdash);
    // The settings decide which path rules apply.
    cfg_read_all(cfg_default_handler, nullptr);
    idx_load(&default_staging_index);
    repo_enter_work_tree();
    size_t prefix_length = prefix ? strlen(prefix) : 0;

    // The first -- divides names from paths, which is why the parser is told to keep it. For text
    // eol -- a b it stands at index 2, so there are 2 names and the paths begin at index 3.
    int dashdash = -1;
    for (int i = 0; i < argc; i++)
        if (!strcmp(argv[i], "--")) {
            dashdash = i;
            break;
        }
    int name_count;
    int first_path;
    if (dashdash >= 0) {
        name_count = dashdash;
        first_path = dashdash + 1;
    } else {
        // Without the separator only the first argument is a name: text a b asks for text on a and
        // on b.
        name_count = 1;
        first_path = 1;
    }
    const char *problem = nullptr;
    if (!argc)
        problem = "nothing to look up";
    else if (!name_count)
        problem = "no attribute name given";
    else if (from_stdin && first_path < argc)
        problem = "paths given together with --stdin";
    else if (!from_stdin && first_path >= argc)
        problem = "no path given";
    if (problem)
        opt_usage_with_message_exit(problem, usage_lines, options);

    // At least one name is certain here. The array has one slot per name and is reused for each
    // path; the text owner serves only to free it, also on the early return for a bad name.
    attr_check *checks =
        static_cast<attr_check *>(mem_alloc_zeroed(static_cast<size_t>(name_count), sizeof *checks));
    mem_owned_text checks_owner(reinterpret_cast<char *>(checks));
    for (int i = 0; i < name_count; i++) {
        checks[i].attr = attr_intern(argv[i]);
        if (!checks[i].attr)
            return report_error("%s: not a valid attribute name", argv[i]);
    }

    bool refused = false;
    if (!from_stdin) {
        for (int i = first_path; i < argc; i++)
            if (!show_path_values(name_count, checks, argv, argv[i], prefix, prefix_length))
                refused = true;
        // Ends the record once after all arguments, whereas paths read from input end it one by
        // one.
        out_end_record();
        return refused ? 1 : 0;
    }
    // -z changes only how the input is split; the output keeps its newlines and quoting.
    int terminator = nul_terminated ? 0 : '\n';
    text_buf line;
    text_buf unquoted;
    tbuf_scope line_scope(line);
    tbuf_scope unquoted_scope(unquoted);
    while (tbuf_read_line(&line, stdin, terminator) != EOF) {
        const char *path = line.data;
        // Only newline-separated input can be C-quoted, so that a name may hold a tab or a
        // newline. With -z a leading quote is part of the name.
        if (terminator == '\n' && path[0] == '"') {
            tbuf_clear(&unquoted);
            const char *end = nullptr;
            // end tells where parsing stopped, so text after the closing quote is refused like a
            // malformed quote.
            if (quote_c_parse(&unquoted, path, &end) < 0 || (end && *end))
                fatal_exit("line is badly quoted: %s", path);
            path = unquoted.data;
        }
        if (!show_path_values(name_count, checks, argv, path, prefix, prefix_length))
            refused = true;
        out_end_record();
    }
    return refused ? 1 : 0;
}
