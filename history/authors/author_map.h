// The author map: canonical names and e-mail addresses for the identities
// recorded in commits.
//
// Rules come from the file .mailmap at the top of the working tree and the
// file that mailmap.file names, one per line:
//
//   Canonical Name <canonical@e-mail>
//   Canonical Name <canonical@e-mail> Recorded Name <recorded@e-mail>
//   <canonical@e-mail> <recorded@e-mail>
//
// A rule is keyed by the recorded e-mail (the only one, in the first form),
// compared ignoring ASCII case; the second form with a recorded name
// applies only to commits with that exact name. A name of fewer than two
// characters counts as none. '#' starts a comment; "# repo-abbrev: TEXT"
// gives the repository abbreviation when asked for. Lines longer than 1023
// bytes are read in pieces. Requires name lists (base/text/name_list.h),
// the configuration's mailmap.file setting (base/config/settings.h) and
// memory.
#pragma once

#include <cstddef>

#include "base/text/name_list.h"

// Sorted by lower-cased recorded e-mail; each item's extra is an entry.
struct author_map {
    name_list entries;
};

// Reads both files: 0 when at least one was read, 1 when neither was.
// abbreviation (when given) receives a new text from the marker comment.
int authormap_read(author_map *map, char **abbreviation);
// Reads one file: 0, or 1 when path is null or cannot be opened.
int authormap_read_file(author_map *map, const char *path, char **abbreviation);
// Reads the rules of text (lines separated by '\n').
void authormap_read_text(author_map *map, const char *text, char **abbreviation);
// Applies the map to a recorded identity: email holds the e-mail (the key
// ends at a '>', the terminating NUL or the end of email_size bytes) and
// name the recorded name; either is replaced (bounded by its size, always
// terminated) when a rule gives it. 1 when a rule applied, else 0.
int authormap_lookup(const author_map *map, char *email, size_t email_size, char *name,
                     size_t name_size);
void authormap_clear(author_map *map);
