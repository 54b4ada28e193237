// The symbolic-ref command: reads or writes a symbolic reference.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/config/config.h"
#include "base/options/options.h"
#include "base/output/output.h"
#include "base/report/report.h"
#include "refs/names/ref_names.h"
#include "refs/commands/symbolic_ref.h"
#include "refs/store/ref_store.h"
#include "refs/store/ref_symbolic.h"
#include "platform/platform.h"

namespace {

// Reads or writes a symbolic reference, depending on the number of operands. One operand is
// resolved and the name at the end of its chain is printed; two operands make the first point to
// the second.
const char *const symbolic_usage[] = {
    "vok symbolic-ref [options] name [ref]",
    nullptr,
};

} // namespace

int ref_symbolic_command(int argc, const char **argv, const char *prefix)
{
    int quiet = 0;
    const char *message = nullptr;
    const opt_desc options[] = {
        opt_entry_count('q', "quiet", &quiet,
                        "suppress error message for non-symbolic (detached) refs"),
        opt_entry_text('m', nullptr, &message, "reason", "reason of the update"),
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, symbolic_usage, 0);
    // A message that is given but empty is refused, even when reading; without -m it stays null
    // and goes on as such.
    if (message && !*message)
        fatal_exit("Refusing to perform update with empty message");

    if (argc == 1) {
        content_id id;
        unsigned flags = 0;
        const char *end = ref_resolve_chain(argv[0], &id, 0, &flags);
        if (!end)
            fatal_exit("No such ref: %s", argv[0]);
        if (!(flags & ref_flag_symbolic)) {
            // -q silences just this case, leaving status 1; a reference that cannot be resolved is
            // still reported.
            if (quiet)
                exit(1);
            fatal_exit("ref %s is not a symbolic ref", argv[0]);
        }
        out_text(end);
        out_byte('\n');
        return 0;
    }
    if (argc == 2) {
        // The limit applies to HEAD alone: "HEAD main" is refused, "HEAD refs/heads/main" goes on
        // to the write.
        if (!strcmp(argv[0], ref_head_name) &&
            strncmp(argv[1], ref_top_prefix, strlen(ref_top_prefix)))
            fatal_exit("Refusing to point HEAD outside of refs/");
        // A refused name or a failed write has been reported: the status
        // says so too.
        return ref_write_symbolic(argv[0], argv[1], message) ? 1 : 0;
    }
    // Reached with no operand or with more than two.
    opt_usage_exit(symbolic_usage, options);
}
