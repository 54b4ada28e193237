// The object inspection command: shows one object's type, size, existence
// (by exit status only), raw content, a readable form (a tree as its
// listing, a tag with its tagger date spelled out), the content peeled to
// a named type, or a blob named with its path converted to text by that
// path's diff driver; or, in batch mode, answers each object name read
// from standard input with a summary line (id, type, size), optionally
// followed by the content, or with a missing line. It only reads objects.
// Requires the option parser, the configuration reader, revision names
// (refs/revision/revision.h), the object store, dates (base/time/date.h),
// the diff drivers and their text conversion (through
// history/line_origin/origin_board.h) and the tree listing command
// (objects/commands/ls_tree.h).
#pragma once

#include <cstddef>

#include "base/text/text_buf.h"

int object_inspect_command(int argc, const char **argv, const char *prefix);
// The command's configuration callback.
int objshow_read_config(const char *key, const char *value, void *data);
// Appends the readable form of a tag text of size bytes: the date of its
// tagger line formatted for display, everything else unchanged.
void objshow_readable_tag(text_buf *out, const char *text, size_t size);
