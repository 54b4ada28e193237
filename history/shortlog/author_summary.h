// The per-author summary: commit subjects grouped by author, printed as
// each author's list of subjects (optionally word-wrapped) or as one line
// with the number of their commits. Identities go through the author map
// first, so that one person recorded under several names or addresses is
// counted once. The shortlog command feeds it from a walk or from a log on
// standard input; the cover letter of the patches-as-mail command feeds it
// the listed commits with wrapping on.
//
// Calling order: authsum_init, set the fields wanted, add commits or
// entries, authsum_print (which releases everything). Requires the author
// map, the commit formats, UTF-8 wrapping and the stable sort.
#pragma once

#include "base/text/name_list.h"
#include "history/authors/author_map.h"

struct commit_rec;

struct authsum_state {
    name_list authors;   // sorted; each extra is the author's subject list
    int summary;
    int wrap;
    int sort_by_count;
    int wrap_width;
    int indent_first;
    int indent_rest;
    int use_user_format;
    int abbrev;
    char *repo_abbrev;
    int show_email;
    author_map map;
};

int authsum_init(authsum_state *state);
void authsum_add_commit(authsum_state *state, const commit_rec *commit);
void authsum_add_entry(authsum_state *state, const char *identity, const char *subject);
void authsum_print(authsum_state *state);
// Reads a log as the history display writes it from standard input.
void authsum_read_log(authsum_state *state);
// One field of a comma-separated number list: the value, the default when
// no digit is there, or -1.
int authsum_take_number(const char **position, char separator, int fallback);

