// Injected failures of the platform's file calls: the counts and the one
// armed rule, the same on every host.
#include "platform/fault_injection.h"

#include <cerrno>
#include <cstdio>

// Indexed by fault_kind, so the names must keep the order of the enum.
const char *const fault_kind_names[fault_kind_count] = {
    "open", "write", "sync", "rename", "link", "make-dir", "remove", "close",
};

bool fault_seam_armed;

namespace {

fault_rule armed_rule;
int call_counts[fault_kind_count];
bool fired;
// A short write has been made; the next write fails.
bool write_pending_failure;
char failed_path[1024];

bool fail_now(const char *path)
{
    fired = true;
    snprintf(failed_path, sizeof failed_path, "%s", path ? path : "");
    // Set after snprintf, which may itself change errno.
    errno = armed_rule.error;
    return true;
}

} // namespace

void fault_arm(const fault_rule &rule)
{
    armed_rule = rule;
    for (int &count : call_counts)
        count = 0;
    fired = false;
    write_pending_failure = false;
    failed_path[0] = '\0';
    fault_seam_armed = true;
}

void fault_disarm()
{
    fault_seam_armed = false;
    write_pending_failure = false;
}

int fault_call_count(fault_kind kind)
{
    return kind >= 0 && kind < fault_kind_count ? call_counts[kind] : 0;
}

bool fault_has_fired()
{
    return fired;
}

const char *fault_failed_path()
{
    return failed_path;
}

bool fault_seam_fails(fault_kind kind, const char *path, size_t *count)
{
    if (kind < 0 || kind >= fault_kind_count)
        return false;
    // Counted before the rule is looked at, so other kinds and calls after the failure still
    // count. Numbers start at 1, so nth 0 matches no call.
    int number = ++call_counts[kind];
    if (kind != armed_rule.kind || fired)
        return false;
    // Must precede the nth test, since the write after a short one has number nth + 1.
    if (write_pending_failure)
        return fail_now(path);
    if (number != armed_rule.nth)
        return false;
    // Nine bytes become four. A write of fewer than two bytes, or without a count, can't be
    // shortened this way and fails at once.
    if (armed_rule.short_write && kind == fault_write && count && *count >= 2) {
        *count /= 2;
        write_pending_failure = true;
        return false;
    }
    return fail_now(path);
}
