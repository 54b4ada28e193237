// The object hashing command.
#include "objects/commands/hash_object.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "base/config/config.h"
#include "base/files/path.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "base/text/quote.h"
#include "base/text/text_buf.h"
#include "index/file/path_rule.h"
#include "objects/store/object_store.h"
#include "platform/platform.h"

namespace {

const char *const hash_usage[] = {
    "vok hash-object [-t <type>] [-w] [--path=<file>|--no-filters] [--stdin] [--] <file>...",
    "vok hash-object  --stdin-paths < <list-of-paths>",
    nullptr,
};

// Hashes each path read from standard input, one a line.
void hash_listed_paths(const char *type, int write, int no_filters)
{
    // Both buffers are reused from line to line, so path is valid only until the next read.
    text_buf line;
    text_buf unquoted;
    tbuf_setup(&line, 0);
    tbuf_setup(&unquoted, 0);
    while (tbuf_read_line(&line, stdin, '\n') != EOF) {
        const char *path = line.data;
        // A leading double quote marks a C-quoted name, the way to list a name that itself holds a
        // line break. Other lines are taken as they stand.
        if (path[0] == '"') {
            tbuf_clear(&unquoted);
            if (quote_c_parse(&unquoted, path, nullptr) < 0)
                fatal_exit("line is badly quoted");
            path = unquoted.data;
        }
        // The name serves twice: as the file to open and, unless filters are off, as the path that
        // selects the content conversion.
        object_hash_file(path, type, write, no_filters ? nullptr : path);
    }
    tbuf_free_data(&unquoted);
    tbuf_free_data(&line);
}

} // namespace

// A null path means that no conversion applies, and messages then speak of standard input. The id
// is printed only after hashing has succeeded, since each failure ends the run.
void object_hash_descriptor(int fd, const char *type, int write, const char *path)
{
    file_status st;
    if (win_stat_descriptor(fd, &st) < 0)
        fatal_errno_exit("Unable to hash %s", path ? path : "standard input");
    int type_number = odb_type_number(type);
    content_id id;
    if (odb_hash_fd(&id, fd, st, write, type_number, path) < 0) {
        if (write)
            fatal_exit("Unable to add %s to database", path ? path : "standard input");
        fatal_exit("Unable to hash %s", path ? path : "standard input");
    }
    out_printf("%s\n", hex_from_content_id(id));
    out_end_record();
}

void object_hash_file(const char *file, const char *type, int write, const char *path)
{
    int fd = win_open_path(file, O_RDONLY, 0);
    if (fd < 0)
        fatal_errno_exit("Cannot open '%s'", file);
    // The descriptor is handed over and closed on the other side, so it must not be closed here.
    object_hash_descriptor(fd, type, write, path);
}

int object_hash_command(int argc, const char **argv, const char *prefix)
{
    const char *type = "blob";
    int write = 0;
    // A counter, not a switch, so that a second --stdin can be told from the first and refused.
    int from_stdin = 0;
    int stdin_paths = 0;
    int no_filters = 0;
    const char *path = nullptr;
    const opt_desc options[] = {
        opt_entry_text('t', nullptr, &type, "type", "object type"),
        opt_entry_bool('w', nullptr, &write, "write the object into the object database"),
        opt_entry_count(0, "stdin", &from_stdin, "read the object from stdin"),
        opt_entry_bool(0, "stdin-paths", &stdin_paths, "read file names from stdin"),
        opt_entry_bool(0, "no-filters", &no_filters,
                       "store file as is without filters"),
        opt_entry_text(0, "path", &path, "file", "process file as it were from this path"),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, prefix, options, hash_usage, 0);

    const char *own_prefix = nullptr;
    size_t prefix_length = 0;
    if (write) {
        // Only writing needs a repository, so plain hashing makes no such demand here. The
        // discovery comes before the configuration is read, so that the repository's own settings
        // apply.
        own_prefix = repo_discover_strict();
        prefix_length = own_prefix ? strlen(own_prefix) : 0;
        if (path && own_prefix)
            path = mem_dup_text(path_prefix_name(own_prefix, prefix_length, path));
    }
    cfg_read_all(cfg_default_handler, nullptr);
    // The path names where the content would be staged.
    if (path && !idx_path_is_valid(path))
        fatal_exit("invalid path '%s'", path);

    // At most one conflict is reported, the first found in this order, followed by the usage text.
    // The tests come before any input is read, so a refused call stores nothing.
    const char *conflict = nullptr;
    if (stdin_paths) {
        if (from_stdin)
            conflict = "Can't use --stdin-paths with --stdin";
        else if (argc)
            conflict = "Can't specify files with --stdin-paths";
        else if (path)
            conflict = "Can't use --stdin-paths with --path";
    } else if (from_stdin > 1) {
        conflict = "Multiple --stdin arguments are not supported";
    } else if (path && no_filters) {
        conflict = "Can't use --path with --no-filters";
    }
    if (conflict) {
        report_error("%s", conflict);
        opt_usage_exit(hash_usage, options);
    }
    // An unknown type word is fatal before anything is hashed.
    odb_type_number(type);

    if (stdin_paths) {
        hash_listed_paths(type, write, no_filters);
        return 0;
    }
    // Standard input comes first, so with both --stdin and files its id is the first line printed.
    // Only an explicit --path gives it a conversion path.
    if (from_stdin)
        object_hash_descriptor(0, type, write, no_filters ? nullptr : path);
    for (int i = 0; i < argc; i++) {
        const char *argument = argv[i];
        if (prefix_length)
            argument = mem_dup_text(path_prefix_name(own_prefix, prefix_length, argument));
        // With filters on, --path wins over the file's own name: hashing "tmp/x" with --path=a.txt
        // reads tmp/x but converts it as a.txt. With --no-filters it is null and the bytes are
        // hashed as they are.
        const char *conversion_path = no_filters ? nullptr : path ? path : argument;
        object_hash_file(argument, type, write, conversion_path);
    }
    return 0;
}
