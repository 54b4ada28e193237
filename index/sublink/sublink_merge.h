// Nested-repository links: reading the nested repository's objects and
// merging a link that changed on both sides when one side contains the
// other.
//
// The nested repository's object directory is added as an alternate object
// store of the running process, so that its commits can be loaded and
// walked. A link merge takes the side that contains the other; otherwise
// it keeps ours and warns with the reason. Requires the object store's
// alternates, commits and their ancestry, and the repository set-up (the
// link file of a nested repository).
#pragma once

#include "base/text/hex.h"

// Adds the object store of the nested repository at path: 0 / -1.
int sublink_add_object_store(const char *path);
// 1 merged (*result set), 0 not merged (*result = ours).
int sublink_try_merge(content_id *result, const char *path, const content_id &base,
                      const content_id &ours, const content_id &theirs);
