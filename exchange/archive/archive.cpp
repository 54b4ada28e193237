// The option layer shared by every format and the local archive run.
#include "exchange/archive/archive.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/config/config.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/repo/setup.h"
#include "base/report/memory.h"
#include "base/report/report.h"
#include "exchange/archive/tar_format.h"
#include "exchange/archive/zip_format.h"
#include "index/file/path_rule.h"
#include "objects/commit/commit.h"
#include "objects/tree/tree.h"
#include "platform/platform.h"
#include "refs/revision/revision.h"

// Entry 0 supplies the format name when --format is absent, so reordering changes the default.
// Only zip carries the level flag: -5 with tar ends in a fatal error.
const archive_format archive_formats[] = {
    {"tar", archive_write_tar, 0},
    {"zip", archive_write_zip, archive_format_takes_level},
};
const size_t archive_format_count = sizeof(archive_formats) / sizeof(archive_formats[0]);

const char *const archive_usage[] = {
    "vok archive [<options>] <tree-ish> [<path>...]",
    "vok archive --list",
    "vok archive --remote <repo> [--exec <cmd>] [<options>] <tree-ish> [<path>...]",
    "vok archive --remote <repo> [--exec <cmd>] --list",
    nullptr,
};

namespace {

// The one-digit option that sets the compression level to its digit.
constexpr opt_desc level_option(int digit, int *level, const char *help, int flags)
{
    // The ten options share one int and each stores its own digit: digit 6 gives the short name
    // '6' and the value 6.
    return {opt_type_set_int, '0' + digit, nullptr, level, nullptr, help,
            opt_flag_no_arg | flags, nullptr, digit};
}

} // namespace

int archive_parse_options(int argc, const char **argv, const archive_format **format,
                          archive_args *args)
{
    const char *format_name = archive_formats[0].name;
    const char *base = nullptr;
    const char *remote = nullptr;
    const char *exec = nullptr;
    const char *output = nullptr;
    int worktree_attributes = 0;
    int verbose = 0;
    int level = -1;
    int list = 0;
    const opt_desc options[] = {
        opt_entry_text(0, "format", &format_name, "fmt", "archive format"),
        {opt_type_text, 0, "prefix", &base, "prefix",
         "prepend prefix to each pathname in the archive", 0, nullptr, 0},
        opt_entry_text('o', "output", &output, "file", "write the archive to this file"),
        opt_entry_bool(0, "worktree-attributes", &worktree_attributes,
                       "read attributes from the work tree"),
        opt_entry_bool('v', "verbose", &verbose, "report archived files on stderr"),
        level_option(0, &level, "store only", 0),
        level_option(1, &level, "compress faster", 0),
        level_option(2, &level, "", opt_flag_hidden),
        level_option(3, &level, "", opt_flag_hidden),
        level_option(4, &level, "", opt_flag_hidden),
        level_option(5, &level, "", opt_flag_hidden),
        level_option(6, &level, "", opt_flag_hidden),
        level_option(7, &level, "", opt_flag_hidden),
        level_option(8, &level, "", opt_flag_hidden),
        level_option(9, &level, "compress better", 0),
        opt_entry_bool('l', "list", &list, "list supported archive formats"),
        opt_entry_text(0, "remote", &remote, "repo",
                       "retrieve the archive from remote repository <repo>"),
        opt_entry_text(0, "exec", &exec, "command",
                       "path to the remote archive service program"),
        opt_entry_end(),
    };

    argc = opt_parse_args(argc, argv, nullptr, options, archive_usage, 0);
    // The table knows these three options, so they parse normally and are refused here with
    // messages of their own.
    if (remote)
        fatal_exit("unexpected option --remote");
    if (exec)
        fatal_exit("option --exec can only be used together with --remote");
    if (output)
        fatal_exit("unexpected option --output");
    if (!base)
        base = "";
    // Answered before the argument count is checked, so --list works without a tree-ish.
    if (list) {
        for (size_t i = 0; i < archive_format_count; i++)
            out_printf("%s\n", archive_formats[i].name);
        exit(0);
    }
    if (argc < 1)
        opt_usage_exit(archive_usage, options);

    *format = nullptr;
    for (size_t i = 0; i < archive_format_count; i++)
        if (!strcmp(format_name, archive_formats[i].name))
            *format = &archive_formats[i];
    if (!*format)
        fatal_exit("unknown archive format '%s'", format_name);
    // The level starts at -1, so -0 counts as given and is refused too for a format without
    // levels.
    if (level >= 0 && !((*format)->flags & archive_format_takes_level))
        fatal_exit("argument not supported for format '%s': -%d", format_name, level);

    args->base = base;
    args->base_length = strlen(base);
    args->compression_level = level;
    args->flags = (verbose ? archive_flag_verbose : 0) |
                  (worktree_attributes ? archive_flag_worktree_attributes : 0);
    return argc;
}

namespace {

struct pattern_probe {
    size_t length; // the pattern's, without a trailing '/'
    int found;
};

// Stops the visit at the first entry that is the pattern's path or lies
// below it; the directories that lead there are entered.
int note_first_match(const content_id &, const char *, size_t base_length, const char *name,
                     uint32_t mode, int, void *data)
{
    auto *probe = static_cast<pattern_probe *>(data);
    // Only lengths are compared; the visit got the pattern list and does the matching. For
    // "src/lib" (7) the directory "src" (3) is shorter and is entered, while an entry whose path
    // has length 7 or more is the match.
    if (tree_mode_is_dir(mode) && base_length + strlen(name) < probe->length)
        return 1;
    probe->found = 1;
    return 2;
}

bool pattern_matches(tree_rec *tree, const char *pattern)
{
    const char *patterns[] = {pattern, nullptr};
    pattern_probe probe{strlen(pattern), 0};
    // "src/" is cut to length 3; at 4 the directory "src" would count as merely on the way and be
    // entered instead of found. The length test keeps an empty pattern from being read before its
    // start.
    if (probe.length && pattern[probe.length - 1] == '/')
        probe.length--;
    tree_visit_entries(tree, "", 0, 0, patterns, note_first_match, &probe);
    return probe.found != 0;
}

// The path patterns of the command line, relative to the archived tree.
// They are given relative to the current directory, so they are joined to
// the prefix (which must then lead them) and cut again: the archive of a
// subdirectory holds only what lies below it.
const char **archive_patterns(const char *prefix, const char **paths)
{
    // Null means no restriction, and the caller then skips both the match check and the freeing.
    if (!*paths)
        return nullptr;
    size_t prefix_length = prefix ? strlen(prefix) : 0;
    size_t count = 0;
    while (paths[count])
        count++;
    // The extra slot holds the terminating null. The caller frees each string and then the array.
    const char **joined = static_cast<const char **>(mem_alloc((count + 1) * sizeof(char *)));
    for (size_t i = 0; i < count; i++) {
        char *full = repo_join_prefix_strict(prefix, prefix_length, paths[i]);
        if (!idx_path_arg_is_valid(full))
            fatal_exit("invalid path '%s'", paths[i]);
        // With prefix "sub/" (4), "sub/a.c" (7) loses its first 4 bytes: memmove shifts 7 - 4 + 1
        // = 4 bytes, the terminator included. "sub" (3) must be tested first, as it is shorter
        // than the prefix and the next branch would refuse it. Cutting in place keeps the pointer
        // that is freed later.
        if (prefix_length) {
            size_t length = strlen(full);
            if (length + 1 == prefix_length && !memcmp(full, prefix, length))
                full[0] = '\0'; // the directory itself: everything
            else if (length < prefix_length || memcmp(full, prefix, prefix_length))
                fatal_exit("path '%s' is outside the directory being archived", paths[i]);
            else
                memmove(full, full + prefix_length, length - prefix_length + 1);
        }
        joined[i] = full;
    }
    joined[count] = nullptr;
    return joined;
}

} // namespace

int archive_write_local(int argc, const char **argv, const char *prefix, int setup)
{
    const archive_format *format = nullptr;
    archive_args args{};
    argc = archive_parse_options(argc, argv, &format, &args);
    if (setup && !prefix)
        prefix = repo_discover_strict();
    // From here on a non-null prefix means a real subdirectory, which the later tests rely on.
    if (prefix && !*prefix)
        prefix = nullptr;

    content_id id;
    if (revname_to_id(argv[0], &id))
        fatal_exit("not a valid object name: %s", argv[0]);
    static content_id commit_id;
    // Finding no commit is not an error: the tree-ish may be a bare tree. The record then keeps
    // its null commit fields and takes the current time, so two runs over the same tree can differ
    // in args.time.
    commit_rec *commit = commit_from_id_peeled(id, 1);
    if (commit) {
        commit_id = commit->object.id;
        args.commit_id = &commit_id;
        args.commit = commit;
        args.time = static_cast<int64_t>(commit->date);
    } else {
        time_of_day now;
        win_time_of_day(&now);
        args.time = now.seconds;
    }

    tree_rec *tree = tree_peel_from_id(id);
    if (!tree)
        fatal_exit("not a tree object: %s", argv[0]);
    args.tree_path = "";
    args.root_tree = tree;
    // Narrows tree to the subdirectory while root_tree stays the whole tree, and tree_path records
    // the way between them. The mode is looked at only after the lookup succeeded; a file at that
    // path is refused like a missing one.
    if (prefix) {
        content_id sub_id;
        uint32_t mode = 0;
        if (tree_find_path_entry(tree->object.id, prefix, &sub_id, &mode) ||
            !tree_mode_is_dir(mode))
            fatal_exit("current working directory is untracked");
        tree = tree_find_or_make(sub_id);
        args.tree_path = prefix;
    }
    args.tree_path_length = strlen(args.tree_path);
    args.tree = tree;

    // argv[0] is the tree-ish, so the paths start at argv + 1. They are checked against the
    // narrowed tree, as the prefix has been cut from them.
    args.patterns = archive_patterns(prefix, argv + 1);
    // One unmatched pattern ends the run before the format is called, so no partial archive is
    // written.
    if (args.patterns)
        for (const char **pattern = args.patterns; *pattern; pattern++)
            if (!pattern_matches(tree, *pattern))
                fatal_exit("path not found: %s", *pattern);

    cfg_read_all(cfg_default_handler, nullptr);
    int result = format->write_archive(&args);
    // The format has returned, so the patterns can go. The strings are freed first, since the
    // array holds the pointers to them.
    if (args.patterns) {
        for (const char **pattern = args.patterns; *pattern; pattern++)
            free(const_cast<char *>(*pattern));
        free(args.patterns);
    }
    return result;
}
