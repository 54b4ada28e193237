// The update-ref command: sets or deletes one reference.
#include <cstdio>
#include <cstring>

#include "base/config/config.h"
#include "base/files/path.h"
#include "base/options/options.h"
#include "base/report/report.h"
#include "refs/commands/update_ref.h"
#include "refs/revision/revision.h"
#include "refs/store/ref_store.h"
#include "refs/update/ref_update.h"

namespace {

// Turns the command line into one deletion or one update of a reference. ref_update_command sorts
// the positional arguments by mode, resolves the values to ids, and then calls ref_remove or
// ref_update_or_report, whose result becomes its own. Arguments are checked and resolved before
// either call, so a bad value changes nothing.
const char *const update_usage[] = {
    "vok update-ref [options] -d <refname> [<oldval>]",
    "vok update-ref [options]    <refname> <newval> [<oldval>]",
    nullptr,
};

} // namespace

int ref_update_command(int argc, const char **argv, const char *prefix)
{
    const char *message = nullptr;
    int delete_mode = 0;
    int no_deref = 0;
    const opt_desc options[] = {
        opt_entry_text('m', nullptr, &message, "reason", "reason of the update"),
        opt_entry_count('d', nullptr, &delete_mode, "delete the reference"),
        opt_entry_bool(0, "no-deref", &no_deref,
                       "update <refname> not the one it points to"),
        opt_entry_end(),
    };
    cfg_read_all(cfg_default_handler, nullptr);
    argc = opt_parse_args(argc, argv, prefix, options, update_usage, 0);
    // A null message means -m was absent, which is accepted; only an explicitly empty reason is
    // refused.
    if (message && !*message)
        fatal_exit("Refusing to perform update with empty message.");

    const char *name = nullptr;
    const char *new_value = nullptr;
    const char *old_value = nullptr;
    // Deletion takes no new value, so the optional old value is the second argument here and the
    // third in an update.
    if (delete_mode) {
        if (argc < 1 || argc > 2)
            opt_usage_exit(update_usage, options);
        name = argv[0];
        if (argc == 2)
            old_value = argv[1];
    } else {
        if (argc < 2 || argc > 3)
            opt_usage_exit(update_usage, options);
        name = argv[0];
        new_value = argv[1];
        if (argc == 3)
            old_value = argv[2];
    }

    content_id new_id{};
    if (new_value && revname_to_id(new_value, &new_id))
        fatal_exit("%s: not a valid SHA1", new_value);
    // An empty old value is not resolved and leaves the id all zero, yet it still counts as given.
    // Only an absent argument makes expected null, so the two cases reach the store differently.
    content_id old_id{};
    if (old_value && *old_value && revname_to_id(old_value, &old_id))
        fatal_exit("%s: not a valid old SHA1", old_value);
    const content_id *expected = old_value ? &old_id : nullptr;
    int flags = no_deref ? ref_no_deref : 0;

    // Without --no-deref a symbolic reference is followed: the reference
    // at the end of its chain is deleted (or updated), the symbolic one
    // stays.
    if (delete_mode)
        return ref_remove(name, expected, flags);
    return ref_update_or_report(message, name, new_id, expected, flags, ref_policy_fatal);
}
