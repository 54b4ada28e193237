// The rule every path stored by the repository must follow.
//
// Paths reach the index, and later the working tree, from index files,
// tree objects, patches and merges made elsewhere, and from command lines;
// all of them may be hostile. A path is '/'-separated and relative to the
// top of the work tree; this module decides whether one is safe to stage
// or to write. Always refused: an empty path, an empty component (a
// leading, doubled or trailing '/'), a "." or ".." component, and the
// repository directory ".vok" in any letter case. Under the Windows rules
// also refused, in any component: '\' and ':' (separators, drive prefixes
// and stream names there), a name ending in '.' or ' ' (dropped by the
// host, so ".vok." is ".vok"), the short name of the repository directory
// ("VOK~" and digits, any case), the device names CON, PRN, AUX, NUL,
// CONIN$, CONOUT$, COM0-9 and LPT0-9 (also with the superscript digits
// 1-3), with or without an extension, and the control bytes 1-31. The
// Windows rules apply where the platform names files that way
// (compat_windows_file_names) and wherever paths are compared ignoring
// case (core.ignorecase), since such a work tree may be shared with a host
// that reads names by them. Requires base/config/settings.h and the
// platform's answer.
#pragma once

#include <cstddef>

// Rule sets for the explicit checks.
constexpr unsigned idx_rules_common = 0;  // the rules every host shares
constexpr unsigned idx_rules_windows = 1; // the Windows rules on top

// The rule set in force in this process.
unsigned idx_path_rules_in_force();

// 1 when the name (length bytes) may be one component of a path under the
// rules, else 0.
int idx_path_component_is_safe(const char *name, size_t length, unsigned rules);
// 1 when every component of the path (length bytes) is safe under the
// rules and none is empty, else 0.
int idx_path_is_safe(const char *path, size_t length, unsigned rules);

// The checks under the rules in force. 1 when the path may be staged,
// else 0.
int idx_path_is_valid(const char *path);
int idx_path_component_is_valid(const char *name, size_t length);

// The check of a command-line path once it is joined to the command's
// prefix and normalised: empty (the top of the work tree) or a path the
// rules in force accept, one trailing '/' allowed. 1 or 0.
int idx_path_arg_is_valid(const char *path);

// 1 when the name (length bytes) is the repository directory's name in
// any letter case, else 0.
int idx_name_is_repo_dir(const char *name, size_t length);
