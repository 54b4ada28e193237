// Putting the results of checked file patches in place.
//
// Nothing is lost when a write fails: every new content is first written
// to a temporary file beside its target (or in the nearest directory that
// exists), old files of deletions and renames are moved aside, and only
// then are the temporary files renamed over their targets. Once every
// rename succeeded the moved-aside files are removed and the index is
// updated; a failure on the way moves the old files back and removes the
// temporary ones. Leading directories are re-examined right before each
// step, so nothing is created, written or removed through a symbolic link.
// Reject files are created exclusively. Requires diff/apply/apply_check.h,
// index/file, index/convert and the object store.
#pragma once

#include "diff/apply/apply_check.h"

// Writes the results (working tree unless index_only, the index when
// write_index): 0, or 1 when a patch was rejected, a reject file was
// written, or there was nothing to do (reported). Write failures are fatal
// after the working tree has been put back.
int apply_write_results(apply_run *run, patch_list &patches, int skipped, bool write_index);
