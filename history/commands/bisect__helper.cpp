// One step of a bisection, for the script that drives it.
#include "history/commands/bisect__helper.h"

#include "base/options/options.h"
#include "history/bisect/bisect.h"

int bisect_step_command(int argc, const char **argv, const char *prefix)
{
    int next = 0;
    const char *const usage[] = {"vok bisect--helper --next", nullptr};
    const opt_desc options[] = {
        opt_entry_bool(0, "next", &next, "find the next bisection commit"),
        opt_entry_end(),
    };
    argc = opt_parse_args(argc, argv, prefix, options, usage, 0);
    // Leftover words are refused just like a missing --next, since the step takes nothing but the
    // prefix from here and reads its verdicts from the references.
    if (!next || argc)
        opt_usage_exit(usage, options);
    return bisect_step(prefix);
}
