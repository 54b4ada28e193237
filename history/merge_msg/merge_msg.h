// Merge messages from fetch results.
//
// Builds the message of a merge from the lines of the fetch-result file
// (or the same layout that the merge command makes for its arguments): a
// title naming the merged branches, tags and other references grouped by
// the repository they came from, and for every merged commit up to 20
// subjects of the commits it brings in. A line is 40 hex digits, a TAB,
// "not-for-merge" or nothing, a TAB, and the note: a description and
// " of " and the repository, or the repository alone for its head.
// Requires the reference store, revision names, the commit walk and the
// user formats; program-wide, single-threaded.
#pragma once

#include <cstddef>

#include "base/text/text_buf.h"

// Whether the subjects are listed; set by merge_msg_config.
extern int merge_msg_shortlog;

// Configuration callback: merge.log, and merge.summary unless merge.log
// was seen. 0 always.
int merge_msg_config(const char *key, const char *value, void *data);

// Appends the message built from length bytes of fetch-result text: the
// title when title is set, the subjects when shortlog is set. Fatal when
// the head does not resolve, on a malformed line (naming its number) and
// when a walk cannot be set up. Returns 0.
int merge_msg_format(int title, int shortlog, const char *text, size_t length, text_buf *out);
// The whole message: title and, when shortlog is set, the subjects.
int merge_msg_compose(int shortlog, const char *text, size_t length, text_buf *out);
// Appends the subjects to a message that out already holds.
int merge_msg_append_subjects(const char *text, size_t length, text_buf *out);
