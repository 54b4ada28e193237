// The index-to-tree command.
#include "index/commands/write_tree.h"

#include "base/config/config.h"
#include "base/files/io.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "index/file/cached_tree.h"
#include "platform/platform.h"

namespace {

const char *const usage_lines[] = {
    "vok write-tree [--missing-ok] [--prefix=<prefix>/]",
    nullptr,
};

} // namespace

int index_to_tree_command(int argc, const char **argv, const char *prefix)
{
    int flags = 0;
    const char *tree_prefix = nullptr;
    // Both switches set bits in the one flags word. The hidden entry is spelled out field by field
    // because it carries opt_flag_hidden as well as opt_flag_no_arg.
    const opt_desc options[] = {
        opt_entry_bit(0, "missing-ok", &flags, "allow missing objects", ctree_missing_ok),
        opt_entry_text(0, "prefix", &tree_prefix, "<prefix>/",
                       "write tree object for a subdirectory <prefix>"),
        {opt_type_bit, 0, "ignore-cache-tree", &flags, nullptr,
         "only useful for debugging", opt_flag_no_arg | opt_flag_hidden, nullptr,
         ctree_drop_first},
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, usage_lines, 0);
    // Options are the whole input, so any argument left after parsing is a mistake and shows the
    // usage text.
    if (argc)
        opt_usage_exit(usage_lines, options);

    content_id id;
    // A null tree_prefix, when the option is absent, asks for the root tree. Only result 0 reads
    // id; the failing cases have no break and rely on fatal_exit not returning, or one message
    // would run into the next.
    switch (ctree_write_index_tree(&id, flags, tree_prefix)) {
    case 0:
        out_printf("%s\n", hex_from_content_id(id));
        return 0;
    case ctree_error_unreadable:
        fatal_exit("write-tree: error reading the index");
    case ctree_error_build:
        fatal_exit("write-tree: error building trees");
    case ctree_error_prefix:
        fatal_exit("write-tree: prefix %s not found", tree_prefix);
    default:
        fatal_exit("write-tree: unexpected failure");
    }
}
