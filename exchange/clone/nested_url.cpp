#include "exchange/clone/nested_url.h"

#include <cstring>
#include <string>

#include "base/report/memory.h"

namespace {

const char same_level[] = "./";
const char level_up[] = "../";

bool starts_with(const char *text, const char *prefix)
{
    return !strncmp(text, prefix, strlen(prefix));
}

// Drops the last component of head and gives the separator that stood
// before it; 0 when there is no component to drop without losing the
// root, the host or the drive.
char drop_component(std::string *head)
{
    size_t cut = head->rfind('/');
    if (cut != std::string::npos) {
        // The "//" before a host.
        if (cut > 0 && (*head)[cut - 1] == '/')
            return 0;
    } else {
        cut = head->rfind(':');
        // Nothing to drop, or a drive letter.
        if (cut == std::string::npos || cut <= 1)
            return 0;
    }
    char separator = (*head)[cut];
    head->resize(cut);
    return separator;
}

} // namespace

const char *nested_url_refusal(const char *url)
{
    if (!*url)
        return "it is empty";
    if (*url == '-')
        return "it begins with '-'";
    return nullptr;
}

char *nested_url_resolve(const char *url, const char *base, const char **reason)
{
    if ((*reason = nested_url_refusal(url)))
        return nullptr;
    if (!starts_with(url, same_level) && !starts_with(url, level_up))
        return mem_dup_text(url);

    std::string head = base;
    while (head.size() > 1 && head.back() == '/')
        head.pop_back();
    char separator = '/';
    const char *rest = url;
    for (;;) {
        if (starts_with(rest, same_level)) {
            rest += strlen(same_level);
        } else if (starts_with(rest, level_up)) {
            rest += strlen(level_up);
            separator = drop_component(&head);
            if (!separator) {
                *reason = "it climbs above the URL it is relative to";
                return nullptr;
            }
        } else {
            break;
        }
    }
    std::string resolved = head;
    if (resolved.empty() || resolved.back() != separator)
        resolved += separator;
    resolved += rest;
    if ((*reason = nested_url_refusal(resolved.c_str())))
        return nullptr;
    return mem_dup_text(resolved.c_str());
}
