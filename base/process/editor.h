// The editor.
//
// Commands that let the user edit a text write it to a file, run the user's
// editor on that file through the shell, and read it back. The editor is
// the first set of: the editor variable, the configured editor
// (editor_cmd_cfg, which the caller reads from the configuration first), the
// visual-editor variable (only on a terminal with screen control), the
// general editor variable; else the built-in default on a terminal with
// screen control. An empty value counts as unset. Requires base/process/run_command.h and base/text/text_buf.h.
#pragma once

#include "base/text/text_buf.h"

extern const char editor_variable[];
// The editor word that leaves the file as it is.
extern const char editor_noop_word[];
extern const char editor_default_program[];

// The editor command, or null when none can be used.
const char *editor_choose();
// Runs the editor on path with the environment changes (or null) and, with
// a buffer, reads the file back into it. 0 / -1 (reported).
int editor_edit_file(const char *path, text_buf *buffer, const char *const *environment_changes);
