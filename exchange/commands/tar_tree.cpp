// The tar-tree command.
#include "exchange/commands/tar_tree.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/options/options.h"
#include "base/text/quote.h"
#include "base/text/text_buf.h"
#include "exchange/commands/archive.h"
#include "platform/platform.h"

namespace {

const char *const tar_tree_usage[] = {
    "vok tar-tree [--remote=<repo>] <tree-ish> [<base>]",
    nullptr,
};

const char help_word[] = "-h";
const char archive_word[] = "archive";
const char tar_format_option[] = "--format=tar";
const char remote_option_prefix[] = "--remote=";
const char prefix_option[] = "--prefix=";

} // namespace

// Rewrites its arguments as an archive command line and runs that in this process: "tar-tree v1
// rel" becomes "archive --format=tar --prefix=rel/ v1".
int tar_tree_command(int argc, const char **argv, const char *prefix)
{
    const opt_desc none[] = {opt_entry_end()};
    if (argc == 2 && !strcmp(argv[1], help_word))
        opt_usage_exit(tar_tree_usage, none);
    std::vector<const char *> words{archive_word, tar_format_option};
    if (argc >= 2 && !strncmp(argv[1], remote_option_prefix, sizeof remote_option_prefix - 1)) {
        // Dropping the option here leaves argv[1] as the tree-ish in both forms, so the count
        // check below sees only the tree-ish and the base.
        words.push_back(argv[1]);
        argv++;
        argc--;
    }
    if (argc != 2 && argc != 3)
        opt_usage_exit(tar_tree_usage, none);
    // Declared outside the block because words keeps a pointer into it until archive_command
    // returns.
    std::string base_option;
    if (argc == 3) {
        base_option = std::string(prefix_option) + argv[2] + "/";
        words.push_back(base_option.c_str());
    }
    words.push_back(argv[1]);
    // The null ends the array for the quoting; it is not counted in the argc passed on.
    words.push_back(nullptr);

    text_buf line;
    tbuf_scope release(line);
    quote_shell_argv_append(&line, words.data(), 0);
    con_print_stream(stderr, "tar-tree is kept for old scripts; it runs: vok%s\n", line.data);
    return archive_command(static_cast<int>(words.size() - 1), words.data(), prefix);
}
