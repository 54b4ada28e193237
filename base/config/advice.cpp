/*
 * Maps keys of the advice family to switches that start at 1, and words one fatal error by the
 * state of its switch. The handler looks the name up in a table of switch addresses, so a new hint
 * needs a member, a starting value and a table row.
 */
#include "base/config/advice.h"

#include <cstring>

#include "base/config/config.h"
#include "base/report/report.h"

advice_switch_set advice_switches = {1, 1, 1, 1, 1, 1};

namespace {

const char advice_prefix[] = "advice.";

struct advice_name {
    const char *name; // lower-case, as the configuration reader hands keys on
    int *setting;
};

const advice_name advice_names[] = {
    {"pushnonfastforward", &advice_switches.push_refused},
    {"statushints", &advice_switches.status_hints},
    {"commitbeforemerge", &advice_switches.worktree_change},
    {"resolveconflict", &advice_switches.unmerged_files},
    {"implicitidentity", &advice_switches.implicit_identity},
    {"detachedhead", &advice_switches.detached_head},
};

} // namespace

int advice_config_handler(const char *key, const char *value)
{
    // sizeof counts the final NUL, so 7 characters are compared; in "advice.statushints" the name
    // starts at offset 7.
    if (strncmp(key, advice_prefix, sizeof(advice_prefix) - 1))
        return 0;
    const char *name = key + sizeof(advice_prefix) - 1;
    for (const advice_name &entry : advice_names) {
        if (!strcmp(name, entry.name)) {
            *entry.setting = cfg_parse_bool(key, value);
            break;
        }
    }
    return 0;
}

void fatal_unmerged_files(const char *operation)
{
    // fatal_exit does not return, so the short message below is reached only with the switch off.
    if (advice_switches.unmerged_files)
        fatal_exit("cannot %s: you have unmerged files.\n"
                   "Resolve them in the working tree, mark each one resolved with\n"
                   "'vok add <file>' or 'vok rm <file>', or use 'vok commit -a',\n"
                   "and then try again.",
                   operation);
    fatal_exit("cannot %s: you have unmerged files.", operation);
}
