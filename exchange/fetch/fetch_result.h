// The fetch-result file and the texts the fetch command shows.
//
// FETCH_HEAD in the repository directory holds one line per fetched
// reference: the id (peeled to a commit when it peels to one), a TAB, an
// empty field for a reference to merge or "not-for-merge", a TAB, the
// note ("branch 'main' of ", "tag 'v1' of ", "remote branch 'x' of ",
// nothing for HEAD, "'name' of " otherwise) and the URL shown without user
// information, trailing slashes and a trailing ".vok". The merge-message
// command splits the note at " of ". Requires the transport's URL form.
#pragma once

#include <string>

#include "objects/hash/content_id.h"

extern const char fetch_result_file_name[];

// The kind word ("branch", "tag", "remote branch" or empty) and short name
// of a remote reference name.
void fetch_kind_and_name(const char *full_name, std::string *kind, std::string *short_name);
// The URL as shown in headers and recorded in the file.
std::string fetch_display_url(const char *url);
// One line of the file, its line feed included.
std::string fetch_result_line(const content_id &id, bool for_merge, const char *remote_name,
                              const char *url);
