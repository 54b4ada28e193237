// The help command.
//
// The help command prints the main usage and the common commands, every
// command found on disk (in columns), what an alias stands for, or a command's documentation: a manual page through the
// configured viewers ("man.viewer", "man.<tool>.path", "man.<tool>.cmd",
// then VOK_MAN_VIEWER, then man), an info page, or an HTML page in the
// system's viewer ("help.format" chooses; -m, -i and -w override it).
// Requires the command-name lists, the configuration reader, repository
// discovery, child processes and the platform's console printer.
#pragma once

#include <cstddef>

// The HTML documentation directory below the installation prefix.
extern const char help_html_dir[];

int help_command(int argc, const char **argv, const char *prefix);

// 1 when word is a built-in command or one found on disk by the help
// command.
int help_is_command(const char *word);
// New copy of prefix followed by word.
char *help_join_words(const char *prefix, const char *word);
// New copy of the page that documents word (null: vok's own page).
char *help_page_name(const char *word);
// Shows the manual page with the viewer; returns only when it could not.
void help_run_viewer(const char *viewer, const char *page);
// Records how to run the named viewer (its path or its command); the newest
// record of a name wins.
void help_add_viewer_info(const char *name, size_t length, const char *value);
// 1 when the name (length bytes) begins one of the built-in viewer names,
// ignoring case.
int help_viewer_known(const char *name, size_t length);
// The configuration callback of the help command.
int help_config(const char *key, const char *value, void *data);
