/*
 * Builds the tab-separated record for one fetched reference. fetch_result_line joins the pieces,
 * taking the kind and short name from fetch_kind_and_name and the address from fetch_display_url;
 * no state is kept between calls.
 */
#include "exchange/fetch/fetch_result.h"

#include <cstdlib>
#include <cstring>

#include "exchange/transport/transport.h"

const char fetch_result_file_name[] = "FETCH_HEAD";

namespace {

const char not_for_merge[] = "not-for-merge";
const char repository_suffix[] = ".vok";

} // namespace

// Each number must equal the length of the prefix beside it: refs/heads/main gives branch and
// main, while refs/notes/x keeps its whole name with an empty kind.
void fetch_kind_and_name(const char *full_name, std::string *kind, std::string *short_name)
{
    if (!strcmp(full_name, "HEAD")) {
        kind->clear();
        short_name->clear();
    } else if (!strncmp(full_name, "refs/heads/", 11)) {
        *kind = "branch";
        *short_name = full_name + 11;
    } else if (!strncmp(full_name, "refs/tags/", 10)) {
        *kind = "tag";
        *short_name = full_name + 10;
    } else if (!strncmp(full_name, "refs/remotes/", 13)) {
        *kind = "remote branch";
        *short_name = full_name + 13;
    } else {
        kind->clear();
        *short_name = full_name;
    }
}

std::string fetch_display_url(const char *url)
{
    std::string shown;
    if (url) {
        char *clean = xfer_url_without_user(url);
        shown = clean;
        free(clean);
    } else {
        shown = "foreign";
    }
    // Slashes go first so that a suffix in front of them is found: host/repo.vok/ ends as
    // host/repo.
    while (!shown.empty() && shown.back() == '/')
        shown.pop_back();
    size_t suffix = sizeof(repository_suffix) - 1;
    // At least six characters are needed: ab.vok becomes ab, while a.vok stays whole.
    if (shown.size() > suffix + 1 && !shown.compare(shown.size() - suffix, suffix, repository_suffix))
        shown.resize(shown.size() - suffix);
    std::string escaped;
    // A raw line feed would split the record in two, so it is written as a backslash and an n.
    for (char c : shown) {
        if (c == '\n')
            escaped += "\\n";
        else
            escaped.push_back(c);
    }
    return escaped;
}

std::string fetch_result_line(const content_id &id, bool for_merge, const char *remote_name,
                              const char *url)
{
    std::string kind, short_name;
    fetch_kind_and_name(remote_name, &kind, &short_name);
    std::string line = hex_from_content_id(id);
    line += '\t';
    if (!for_merge)
        line += not_for_merge;
    // Written for merged references too, so the note stays the third field.
    line += '\t';
    if (strcmp(remote_name, "HEAD")) {
        if (!kind.empty())
            line += kind + " ";
        line += "'" + short_name + "' of ";
    }
    line += fetch_display_url(url);
    line += '\n';
    return line;
}
