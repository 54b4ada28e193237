// Whether a new reference name collides with the directory structure of
// existing ones.
#include <cstring>

#include "base/report/report.h"
#include "refs/store/ref_store.h"

// Scans the list for a name that is a leading directory of the other, in either direction, and
// returns 0 after an error at the first one, else 1.
int ref_name_available(const char *name, const char *ignore, const ref_node *list)
{
    size_t name_length = strlen(name);
    for (const ref_node *node = list; node; node = node->next) {
        if (ignore && !strcmp(node->name, ignore))
            continue;
        size_t node_length = strlen(node->name);
        size_t shorter = name_length < node_length ? name_length : node_length;
        if (name_length == node_length || memcmp(name, node->name, shorter))
            continue;
        const char *longer = name_length > node_length ? name : node->name;
        // "refs/a" blocks "refs/a/b", but "refs/ab" passes: its byte 6 is 'b'.
        if (longer[shorter] == '/') {
            report_error("'%s' exists; cannot create '%s'", node->name, name);
            return 0;
        }
    }
    return 1;
}
