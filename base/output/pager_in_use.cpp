/*
 * Answers whether output goes to a pager from a process-wide flag first; the environment switch is
 * read only when that flag is clear.
 */
#include "base/output/pager_in_use.h"

#include "base/config/config.h"
#include "platform/platform.h"

const char pager_in_use_variable[] = "VOK_PAGER_IN_USE";

namespace {

bool pager_started;

} // namespace

void pager_note_started(int started)
{
    pager_started = started != 0;
}

int pager_is_active()
{
    if (pager_started)
        return 1;
    const char *in_use = win_env_get(pager_in_use_variable);
    return in_use ? cfg_parse_bool(pager_in_use_variable, in_use) : 0;
}
