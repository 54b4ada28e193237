// Rename and copy detection.
//
// Destinations are the added files of pending_diff_queue (only the one at
// follow_path when that is set); sources are the removed files (renames)
// and, with rename mode 2, the old sides of every other pair (copies; with
// copies-harder the producers also queue unchanged files for this, and
// those leave the queue here). Files pair only with files of the same type
// (regular files, symbolic links; nested links by id alone).
//
// Exact renames come first: a hash table keyed by content id matches
// every destination whose content equals a source's, in linear time; for
// sides that came without an id (files compared outside a repository) the
// key is a hash of the content, and candidates are compared byte for byte. The rest are compared
// by content signature (diff/queue/content_signature.h): the similarity of
// a pair is the share of the larger side's bytes that both sides have in
// common, and a pair qualifies at or above the rename score (50 % when
// none was given). Candidates are found through the chunks that few
// sources hold, so the work grows with the files, not with sources times
// destinations; a destination made mostly of common chunks is compared
// with every source. The rename limit L bounds that inexact pass: when
// sources × destinations exceed L × L, only exact renames are detected and
// a warning says so, once a process (0 means no limit).
//
// Each destination takes its best source, higher scores first and an
// unused removal before a used one; a removal can feed several
// destinations. A match becomes one pair {source, destination} flagged as
// renamed with its score, queued where the addition was; a removal that
// fed any match leaves the queue. Every match counts in the source's
// rename_uses, and a source that still exists counts once more, so that
// the status step calls the last use of a removed file 'R' and all other
// uses 'C'. Requires diff/queue, diff/queue/content_signature.h and
// diff/queue/diff_break.h (the halves of one broken pair never match each
// other).
#pragma once

#include "diff/queue/diff_queue.h"

// The rename score when none was given: 50 %.
constexpr unsigned diff_rename_default_score = diff_max_score / 2;

void diff_detect_renames(diff_settings *settings);
