// The option callback that collects commits, through the namer installed
// at start-up.
#include "base/options/commit_chain_option.h"

#include "base/options/options.h"
#include "base/report/report.h"

namespace {

opt_commit_namer_fn commit_namer;

} // namespace

void opt_set_commit_namer(opt_commit_namer_fn namer)
{
    commit_namer = namer;
}

int opt_cb_commit_chain(const opt_desc *option, const char *argument, int unset)
{
    const char *name = argument ? argument : reinterpret_cast<const char *>(option->default_value);
    if (unset || !name)
        return -1;
    if (!commit_namer)
        return opt_report_error(option, "cannot name commits here", 0);
    return commit_namer(name, option->value) ? -1 : 0;
}
