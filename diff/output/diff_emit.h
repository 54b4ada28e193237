// Writing the queue of pairs.
//
// diff_queue_emit writes the queue in every format the settings ask for,
// always in the same order (per-pair lines, statistics, summary, patch,
// the caller's routine), then frees it. The per-pair lines are the raw
// line ("<old mode> <new mode> <old id> <new id> <status>" and the paths),
// the path alone, or the status and the path; the white-space check lists
// the errors of added lines; the summary names created, deleted, renamed,
// copied and rewritten files and mode changes. The patch identity hashes a
// queue instead of writing it. An output file that the output option
// opened stays open across calls: the command that opened it closes it
// (diff_settings_close_output). Requires the queue, the patch writer, the
// white-space checker and refs/revision (for abbreviated ids).
#pragma once

#include "base/text/hex.h"
#include "diff/settings/diff_settings.h"

void diff_queue_emit(diff_settings *settings);
int diff_queue_identity_hash(diff_settings *settings, content_id *out);
int diff_queue_identity(content_id *out);
// An id abbreviated to at least length digits, padded so that it fills
// length + 3 characters when it came out one or two digits longer; in a
// static buffer valid until the next call.
const char *diff_abbrev_id(const content_id &id, int length);

// The fixed words of the summary and the raw line.
extern const char summary_create_word[];
extern const char summary_delete_word[];
