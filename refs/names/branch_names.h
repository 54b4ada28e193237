// Branch names as users type them: a previous-branch shorthand ("@{-N}")
// or an upstream form expands to the branch it stands for, and a short name
// becomes the full name under the branch namespace. Requires the revision
// expressions (refs/revision/revision.h) and the reference name rules
// (refs/names/ref_names.h).
#pragma once

#include "base/text/text_buf.h"

// Appends the branch that name stands for when name is wholly a shorthand
// that expands (0), else name itself (its length).
int tbuf_append_branch_name(text_buf *buffer, const char *name);
// Sets buffer to the full branch name for name (shorthands expanded) and
// returns ref_check_name's verdict on it.
int tbuf_make_branch_ref(text_buf *buffer, const char *name);
