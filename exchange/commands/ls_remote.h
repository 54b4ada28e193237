// The ls-remote command: lists the references a remote advertises,
// filtered by kind (--heads, --tags, --refs) and by name patterns that
// match at a '/' boundary of the name. Requires exchange/transport/.
#pragma once

int remote_list_refs_command(int argc, const char **argv, const char *prefix);
// 1 when name matches one of the null-ended patterns ("*/" + argument),
// always when there are none; -1 (counted as a match) for a name too long
// to test.
int remote_name_matches_tail(const char *const *patterns, const char *name);
