// The show-variables command.
//
// Scripts ask vok for values it computes from the configuration and the
// environment: the committer's and the author's identity lines, the editor
// and the pager. "vok var NAME" prints one of them; "vok var -l" lists
// every configuration entry and then every variable that has a value.
// Requires the configuration reader, the identity lines, the editor and the
// pager choice, and base/report/report.h.
#pragma once

// Flag of the read functions: a missing value is an error.
constexpr int show_var_required = 2;

// The command: (argument count, argument vector, prefix) -> 0, or the usage
// exit (129) for a wrong argument count, an unknown name or no value.
int show_variables_command(int argc, const char **argv, const char *prefix);
// Configuration callback of the listing: prints "key=value" (or the bare
// key) and hands the entry on to cfg_default_handler.
int show_variables_config(const char *key, const char *value, void *data);
// The pager for output on a terminal, or the default pager when none is
// chosen.
const char *show_var_pager(int flags);
// The editor, or null; with show_var_required, no editor is fatal.
const char *show_var_editor(int flags);
